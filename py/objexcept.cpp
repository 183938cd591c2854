// Exception objects: the type hierarchy, construction that never fails for lack of memory,
// tracebacks, printing and attributes.
#include "py/objexcept.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Represents a Python exception as a small native record holding an argument tuple, a traceback
// and links to a cause and a context. Heap construction goes through ov_obj_exception_make_new,
// which falls back to a preallocated object and to the shared empty tuple when memory runs out;
// the message builders first turn their text into a heap string and pass that as the single
// argument. Functions that may meet an instance of a Python subclass reach the record through
// ov_obj_exception_get_native, whereas the print and attr slots cast their object directly and so
// must be handed the native record itself.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_traceback, OV_QSTR_traceback, OV_TF_NONE);

// Constant and shared by all exceptions without entries, so it must not be written to. Code that
// appends compares against this address and swaps in a fresh object first.
const ov_obj_traceback_t ov_const_empty_traceback_obj = {{&ov_type_traceback}, 0, 0, nullptr};

// The hierarchy. Every type shares the make_new, print and attr slots.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_BaseException, OV_QSTR_BaseException, OV_TF_NONE, make_new, ov_obj_exception_make_new,
                         print, ov_obj_exception_print, attr, ov_obj_exception_attr);
OV_DEFINE_EXCEPTION(Exception, BaseException);
// These four derive from BaseException directly, so a handler for Exception does not match them:
// the parent walk from SystemExit reaches BaseException without passing Exception.
OV_DEFINE_EXCEPTION(GeneratorExit, BaseException);
OV_DEFINE_EXCEPTION(KeyboardInterrupt, BaseException);
OV_DEFINE_EXCEPTION(ReloadException, BaseException);
OV_DEFINE_EXCEPTION(SystemExit, BaseException);
OV_DEFINE_EXCEPTION(ArithmeticError, Exception);
OV_DEFINE_EXCEPTION(AssertionError, Exception);
OV_DEFINE_EXCEPTION(AttributeError, Exception);
OV_DEFINE_EXCEPTION(EOFError, Exception);
OV_DEFINE_EXCEPTION(ImportError, Exception);
OV_DEFINE_EXCEPTION(LookupError, Exception);
OV_DEFINE_EXCEPTION(MemoryError, Exception);
OV_DEFINE_EXCEPTION(NameError, Exception);
OV_DEFINE_EXCEPTION(OSError, Exception);
OV_DEFINE_EXCEPTION(RuntimeError, Exception);
OV_DEFINE_EXCEPTION(StopAsyncIteration, Exception);
OV_DEFINE_EXCEPTION(StopIteration, Exception);
OV_DEFINE_EXCEPTION(SyntaxError, Exception);
OV_DEFINE_EXCEPTION(TypeError, Exception);
OV_DEFINE_EXCEPTION(ValueError, Exception);
OV_DEFINE_EXCEPTION(Warning, Exception);
OV_DEFINE_EXCEPTION(OverflowError, ArithmeticError);
OV_DEFINE_EXCEPTION(ZeroDivisionError, ArithmeticError);
OV_DEFINE_EXCEPTION(IndexError, LookupError);
OV_DEFINE_EXCEPTION(KeyError, LookupError);
OV_DEFINE_EXCEPTION(ConnectionError, OSError);
OV_DEFINE_EXCEPTION(TimeoutError, OSError);
// The deepest chain here: a match against OSError succeeds after two parent steps, through
// ConnectionError, and BaseException is four steps away.
OV_DEFINE_EXCEPTION(BrokenPipeError, ConnectionError);
OV_DEFINE_EXCEPTION(NotImplementedError, RuntimeError);
OV_DEFINE_EXCEPTION(IndentationError, SyntaxError);
OV_DEFINE_EXCEPTION(UnicodeError, ValueError);
OV_DEFINE_EXCEPTION(FutureWarning, Warning);

// ---- type tests ----
static bool is_type_object(ov_obj_t o) {
    // The tests run in this order because the type word may be read only once the value is known
    // to be a non-null object pointer. The comparison is exact: the object's type must be
    // ov_type_type itself.
    return ov_obj_is_obj(o) && o != OV_OBJ_NULL && ((const ov_obj_base_t *)OV_OBJ_TO_PTR(o))->type == &ov_type_type;
}

// t derives from base through the parent slots (a parent is one type or a tuple of types).
static bool type_derives_from(const ov_obj_type_t *t, const ov_obj_type_t *base) {
    // The cap of 64 steps ends the walk even if parent links were to form a loop. Each recursive
    // call for a tuple member starts its own count.
    for (int depth = 0; t != nullptr && depth < 64; depth++) {
        if (t == base) {
            return true;
        }
        if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(t, parent);
        // Types and tuples both begin with ov_obj_base_t, so the type word can be read before it
        // is known which of the two the parent slot holds.
        const ov_obj_base_t *pb = (const ov_obj_base_t *)parent;
        if (pb->type == &ov_type_tuple) {
            const ov_obj_tuple_t *tup = (const ov_obj_tuple_t *)parent;
            for (size_t i = 0; i < tup->len; i++) {
                if (type_derives_from((const ov_obj_type_t *)OV_OBJ_TO_PTR(tup->items[i]), base)) {
                    return true;
                }
            }
            // The recursive calls have already searched every branch up to its root, so there is
            // no single parent left to continue with.
            return false;
        }
        t = (const ov_obj_type_t *)parent;
    }
    return false;
}

bool ov_obj_is_exception_type(ov_obj_t self_in) {
    if (!is_type_object(self_in)) {
        return false;
    }
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(self_in);
    // A shortcut for the types defined above, which all share this make_new. Other types, such as
    // classes written in Python, are decided by the parent walk.
    if (OV_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == ov_obj_exception_make_new) {
        return true;
    }
    return type_derives_from(t, &ov_type_BaseException);
}

bool ov_obj_is_exception_instance(ov_obj_t self_in) {
    return ov_obj_is_exception_type(OV_OBJ_FROM_PTR(ov_obj_get_type(self_in)));
}

bool ov_obj_is_native_exception_instance(ov_obj_t self_in) {
    // Sharing the native make_new is taken as proof that the object is laid out as an
    // ov_obj_exception_t, which is what lets ov_obj_exception_get_native cast it without a further
    // check.
    return OV_OBJ_TYPE_GET_SLOT_OR_NULL(ov_obj_get_type(self_in), make_new) == ov_obj_exception_make_new;
}

ov_obj_exception_t *ov_obj_exception_get_native(ov_obj_t self_in) {
    // The argument must already be known to be an exception instance. Anything that is not native
    // is assumed to be an ov_obj_instance_t, so another kind of object would be read with the
    // wrong layout.
    if (ov_obj_is_native_exception_instance(self_in)) {
        return (ov_obj_exception_t *)OV_OBJ_TO_PTR(self_in);
    }
    // an instance of a Python subclass holds its native part in its first sub-object word
    ov_obj_instance_t *inst = (ov_obj_instance_t *)OV_OBJ_TO_PTR(self_in);
    return (ov_obj_exception_t *)OV_OBJ_TO_PTR(inst->subobj[0]);
}

bool ov_obj_exception_match(ov_obj_t exc, ov_obj_t exc_type) {
    // An instance is replaced by its type, so exc may be either; a KeyError instance and the
    // KeyError type both match LookupError. exc_type has to be one type, and a tuple of types
    // gives false, so a caller holding several must test them one by one.
    if (ov_obj_is_exception_instance(exc)) {
        exc = OV_OBJ_FROM_PTR(ov_obj_get_type(exc));
    }
    if (!is_type_object(exc) || !is_type_object(exc_type)) {
        return false;
    }
    return type_derives_from((const ov_obj_type_t *)OV_OBJ_TO_PTR(exc), (const ov_obj_type_t *)OV_OBJ_TO_PTR(exc_type));
}

// ---- construction ----
static ov_obj_tuple_t *tuple_maybe(size_t n, const ov_obj_t *items) {
    // On a failed allocation the result is the same shared empty tuple as for n == 0. The
    // exception then simply loses its arguments, and no caller has to handle null. That tuple is
    // constant despite the cast, so it must not be modified through the returned pointer.
    if (n == 0) {
        return (ov_obj_tuple_t *)&ov_const_empty_tuple_obj;
    }
    ov_obj_tuple_t *t = nullptr;
    // Keeps the byte count below from wrapping around: a wrapped size would allocate a small block
    // and the memcpy would run past it.
    if (n <= (SIZE_MAX - sizeof(ov_obj_tuple_t)) / sizeof(ov_obj_t)) {
        t = (ov_obj_tuple_t *)m_malloc_maybe(sizeof(ov_obj_tuple_t) + n * sizeof(ov_obj_t));
    }
    if (t == nullptr) {
        return (ov_obj_tuple_t *)&ov_const_empty_tuple_obj;
    }
    t->base.type = &ov_type_tuple;
    t->len = n;
    memcpy(t->items, items, n * sizeof(ov_obj_t));
    return t;
}

// Sets every field except args, which each caller must fill in itself. The pointer fields get
// valid values here because the memory may be fresh from the heap or may be the emergency object
// with the values of its last use.
static void exception_reset(ov_obj_exception_t *o, const ov_obj_type_t *type) {
    o->base.type = type;
    o->traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
    o->cause = nullptr;
    o->context = nullptr;
    o->suppress_context = false;
    o->marked = false;
}

ov_obj_t ov_obj_exception_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(0, OV_OBJ_FUN_ARGS_MAX, false));
    ov_obj_exception_t *o = (ov_obj_exception_t *)m_malloc_maybe(sizeof(ov_obj_exception_t));
    if (o == nullptr) {
        o = &OV_STATE_VM(ov_emergency_exception_obj);  // shared: a later one overwrites it
    }
    // This has to come before the tuple is allocated, since that allocation may start a collection
    // while the record is already in use.
    exception_reset(o, type);
    o->args = nullptr;  // seen by the collector as nothing while the tuple is made
    o->args = tuple_maybe(n_args, args);
    return OV_OBJ_FROM_PTR(o);
}

void ov_obj_exception_initialize0(ov_obj_exception_t *o_exc, const ov_obj_type_t *type) {
    // Fills storage the caller already owns and allocates nothing, so it cannot fail.
    exception_reset(o_exc, type);
    o_exc->args = (ov_obj_tuple_t *)&ov_const_empty_tuple_obj;
}

ov_obj_t ov_obj_new_exception(const ov_obj_type_t *exc_type) {
    return ov_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

ov_obj_t ov_obj_new_exception_arg1(const ov_obj_type_t *exc_type, ov_obj_t arg) {
    return ov_obj_exception_make_new(exc_type, 1, 0, &arg);
}

ov_obj_t ov_obj_new_exception_args(const ov_obj_type_t *exc_type, size_t n_args, const ov_obj_t *args) {
    return ov_obj_exception_make_new(exc_type, n_args, 0, args);
}

// A printer into a heap text buffer that grows while it can and otherwise truncates.
typedef struct {
    char *buf;
    size_t len;
    size_t alloc;  // bytes, one kept for the NUL
    bool stuck;
} exc_text_t;

static void exc_text_strn(void *data, const char *str, size_t len) {
    exc_text_t *t = (exc_text_t *)data;
    // The subtraction gives the free room with the NUL byte set aside. With alloc 10 and len 5 the
    // room is 4, so a chunk of 20 needs 26 bytes and the buffer grows to 42, the extra 16 saving a
    // reallocation for the next short pieces.
    if (len > t->alloc - 1 - t->len && !t->stuck) {
        size_t need = t->len + len + 1;
        char *grown = need <= SIZE_MAX - 16 ? (char *)m_realloc_maybe(t->buf, need + 16, true) : nullptr;
        if (grown != nullptr) {
            t->buf = grown;
            t->alloc = need + 16;
        } else {
            // The chunk that failed to fit still fills the remaining room below. From then on the
            // room is 0, so later chunks copy nothing and the text is a clean prefix without gaps.
            t->stuck = true;
        }
    }
    size_t room = t->alloc - 1 - t->len;
    size_t n = len < room ? len : room;
    memcpy(t->buf + t->len, str, n);
    t->len += n;
}

static ov_obj_t new_exception_text(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, bool format, va_list *args) {
    ov_obj_str_t *str = nullptr;
    exc_text_t text = {nullptr, 0, 0, false};
    // When the heap cannot be used both pointers stay null, and the exception is created without a
    // message.
    if (gc_alloc_possible()) {
        str = (ov_obj_str_t *)m_malloc_maybe(sizeof(ov_obj_str_t));
        text.alloc = decompress_length(fmt);
        text.buf = (char *)m_malloc_maybe_without_collect(text.alloc);
    }
    // Two levels of fallback: without a string object the exception has no arguments, and with a
    // string object but no buffer it carries an empty message.
    if (str == nullptr) {
        return ov_obj_new_exception(exc_type);
    }
    str->base.type = &ov_type_str;
    if (text.buf == nullptr) {
        str->len = 0;
        str->data = (const uint8_t *)"";
    } else {
        char expanded[256];
        ov_decompress(fmt, expanded);
        ov_print_t print = {&text, exc_text_strn};
        if (format) {
            ov_vprintf(&print, expanded, *args);
        } else {
            exc_text_strn(&text, expanded, fmt[0]);
        }
        // exc_text_strn never fills the last byte of the buffer, so there is always a place for
        // this NUL. It is not counted in len.
        text.buf[text.len] = '\0';
        str->len = text.len;
        str->data = (const uint8_t *)text.buf;
    }
    // The hash is computed last because it covers the final bytes, after any truncation.
    str->hash = qstr_compute_hash(str->data, str->len);
    return ov_obj_new_exception_arg1(exc_type, OV_OBJ_FROM_PTR(str));
}

ov_obj_t ov_obj_new_exception_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    if (msg == nullptr) {
        return ov_obj_new_exception(exc_type);
    }
    return new_exception_text(exc_type, msg, false, nullptr);
}

ov_obj_t ov_obj_new_exception_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args) {
    va_list copy;
    // Formatting consumes the copy, so the caller's va_list is not advanced.
    va_copy(copy, args);
    ov_obj_t e = new_exception_text(exc_type, fmt, true, &copy);
    va_end(copy);
    return e;
}

ov_obj_t ov_obj_new_exception_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ov_obj_t e = ov_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return e;
}

ov_obj_t ov_obj_exception_get_value(ov_obj_t self_in) {
    ov_obj_exception_t *self = ov_obj_exception_get_native(self_in);
    return self->args->len == 0 ? ov_const_none : self->args->items[0];
}

ov_obj_t ov_make_raise_obj(ov_obj_t o) {
    // A type is called without arguments, as in "raise ValueError", and for a Python subclass that
    // can run user code. An unsuitable value does not raise here; the TypeError is returned for
    // the caller to raise in its place.
    if (ov_obj_is_exception_type(o)) {
        return ov_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (ov_obj_is_exception_instance(o)) {
        return o;
    }
    return ov_obj_new_exception_msg(&ov_type_TypeError, OV_MSG("exceptions must derive from BaseException"));
}

// ---- tracebacks ----
void ov_obj_exception_clear_traceback(ov_obj_t self_in) {
    ov_obj_exception_t *self = ov_obj_exception_get_native(self_in);
    self->traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
    // More than the traceback is dropped: the links to other exceptions, the suppress flag and the
    // print mark go too, leaving only the type and the arguments.
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

void ov_obj_exception_add_traceback(ov_obj_t self_in, qstr file, size_t line, qstr block) {
    ov_obj_exception_t *self = ov_obj_exception_get_native(self_in);
    ov_obj_traceback_t *tb = self->traceback;
    // The shared constant must not receive entries, so the first entry gives this exception its
    // own traceback. If that allocation fails the emergency traceback is used, which is shared as
    // well, and resetting its fields below detaches it from whatever it held before.
    if (tb == nullptr || tb == &ov_const_empty_traceback_obj) {
        tb = (ov_obj_traceback_t *)m_malloc_maybe(sizeof(ov_obj_traceback_t));
        if (tb == nullptr) {
            tb = &OV_STATE_VM(ov_emergency_traceback_obj);
        }
        tb->base.type = &ov_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            // The entry is dropped without an error. The installed traceback has len 0, so readers
            // see no entries, and the next call tries the allocation again.
            return;
        }
        tb->alloc = 3;
        // True when fewer than three words are free. With alloc 3 and len 3 the test is 5 >= 3 and
        // the block grows to 6; with alloc 6 and len 3 it is 5 >= 6, so the entry fits. The limit
        // allows alloc to reach 65535, which is 21845 entries.
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        // alloc and len are 16 bits: stop adding entries once the next would not fit
        if ((size_t)tb->alloc + 3 > UINT16_MAX) {
            return;
        }
        size_t *grown = (size_t *)m_realloc_maybe(tb->data, ((size_t)tb->alloc + 3) * sizeof(size_t), true);
        // data is replaced only after success, so on failure the entries recorded so far stay
        // valid and just the new one is lost.
        if (grown == nullptr) {
            return;
        }
        tb->data = grown;
        tb->alloc = (uint16_t)(tb->alloc + 3);
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = (uint16_t)(tb->len + 3);
}

void ov_obj_exception_get_traceback(ov_obj_t self_in, size_t *n, size_t **values) {
    ov_obj_exception_t *self = ov_obj_exception_get_native(self_in);
    // On return n counts words, not entries, so callers divide by 3. The values pointer refers to
    // the live array, which a later ov_obj_exception_add_traceback may move.
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

// ---- printing ----
static void print_message_part(const ov_print_t *print, ov_obj_exception_t *o) {
    size_t n = o->args->len;
    if (n == 0) {
        return;
    }
    // The type comparison is exact, so ConnectionError and other derived types use the plain form
    // below. An unknown errno also falls through, because the lookup then returns null.
    if (o->base.type == &ov_type_OSError && n <= 2 && ov_obj_is_small_int(o->args->items[0])) {
        char buf[32];
        const char *text = ov_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
        if (text != nullptr) {
            ov_printf(print, "[Errno %d] %s", (int)OV_OBJ_SMALL_INT_VALUE(o->args->items[0]), text);
            if (n == 2) {
                ov_print_str(print, ": ");
                ov_obj_print_helper(print, o->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    if (n == 1) {
        ov_obj_print_helper(print, o->args->items[0], PRINT_STR);
    } else {
        // Several arguments print as the tuple's repr, so str() of an exception made with 'a' and
        // 1 gives ('a', 1).
        ov_obj_print_helper(print, OV_OBJ_FROM_PTR(o->args), PRINT_REPR);
    }
}

void ov_obj_exception_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    ov_obj_exception_t *o = (ov_obj_exception_t *)OV_OBJ_TO_PTR(o_in);
    // The subclass flag is a bit added to the print kind. It suppresses the native type name, and
    // it must be masked off before k is compared with the plain kinds.
    bool subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    int k = kind & ~PRINT_EXC_SUBCLASS;
    if (!subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        ov_printf(print, "%q", (qstr)o->base.type->name);
    }
    if (k == PRINT_EXC) {
        ov_print_str(print, ": ");
    }
    if (k == PRINT_EXC || k == PRINT_STR) {
        print_message_part(print, o);
    } else {
        // The tuple's own repr supplies the parentheses, so a ValueError with arguments 'a' and 1
        // prints as ValueError('a', 1).
        ov_obj_print_helper(print, OV_OBJ_FROM_PTR(o->args), PRINT_REPR);
    }
}

void ov_obj_print_exception_with_limit(const ov_print_t *print, ov_obj_t exc, ov_int_t limit) {
    if (ov_obj_is_exception_instance(exc)) {
        ov_obj_exception_t *self = ov_obj_exception_get_native(exc);
        // The exception stays marked while it is printed, so a chain that leads back to it stops.
        bool was_marked = self->marked;
        self->marked = true;
        ov_obj_t chained = OV_OBJ_NULL;
        ov_rom_error_text_t header = nullptr;
        // The context wins unless it is suppressed. Storing __cause__ sets suppress_context, which
        // is how an explicit cause comes to be printed instead; with the flag set and no cause,
        // nothing is chained.
        if (!self->suppress_context && self->context != nullptr) {
            chained = OV_OBJ_FROM_PTR(self->context);
            header = OV_MSG("During handling of the above exception, another exception occurred:");
        } else if (self->cause != nullptr) {
            chained = OV_OBJ_FROM_PTR(self->cause);
            header = OV_MSG("The above exception was the direct cause of the following exception:");
        }
        if (chained != OV_OBJ_NULL && ov_obj_is_exception_instance(chained) &&
            !ov_obj_exception_get_native(chained)->marked) {
            // Recursing before this exception's own output puts the oldest exception of the chain
            // first. The same limit applies to each of them.
            ov_obj_print_exception_with_limit(print, chained, limit);
            ov_printf(print, "\n%S\n\n", header);
        }
        size_t n;
        size_t *values;
        ov_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            size_t count = n / 3;
            size_t first = count;  // print entries first-1 down to last (entry 0 is innermost)
            size_t last = 0;
            // With 5 entries, limit 2 sets last to 3 and prints entries 4 and 3, the outermost
            // calls; limit -2 sets first to 2 and prints 1 and 0, the innermost. A limit of 0, or
            // one not smaller than the count, prints all. Widening to 64 bits lets the most
            // negative limit be negated without overflow.
            if (limit > 0 && (size_t)limit < count) {
                last = count - (size_t)limit;
            } else if (limit < 0 && (size_t)(-(int64_t)limit) < count) {
                first = (size_t)(-(int64_t)limit);
            }
            ov_cprintf(print, OV_MSG("Traceback (most recent call last):\r\n"));
            // The index is compared before it is decremented, so the unsigned counter can reach
            // entry 0 and stop: first 3 and last 0 visit 2, 1, 0.
            for (size_t e = first; e-- > last;) {
                size_t *entry = &values[e * 3];
                ov_cprintf(print, OV_MSG("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
                if (entry[2] != 0) {
                    ov_printf(print, ", in %q\r\n", (qstr)entry[2]);
                } else {
                    ov_print_str(print, "\n");
                }
            }
        }
        // The previous value is restored instead of false, so a nested print of an exception
        // already being printed leaves the outer call's mark in place.
        self->marked = was_marked;
    }
    ov_obj_print_helper(print, exc, PRINT_EXC);
    ov_print_str(print, "\n");
}

void ov_obj_print_exception(const ov_print_t *print, ov_obj_t exc) { ov_obj_print_exception_with_limit(print, exc, 0); }

// ---- attributes ----
static ov_obj_t arg_or_none(ov_obj_exception_t *self, size_t i) {
    return self->args->len > i ? self->args->items[i] : ov_const_none;
}

[[noreturn]] static void bad_attr_type(qstr attr, qstr want, ov_obj_t value) {
    // Raises, so a store with a wrong value never reaches the assignments after it and leaves the
    // exception unchanged. Storing 5 to __cause__ reports "__cause__ must be of type BaseException
    // or None, not int".
    ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), attr, want, (qstr)OV_QSTR_None,
                            ov_obj_get_type_qstr(value));
}

static void exception_store(ov_obj_exception_t *self, qstr attr, ov_obj_t value, ov_obj_t *dest) {
    switch (attr) {
        case OV_QSTR___cause__:
            if (value == ov_const_none) {
                self->cause = nullptr;
            } else if (ov_obj_is_exception_instance(value)) {
                // The pointer is to the object as given, which for a Python subclass is the
                // instance and not its native part. Printing therefore goes through
                // ov_obj_exception_get_native before it reads any field of a chained exception.
                self->cause = (ov_obj_exception_t *)OV_OBJ_TO_PTR(value);
            } else {
                bad_attr_type(attr, OV_QSTR_BaseException, value);
            }
            self->suppress_context = true;
            break;
        case OV_QSTR___context__:
            if (value == ov_const_none) {
                self->context = nullptr;
            } else if (ov_obj_is_exception_instance(value)) {
                self->context = (ov_obj_exception_t *)OV_OBJ_TO_PTR(value);
            } else {
                bad_attr_type(attr, OV_QSTR_BaseException, value);
            }
            break;
        case OV_QSTR___suppress_context__: self->suppress_context = ov_obj_is_true(value); break;
        case OV_QSTR___traceback__:
            if (value == ov_const_none) {
                self->traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
            } else if (ov_obj_is_exact_type(value, &ov_type_traceback)) {
                // The traceback is shared, not copied: if another exception holds the same object,
                // entries added through one show up in the other.
                self->traceback = (ov_obj_traceback_t *)OV_OBJ_TO_PTR(value);
            } else {
                bad_attr_type(attr, OV_QSTR_traceback, value);
            }
            break;
        default: return;  // not stored: the generic store reports it
    }
    // Clearing dest[0] tells the caller that the store was done. The default case returns before
    // this and leaves the sentinel in place.
    dest[0] = OV_OBJ_NULL;
}

void ov_obj_exception_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_exception_t *self = (ov_obj_exception_t *)OV_OBJ_TO_PTR(self_in);
    // dest[0] selects the operation: the sentinel asks for a store of dest[1], and null asks for a
    // load. A load that finds nothing leaves dest[0] null.
    if (dest[0] == OV_OBJ_SENTINEL) {
        exception_store(self, attr, dest[1], dest);
        return;
    }
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    switch (attr) {
        case OV_QSTR_args: dest[0] = OV_OBJ_FROM_PTR(self->args); return;
        case OV_QSTR___cause__: dest[0] = self->cause ? OV_OBJ_FROM_PTR(self->cause) : ov_const_none; return;
        case OV_QSTR___context__: dest[0] = self->context ? OV_OBJ_FROM_PTR(self->context) : ov_const_none; return;
        case OV_QSTR___suppress_context__: dest[0] = ov_obj_new_bool(self->suppress_context); return;
        case OV_QSTR___traceback__:
            dest[0] = self->traceback ? OV_OBJ_FROM_PTR(self->traceback) : ov_const_none;
            return;
        default: break;
    }
    if (attr == OV_QSTR_value && self->base.type == &ov_type_StopIteration) {
        dest[0] = arg_or_none(self, 0);
        return;
    }
    if (!type_derives_from(self->base.type, &ov_type_OSError)) {
        return;
    }
    if (attr == OV_QSTR_errno) {
        dest[0] = arg_or_none(self, 0);
    } else if (attr == OV_QSTR_strerror) {
        // With two or more arguments the text given by the caller is used. With just an errno it
        // is looked up, and an unknown number gives None.
        if (self->args->len >= 2) {
            dest[0] = self->args->items[1];
        } else if (self->args->len == 1) {
            char buf[32];
            const char *text = ov_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
            dest[0] = text ? ov_obj_new_str(text, strlen(text)) : ov_const_none;
        } else {
            dest[0] = ov_const_none;
        }
    } else if (attr == OV_QSTR_filename) {
        dest[0] = arg_or_none(self, 2);
    } else if (attr == OV_QSTR_filename2) {
        // Index 4 and not 3, because Python's OSError takes its arguments as errno, strerror,
        // filename, winerror, filename2.
        dest[0] = arg_or_none(self, 4);
    }
}
