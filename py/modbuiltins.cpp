// The builtins module: its constant table and the functions small enough to live with it.
#include <math.h>
#include <string.h>

#include "py/services.h"
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "py/stream.h"
#include "py/strformat.h"
#include "py/unicode.h"
#include "py/version.h"

// ---- hooks ----

// __build_class__(body, name, *bases): run the body in a fresh locals dict, make the class with
// the metaclass (type, or the type of the first base), and give methods their __class__ cell.
static void restore_locals(void *ctx) { ov_locals_set(((nlr_jump_callback_node_globals_locals_t *)ctx)->locals); }

// The function object below demands at least two arguments, so args[0] and args[1] can be read
// unchecked; bases, if there are some, start at args[2]. The dict made here first serves as the
// body's locals, collecting what the body defines, and then goes to the metaclass as the namespace
// of the class.
static ov_obj_t builtin___build_class__(size_t n_args, const ov_obj_t *args) {
    ov_obj_t body = args[0];
    ov_obj_t name = args[1];
    ov_obj_t class_locals = ov_obj_new_dict(0);
    // The caller's locals come back also when the body raises.
    nlr_jump_callback_node_globals_locals_t restore;
    restore.globals = ov_globals_get();
    restore.locals = ov_locals_get();
    // Registered before the locals are switched: a raise inside the body then finds the saved
    // pointer and puts it back. The record lives in this stack frame, so it has to be popped
    // before the function returns.
    nlr_push_jump_callback(&restore.callback, restore_locals);
    ov_locals_set((ov_obj_dict_t *)OV_OBJ_TO_PTR(class_locals));
    ov_obj_t cell = ov_call_function_0(body);
    // Passing true also runs the callback on the normal path, so the metaclass call below already
    // executes with the caller's locals.
    nlr_pop_jump_callback(true);

    ov_obj_t meta;
    // With exactly two arguments there is no base, and args[2] must not be read.
    if (n_args == 2) {
        meta = OV_OBJ_FROM_PTR(&ov_type_type);
    } else {
        // Only the first base decides: class C(A, B) is made by the type of A, whatever the type
        // of B is.
        meta = OV_OBJ_FROM_PTR(ov_obj_get_type(args[2]));
    }
    // Without bases the count is 0 and the metaclass receives an empty tuple.
    ov_obj_t bases = ov_obj_new_tuple(n_args - 2, args + 2);
    ov_obj_t meta_args[3] = {name, bases, class_locals};
    ov_obj_t new_class = ov_call_function_n_kw(meta, 3, 0, meta_args);
    // The body hands back its __class__ cell, or None; any other value is not a cell to fill.
    if (ov_obj_is_exact_type(cell, &ov_type_cell)) {
        // The cell can be filled only here, because the class does not exist while its body runs.
        // Methods that captured the cell see the class from this point on.
        ov_obj_cell_set(cell, new_class);
    }
    return new_class;
}
OV_DEFINE_CONST_FUN_OBJ_VAR(ov_builtin___build_class___obj, 2, builtin___build_class__);

// __repl_print__(value): the REPL's echo of an expression statement; also sets builtins._.
static ov_obj_t builtin___repl_print__(ov_obj_t o) {
    // None prints nothing and leaves the previously remembered value in place.
    if (o != ov_const_none) {
        ov_obj_print_helper(&ov_sys_stdout_print, o, PRINT_REPR);
        ov_print_str(&ov_sys_stdout_print, "\n");
        // The builtins table is constant, so the remembered value goes into a separate override
        // dict. That dict is created at the first echo and kept in the VM state for later ones.
        ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
        if (override == nullptr) {
            override = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(1));
            OV_STATE_VM(ov_module_builtins_override_dict) = override;
        }
        // Stored only after printing, so a __repr__ that raises leaves the old value remembered.
        ov_obj_dict_store(OV_OBJ_FROM_PTR(override), OV_OBJ_NEW_QSTR(OV_QSTR__), o);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin___repl_print___obj, builtin___repl_print__);

// ---- functions ----

static ov_obj_t builtin_abs(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_ABS, o); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_abs_obj, builtin_abs);

// Stops at the first false item and leaves the rest of the iterator unconsumed; an empty iterable
// gives True. The iterator may live in iter_buf on this stack frame, so it must not outlive the
// call.
static ov_obj_t builtin_all(ov_obj_t o) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iterable = ov_getiter(o, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_NULL) {
        if (!ov_obj_is_true(item)) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_all_obj, builtin_all);

// The mirror of builtin_all: the first true item ends the walk, and an empty iterable gives False.
static ov_obj_t builtin_any(ov_obj_t o) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iterable = ov_getiter(o, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_NULL) {
        if (ov_obj_is_true(item)) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_any_obj, builtin_any);

// Goes through str.format rather than the % operator used by hex and oct, since % formatting has
// no binary conversion. The first entry of args is the format text, the second the value; bin(5)
// gives 0b101.
static ov_obj_t builtin_bin(ov_obj_t o) {
    ov_obj_t args[] = {OV_OBJ_NEW_QSTR(OV_QSTR__x7B__x3A__x23_b_x7D_), o};
    return ov_obj_str_format(OV_ARRAY_SIZE(args), args, nullptr);
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_bin_obj, builtin_bin);

// Lets the % operator's formatting do the conversion and the prefix: hex(255) gives 0xff.
static ov_obj_t builtin_hex(ov_obj_t o) { return ov_obj_str_modulo_format(OV_OBJ_NEW_QSTR(OV_QSTR__x25__x23_x), o); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_hex_obj, builtin_hex);

static ov_obj_t builtin_oct(ov_obj_t o) { return ov_obj_str_modulo_format(OV_OBJ_NEW_QSTR(OV_QSTR__x25__x23_o), o); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_oct_obj, builtin_oct);

static ov_obj_t builtin_callable(ov_obj_t o) { return ov_obj_new_bool(ov_obj_is_callable(o)); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_callable_obj, builtin_callable);

// Encodes the code point as one to four UTF-8 bytes and interns the result, so the returned string
// is a qstr rather than a fresh string object.
static ov_obj_t builtin_chr(ov_obj_t o) {
    ov_int_t c = ov_obj_get_int(o);
    // The check comes before the encoding because the four-byte form is the longest one below and
    // str has room for no more than that.
    if (c < 0 || c > 0x10FFFF) {
        ov_raise_ValueError(OV_MSG("chr() arg not in range(0x110000)"));
    }
    uint8_t str[4];
    size_t len;
    if (c < 0x80) {
        str[0] = (uint8_t)c;
        len = 1;
    } else if (c < 0x800) {
        // Two bytes carry 5 + 6 bits. For 0xE9 the upper part is 3 and the lower 0x29, giving C3
        // A9.
        str[0] = (uint8_t)(0xC0 | (c >> 6));
        str[1] = (uint8_t)(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits. For 0x20AC the parts are 2, 2 and 0x2C, giving E2 82
        // AC.
        str[0] = (uint8_t)(0xE0 | (c >> 12));
        str[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        str[2] = (uint8_t)(0x80 | (c & 0x3F));
        len = 3;
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits. For 0x1F600 the parts are 0, 0x1F, 0x18 and 0,
        // giving F0 9F 98 80.
        str[0] = (uint8_t)(0xF0 | (c >> 18));
        str[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        str[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        str[3] = (uint8_t)(0x80 | (c & 0x3F));
        len = 4;
    }
    return OV_OBJ_NEW_QSTR(qstr_from_strn((const char *)str, len));
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_chr_obj, builtin_chr);

// Measures a str in characters and other data in bytes. A one-character str may therefore span up
// to four bytes, while a bytes object has to hold exactly one byte, whose value is the result.
static ov_obj_t builtin_ord(ov_obj_t o) {
    size_t len;
    const uint8_t *str = (const uint8_t *)ov_obj_str_get_data(o, &len);
    if (ov_obj_is_str(o)) {
        size_t charlen = ov_utf8_charlen(str, len);
        if (charlen == 1) {
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)ov_utf8_get_char(str));
        }
        // Makes the error below report characters for a str, not its UTF-8 byte count: two
        // characters of two bytes each are reported as 2.
        len = charlen;
    } else if (len == 1) {
        return OV_OBJ_NEW_SMALL_INT(str[0]);
    }
    ov_raise_TypeError_varg(OV_MSG("ord() expected a character, but string of length %d found"), (int)len);
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_ord_obj, builtin_ord);

// Works in three ways: without an argument it lists the keys of the current locals; with one it
// uses the object's own __dir__ if present; otherwise it tries each interned name on the object,
// which costs one attribute lookup per name.
static ov_obj_t builtin_dir(size_t n_args, const ov_obj_t *args) {
    ov_obj_t dir = ov_obj_new_list(0, nullptr);
    if (n_args == 0) {
        ov_map_t *map = &ov_locals_get()->map;
        // Walks all slots up to alloc, not used: in a hashed table live entries can sit anywhere,
        // between empty and deleted ones that have to be skipped.
        for (size_t i = 0; i < map->alloc; i++) {
            ov_obj_t key = map->table[i].key;
            if (key != OV_OBJ_NULL && key != OV_OBJ_SENTINEL) {
                ov_obj_list_append(dir, key);
            }
        }
        return dir;
    }
    ov_obj_t dest[2];
    ov_load_method_protected(args[0], OV_QSTR___dir__, dest, false);
    if (dest[0] != OV_OBJ_NULL) {
        // Whatever __dir__ returns is handed on as it is, neither sorted nor turned into a list.
        return ov_call_method_n_kw(0, 0, dest);
    }
    // Every interned name that the object answers to, in numbering order.
    size_t nq = qstr_total();
    for (size_t i = 2; i < nq; i++) {
        // A getter that fails only hides its name; Ctrl-C and a reload request still stop dir().
        nlr_buf_t nlr;
        // nlr_push gives 0 on the first pass; a raise during the lookup resumes here with a
        // non-zero result and lands in the else branch.
        if (nlr_push(&nlr) == 0) {
            ov_load_method_maybe(args[0], (qstr)i, dest);
            nlr_pop();
        } else {
            ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
            // The reload request is one particular object in the VM state, so identity is enough
            // to recognise it. KeyboardInterrupt is matched by class, as its instances differ.
            if (exc == OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception)) ||
                ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_KeyboardInterrupt))) {
                nlr_jump(nlr.ret_val);
            }
            // Clears what an earlier name or the interrupted lookup may have left in dest, which
            // the test below would otherwise count as a hit.
            dest[0] = OV_OBJ_NULL;
        }
        if (dest[0] != OV_OBJ_NULL) {
            ov_obj_list_append(dir, OV_OBJ_NEW_QSTR((qstr)i));
        }
    }
    return dir;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_dir_obj, 0, 1, builtin_dir);

static ov_obj_t builtin_divmod(ov_obj_t a, ov_obj_t b) { return ov_binary_op(OV_BINARY_OP_DIVMOD, a, b); }
OV_DEFINE_CONST_FUN_OBJ_2(ov_builtin_divmod_obj, builtin_divmod);

// Turns the name argument into the qstr that the attribute functions work with; getattr, setattr,
// delattr and hasattr all go through here.
static qstr attr_name(ov_obj_t name) { return ov_obj_str_get_qstr(name); }

// After a lookup, dest[0] holds the value or function and dest[1] the object to bind it to, or
// null for a plain value. With a default given, a null dest[0] means the attribute is missing.
static ov_obj_t builtin_getattr(size_t n_args, const ov_obj_t *args) {
    ov_obj_t dest[2];
    qstr attr = attr_name(args[1]);
    if (n_args > 2) {
        ov_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == OV_OBJ_NULL) {
            return args[2];
        }
    } else {
        // No null check follows on this path: without a default, a missing attribute has to be
        // reported by the lookup itself.
        ov_load_method(args[0], attr, dest);
    }
    if (dest[1] != OV_OBJ_NULL) {
        // A method: bound to the object.
        return ov_obj_new_bound_meth(dest[0], dest[1]);
    }
    // A plain value, for example an instance variable, is returned without wrapping.
    return dest[0];
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_getattr_obj, 2, 3, builtin_getattr);

static ov_obj_t builtin_setattr(ov_obj_t base, ov_obj_t attr, ov_obj_t value) {
    ov_store_attr(base, attr_name(attr), value);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(ov_builtin_setattr_obj, builtin_setattr);

static ov_obj_t builtin_delattr(ov_obj_t base, ov_obj_t attr) {
    // A null value is how ov_store_attr is told to delete; delattr has no separate path of its
    // own.
    ov_store_attr(base, attr_name(attr), OV_OBJ_NULL);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_builtin_delattr_obj, builtin_delattr);

// Performs a real lookup and tests the outcome, so a property's getter runs even though its value
// is thrown away.
static ov_obj_t builtin_hasattr(ov_obj_t base, ov_obj_t attr) {
    ov_obj_t dest[2];
    ov_load_method_protected(base, attr_name(attr), dest, false);
    return ov_obj_new_bool(dest[0] != OV_OBJ_NULL);
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_builtin_hasattr_obj, builtin_hasattr);

// Returns the live dict, not a copy: storing into the result changes the globals of the running
// code.
static ov_obj_t builtin_globals(void) { return OV_OBJ_FROM_PTR(ov_globals_get()); }
OV_DEFINE_CONST_FUN_OBJ_0(ov_builtin_globals_obj, builtin_globals);

// Also the live dict. While a class body runs, this is the new class's namespace that
// __build_class__ installed.
static ov_obj_t builtin_locals(void) { return OV_OBJ_FROM_PTR(ov_locals_get()); }
OV_DEFINE_CONST_FUN_OBJ_0(ov_builtin_locals_obj, builtin_locals);

static ov_obj_t builtin_hash(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_HASH, o); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_hash_obj, builtin_hash);

static ov_obj_t builtin_id(ov_obj_t o) { return ov_obj_id(o); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_id_obj, builtin_id);

// Passes no stack buffer, unlike the loops in this file, because the iterator is returned and has
// to outlive this call.
static ov_obj_t builtin_iter(ov_obj_t o) { return ov_getiter(o, nullptr); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_iter_obj, builtin_iter);

static ov_obj_t builtin_len(ov_obj_t o) {
    ov_obj_t len = ov_obj_len_maybe(o);
    // Null marks an object without a length, as distinct from a length of 0, which is a valid
    // small int.
    if (len == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("object of type '%s' has no len()"), ov_obj_get_type_str(o));
    }
    return len;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_len_obj, builtin_len);

// Turns the runtime's quiet end-of-iteration signal, a null result, into the StopIteration that
// Python code expects.
static ov_obj_t builtin_next(ov_obj_t o) {
    ov_obj_t ret = ov_iternext_allow_raise(o);
    if (ret == OV_OBJ_NULL) {
        // The value that goes with the end of iteration, such as a generator's return value, is
        // kept apart from the null result. It is fetched here so that it can travel in the
        // exception.
        ov_obj_t value = ov_stop_iteration_arg_get();
        if (value == OV_OBJ_NULL) {
            nlr_raise(ov_obj_new_exception(&ov_type_StopIteration));
        }
        nlr_raise(ov_obj_new_exception_arg1(&ov_type_StopIteration, value));
    }
    return ret;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_next_obj, builtin_next);

// min and max: the first of equal keys wins.
static ov_obj_t min_max(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs, ov_binary_op_t op) {
    ov_map_elem_t *key_elem = kwargs ? ov_map_lookup(kwargs, OV_OBJ_NEW_QSTR(OV_QSTR_key), OV_MAP_LOOKUP) : nullptr;
    ov_map_elem_t *default_elem =
        kwargs ? ov_map_lookup(kwargs, OV_OBJ_NEW_QSTR(OV_QSTR_default), OV_MAP_LOOKUP) : nullptr;
    // Leaving key out and passing key=None mean the same: each item is its own key.
    ov_obj_t key_fn = key_elem == nullptr ? ov_const_none : key_elem->value;
    ov_obj_t best_key = OV_OBJ_NULL;
    ov_obj_t best_obj = OV_OBJ_NULL;
    // A single positional argument is taken as the iterable to search; two or more are themselves
    // the candidates.
    if (n_args == 1) {
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iterable = ov_getiter(args[0], &iter_buf);
        ov_obj_t item;
        while ((item = ov_iternext(iterable)) != OV_OBJ_NULL) {
            ov_obj_t key = key_fn == ov_const_none ? item : ov_call_function_1(key_fn, item);
            // The first item is accepted without a comparison because best_key is still null then.
            // The order of this test matters: op must not see the null key.
            if (best_obj == OV_OBJ_NULL || ov_binary_op(op, key, best_key) == ov_const_true) {
                best_key = key;
                best_obj = item;
            }
        }
        if (best_obj == OV_OBJ_NULL) {
            // Tests whether the keyword was given, not its value, so default=None returns None for
            // an empty iterable instead of raising.
            if (default_elem != nullptr) {
                return default_elem->value;
            }
            ov_raise_ValueError(OV_MSG("arg is an empty sequence"));
        }
        return best_obj;
    }
    // At least two arguments exist here, so best_obj is set by the first pass and default plays no
    // part.
    for (size_t i = 0; i < n_args; i++) {
        ov_obj_t key = key_fn == ov_const_none ? args[i] : ov_call_function_1(key_fn, args[i]);
        if (best_obj == OV_OBJ_NULL || ov_binary_op(op, key, best_key) == ov_const_true) {
            best_key = key;
            best_obj = args[i];
        }
    }
    return best_obj;
}

// Takes a new item only when its key is greater than the best so far.
static ov_obj_t builtin_max(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    return min_max(n_args, args, kwargs, OV_BINARY_OP_MORE);
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_builtin_max_obj, 1, builtin_max);

// Same search as max, with "less than" deciding.
static ov_obj_t builtin_min(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    return min_max(n_args, args, kwargs, OV_BINARY_OP_LESS);
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_builtin_min_obj, 1, builtin_min);

// The signature admits a third argument only so that it can be refused with a clear message
// instead of an argument-count error.
static ov_obj_t builtin_pow(size_t n_args, const ov_obj_t *args) {
    if (n_args == 3) {
        ov_raise_NotImplementedError(OV_MSG("3-arg pow() not supported"));
    }
    return ov_binary_op(OV_BINARY_OP_POWER, args[0], args[1]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_pow_obj, 2, 3, builtin_pow);

// Positional arguments are the values to print, in whatever number. Only the keywords go through
// the argument parser, which is why it is handed zero positional arguments.
static ov_obj_t builtin_print(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_sep, ARG_end, ARG_file, ARG_flush };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_sep, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR__x20_)}},
        {OV_QSTR_end, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR__x0A_)}},
        {OV_QSTR_file, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_flush, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(0, nullptr, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);

    const ov_print_t *print = &ov_sys_stdout_print;
    ov_print_t file_print;
    // Looks at whether file was passed rather than at the parsed value, whose default is None too.
    // Without the keyword the console is used, whereas print(x, file=None) reaches the stream
    // check.
    if (ov_map_lookup(kw_args, OV_OBJ_NEW_QSTR(OV_QSTR_file), OV_MAP_LOOKUP) != nullptr) {
        // Only a stream can be written through the adaptor; anything else (None included) is refused.
        ov_get_stream_raise(args[ARG_file].u_obj, OV_STREAM_OP_WRITE);
        // Builds a temporary print target on the stack: the adaptor receives the stream object as
        // data and writes each piece to it. It is used only until this call returns.
        file_print.data = OV_OBJ_TO_PTR(args[ARG_file].u_obj);
        file_print.print_strn = ov_stream_write_adaptor;
        print = &file_print;
    }
    size_t sep_len, end_len;
    const char *sep_data = ov_obj_str_get_data(args[ARG_sep].u_obj, &sep_len);
    const char *end_data = ov_obj_str_get_data(args[ARG_end].u_obj, &end_len);
    // The separator goes between values only, so print() with no values writes just the end text.
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            ov_print_strn(print, sep_data, sep_len, 0, 0, 0);
        }
        ov_obj_print_helper(print, pos_args[i], PRINT_STR);
    }
    ov_print_strn(print, end_data, end_len, 0, 0, 0);
    // Flushing applies only to a file passed by the caller; for the console the flag has no effect
    // here. A stream without a flush method is accepted silently.
    if (args[ARG_flush].u_bool && print == &file_print) {
        ov_obj_t dest[2];
        ov_load_method_protected(args[ARG_file].u_obj, OV_QSTR_flush, dest, false);
        if (dest[0] != OV_OBJ_NULL) {
            ov_call_method_n_kw(0, 0, dest);
        }
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_builtin_print_obj, 0, builtin_print);

#ifndef TW_WEB_HOST
// The build can define another host. It must be a string literal, because builtin_help pastes it
// between two others at compile time.
#define TW_WEB_HOST "tarnwick.zelmont.example"
#endif

// The console's line editor is optional (py/services.h): host tools without it get EOFError.
extern int readline(vstr_t *line, const char *prompt) __attribute__((weak));

// Prints the prompt itself and gives the line editor an empty one, so the prompt can be any object
// and not just a string.
static ov_obj_t builtin_input(size_t n_args, const ov_obj_t *args) {
    if (n_args == 1) {
        ov_obj_print_helper(&ov_sys_stdout_print, args[0], PRINT_STR);
    }
    // A weak function that nothing defines has a null address, so this test has to come before the
    // call.
    if (readline == nullptr) {
        nlr_raise(ov_obj_new_exception(&ov_type_EOFError));
    }
    vstr_t line;
    // Starts with room for 16 bytes and can grow, as it is not a fixed buffer. Each failure path
    // below clears it before raising, since a raise leaves this function at once.
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    if (ret == 3) {  // Ctrl-C
        vstr_clear(&line);
        nlr_raise(ov_obj_new_exception(&ov_type_KeyboardInterrupt));
    }
    // Ctrl-D after some text does not raise: the text typed so far is returned as the line.
    if (ret == 4 && line.len == 0) {  // Ctrl-D on an empty line
        vstr_clear(&line);
        nlr_raise(ov_obj_new_exception(&ov_type_EOFError));
    }
    // A str has to hold valid UTF-8, because code such as ord counts and decodes its characters
    // from the raw bytes.
    if (!ov_utf8_check((const uint8_t *)line.buf, line.len)) {
        vstr_clear(&line);
        ov_raise_msg(&ov_type_UnicodeError, OV_MSG("invalid UTF-8 in input"));
    }
    return ov_obj_new_str_from_vstr(&line);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_input_obj, 0, 1, builtin_input);

// Prints one "name -- value" line per live entry, in table order and unsorted. It serves module
// globals and class dictionaries alike, as the slot test skips the holes of a hashed table.
static void help_print_members(const ov_print_t *print, ov_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        if (ov_map_slot_is_filled(map, i)) {
            ov_print_str(print, "  ");
            ov_obj_print_helper(print, map->table[i].key, PRINT_STR);
            ov_print_str(print, " -- ");
            ov_obj_print_helper(print, map->table[i].value, PRINT_STR);
            ov_print_str(print, "\n");
        }
    }
}

// help("modules"): the built-in module names, sorted, in four columns filled top to bottom; each
// name but the last of a row is padded to the next multiple of 18 columns.
static void help_print_modules(const ov_print_t *print) {
    qstr_short_t names[48];
    // The array's capacity goes along as the limit, so names has to be enlarged if more than 48
    // built-in modules are to be listed.
    size_t n = ov_module_builtin_names(names, OV_ARRAY_SIZE(names));
    // Insertion sort in place, comparing the texts: qstr numbers say nothing about alphabetical
    // order. Names greater than q move up one place until its position is free.
    for (size_t i = 1; i < n; i++) {
        qstr_short_t q = names[i];
        size_t j = i;
        for (; j > 0 && strcmp(qstr_str(names[j - 1]), qstr_str(q)) > 0; j--) {
            names[j] = names[j - 1];
        }
        names[j] = q;
    }
    // Rounds up so that four columns suffice. Ten names give (10 + 3) / 4 = 3 rows; row 0 then
    // shows the names at 0, 3, 6 and 9, and row 1 those at 1, 4 and 7.
    size_t rows = (n + 3) / 4;
    for (size_t r = 0; r < rows; r++) {
        size_t col = 0;
        for (size_t i = r; i < n; i += rows) {
            if (col > 0) {
                // Always moves on by at least one column: after a 5-character name the next one
                // starts at 18, and after one that ends exactly at 18 it starts at 36, so two
                // names never touch.
                size_t next = (col / 18 + 1) * 18;
                for (; col < next; col++) {
                    ov_print_str(print, " ");
                }
            }
            const char *name = qstr_str(names[i]);
            ov_print_str(print, name);
            col += strlen(name);
        }
        ov_print_str(print, "\n");
    }
    ov_printf(print, "%S", OV_MSG("Plus any modules on the filesystem\r\n"));
}

static ov_obj_t builtin_help(size_t n_args, const ov_obj_t *args) {
    const ov_print_t *print = &ov_sys_stdout_print;
    if (n_args == 0) {
        ov_printf(print,
                  "Welcome to Zelmont Tarnwick %s!\r\n\r\nVisit " TW_WEB_HOST
                  " for more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n",
                  TW_FIRMWARE_VERSION);
        return ov_const_none;
    }
    ov_obj_t obj = args[0];
    // Compares object values, not text: the argument matches when it is the interned string
    // itself.
    if (obj == OV_OBJ_NEW_QSTR(OV_QSTR_modules)) {
        help_print_modules(print);
        return ov_const_none;
    }
    ov_printf(print, "object ");
    ov_obj_print_helper(print, obj, PRINT_STR);
    ov_printf(print, " is of type %q\r\n", (qstr)ov_obj_get_type(obj)->name);
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    // A module shows its own globals, a class its own dictionary, and other objects the dictionary
    // of their type.
    if (ov_obj_is_type(obj, &ov_type_module)) {
        help_print_members(print, &((ov_obj_module_t *)OV_OBJ_TO_PTR(obj))->globals->map);
        return ov_const_none;
    }
    if (ov_obj_is_type(obj, &ov_type_type)) {
        // For a class the members wanted are its own, not those of the type "type".
        type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(obj);
    }
    // Types without a dictionary get only the heading line. Base classes are not visited, so
    // inherited members do not appear.
    if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        help_print_members(print, &OV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_help_obj, 0, 1, builtin_help);

static ov_obj_t builtin_repr(ov_obj_t o) {
    vstr_t vstr;
    ov_print_t print;
    // Ties the print target to the string builder, so whatever the object prints collects in vstr
    // and then becomes the result.
    vstr_init_print(&vstr, 16, &print);
    ov_obj_print_helper(&print, o, PRINT_REPR);
    return ov_obj_new_str_from_vstr(&vstr);
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_repr_obj, builtin_repr);

// Integers are rounded with integer arithmetic alone and stay exact; floats are scaled, rounded
// and scaled back. Both send ties to the even neighbour. Without a digit count, or with None, the
// result is an int.
static ov_obj_t builtin_round(size_t n_args, const ov_obj_t *args) {
    ov_obj_t o_in = args[0];
    if (ov_obj_is_int(o_in)) {
        if (n_args <= 1 || args[1] == ov_const_none) {
            return o_in;
        }
        ov_int_t num_dig = ov_obj_get_int(args[1]);
        // An integer has no digits after the point, so only a negative count can change it.
        if (num_dig >= 0) {
            return o_in;
        }
        // round(1270, -2) gives mult 100, half_mult 50, modulo 70 and rounded 1200; as 70 > 50,
        // the result is 1300. The runtime's operators are used instead of C arithmetic, so
        // integers beyond the small-int range work as well.
        ov_obj_t mult = ov_binary_op(OV_BINARY_OP_POWER, OV_OBJ_NEW_SMALL_INT(10), OV_OBJ_NEW_SMALL_INT(-num_dig));
        ov_obj_t half_mult = ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, mult, OV_OBJ_NEW_SMALL_INT(2));
        // Python's modulo is never negative for a positive divisor, so rounded is the multiple at
        // or below the input for negative numbers too: -1250 gives modulo 50 and rounded -1300.
        ov_obj_t modulo = ov_binary_op(OV_BINARY_OP_MODULO, o_in, mult);
        ov_obj_t rounded = ov_binary_op(OV_BINARY_OP_SUBTRACT, o_in, modulo);
        if (ov_obj_is_true(ov_binary_op(OV_BINARY_OP_MORE, half_mult, modulo))) {
            return rounded;
        }
        if (ov_obj_is_true(ov_binary_op(OV_BINARY_OP_MORE, modulo, half_mult))) {
            return ov_binary_op(OV_BINARY_OP_ADD, rounded, mult);
        }
        // A tie: to the even multiple.
        ov_obj_t quotient = ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, o_in, mult);
        // The lowest bit tells whether the lower multiple is odd. 1250 has quotient 12 and stays
        // at 1200; 1350 has 13 and goes up to 1400; -1250 has -13 and goes up to -1200.
        if (ov_obj_is_true(ov_binary_op(OV_BINARY_OP_AND, quotient, OV_OBJ_NEW_SMALL_INT(1)))) {
            return ov_binary_op(OV_BINARY_OP_ADD, rounded, mult);
        }
        return rounded;
    }
    ov_float_t val = ov_obj_get_float(o_in);
    if (n_args > 1 && args[1] != ov_const_none) {
        ov_int_t num_dig = ov_obj_get_int(args[1]);
        ov_float_t mult = powf(10.0f, (ov_float_t)num_dig);
        // When 10^n or x * 10^n leaves the float range nothing can change: keep x (or a signed
        // zero when the scale underflows), never inf/inf.
        if (isinf(mult) || mult == 0.0f) {
            // A count of 40 makes the scale infinite and returns x itself; a count of -50 makes it
            // zero, so -3.0 becomes -0.0.
            if (mult == 0.0f) {
                return ov_obj_new_float(copysignf(0.0f, val));
            }
            return ov_obj_new_float(val);
        }
        ov_float_t scaled = val * mult;
        // 8388608 is 2 to the power 23. From there on a single-precision float has no fraction
        // bits, so the scaled value is already whole and dividing it back could only add error.
        if (isinf(scaled) || fabsf(scaled) >= 8388608.0f) {
            return ov_obj_new_float(val);
        }
        // In the default rounding mode nearbyintf sends halves to the even integer: round(0.125,
        // 2) scales to 12.5, rounds to 12 and gives 0.12.
        return ov_obj_new_float(nearbyintf(scaled) / mult);
    }
    // Here too halves go to even: 2.5 becomes 2 and 3.5 becomes 4.
    return ov_obj_new_int_from_float(nearbyintf(val));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_round_obj, 1, 2, builtin_round);

// Copies the iterable into a new list and sorts that, so the argument is left as it was, apart
// from an iterator being used up.
static ov_obj_t builtin_sorted(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    if (n_args > 1) {
        ov_raise_TypeError(OV_MSG("must use keyword argument for key function"));
    }
    ov_obj_t self = ov_obj_new_list(0, nullptr);
    ov_obj_list_extend(self, args[0]);
    // The list sort expects an argument array with the list first, hence the address of self and a
    // count of 1. The keywords are passed on untouched and are interpreted there.
    ov_obj_list_sort(1, &self, kwargs);
    return self;
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_builtin_sorted_obj, 1, builtin_sorted);

// Adds from left to right with the runtime's + operator, so the start value helps decide which
// types work: the default 0 suits numbers, while summing lists needs a list to start from. An
// empty iterable returns the start value itself.
static ov_obj_t builtin_sum(size_t n_args, const ov_obj_t *args) {
    ov_obj_t value = n_args == 1 ? OV_OBJ_NEW_SMALL_INT(0) : args[1];
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iterable = ov_getiter(args[0], &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_NULL) {
        value = ov_binary_op(OV_BINARY_OP_ADD, value, item);
    }
    return value;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_sum_obj, 1, 2, builtin_sum);

// ---- the table ----

static const ov_rom_map_elem_t ov_module_builtins_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_builtins)},
    {OV_ROM_QSTR(OV_QSTR___build_class__), OV_ROM_PTR(&ov_builtin___build_class___obj)},
    {OV_ROM_QSTR(OV_QSTR___repl_print__), OV_ROM_PTR(&ov_builtin___repl_print___obj)},
    {OV_ROM_QSTR(OV_QSTR___import__), OV_ROM_PTR(&ov_builtin___import___obj)},

    {OV_ROM_QSTR(OV_QSTR_bool), OV_ROM_PTR(&ov_type_bool)},
    {OV_ROM_QSTR(OV_QSTR_bytearray), OV_ROM_PTR(&ov_type_bytearray)},
    {OV_ROM_QSTR(OV_QSTR_bytes), OV_ROM_PTR(&ov_type_bytes)},
    {OV_ROM_QSTR(OV_QSTR_complex), OV_ROM_PTR(&ov_type_complex)},
    {OV_ROM_QSTR(OV_QSTR_dict), OV_ROM_PTR(&ov_type_dict)},
    {OV_ROM_QSTR(OV_QSTR_enumerate), OV_ROM_PTR(&ov_type_enumerate)},
    {OV_ROM_QSTR(OV_QSTR_filter), OV_ROM_PTR(&ov_type_filter)},
    {OV_ROM_QSTR(OV_QSTR_float), OV_ROM_PTR(&ov_type_float)},
    {OV_ROM_QSTR(OV_QSTR_frozenset), OV_ROM_PTR(&ov_type_frozenset)},
    {OV_ROM_QSTR(OV_QSTR_int), OV_ROM_PTR(&ov_type_int)},
    {OV_ROM_QSTR(OV_QSTR_list), OV_ROM_PTR(&ov_type_list)},
    {OV_ROM_QSTR(OV_QSTR_map), OV_ROM_PTR(&ov_type_map)},
    {OV_ROM_QSTR(OV_QSTR_memoryview), OV_ROM_PTR(&ov_type_memoryview)},
    {OV_ROM_QSTR(OV_QSTR_object), OV_ROM_PTR(&ov_type_object)},
    {OV_ROM_QSTR(OV_QSTR_property), OV_ROM_PTR(&ov_type_property)},
    {OV_ROM_QSTR(OV_QSTR_range), OV_ROM_PTR(&ov_type_range)},
    {OV_ROM_QSTR(OV_QSTR_reversed), OV_ROM_PTR(&ov_type_reversed)},
    {OV_ROM_QSTR(OV_QSTR_set), OV_ROM_PTR(&ov_type_set)},
    {OV_ROM_QSTR(OV_QSTR_slice), OV_ROM_PTR(&ov_type_slice)},
    {OV_ROM_QSTR(OV_QSTR_str), OV_ROM_PTR(&ov_type_str)},
    {OV_ROM_QSTR(OV_QSTR_super), OV_ROM_PTR(&ov_type_super)},
    {OV_ROM_QSTR(OV_QSTR_tuple), OV_ROM_PTR(&ov_type_tuple)},
    {OV_ROM_QSTR(OV_QSTR_type), OV_ROM_PTR(&ov_type_type)},
    {OV_ROM_QSTR(OV_QSTR_zip), OV_ROM_PTR(&ov_type_zip)},
    {OV_ROM_QSTR(OV_QSTR_classmethod), OV_ROM_PTR(&ov_type_classmethod)},
    {OV_ROM_QSTR(OV_QSTR_staticmethod), OV_ROM_PTR(&ov_type_staticmethod)},

    {OV_ROM_QSTR(OV_QSTR_Ellipsis), OV_ROM_PTR(&ov_const_ellipsis_obj)},
    {OV_ROM_QSTR(OV_QSTR_NotImplemented), OV_ROM_PTR(&ov_const_notimplemented_obj)},

    {OV_ROM_QSTR(OV_QSTR_abs), OV_ROM_PTR(&ov_builtin_abs_obj)},
    {OV_ROM_QSTR(OV_QSTR_all), OV_ROM_PTR(&ov_builtin_all_obj)},
    {OV_ROM_QSTR(OV_QSTR_any), OV_ROM_PTR(&ov_builtin_any_obj)},
    {OV_ROM_QSTR(OV_QSTR_bin), OV_ROM_PTR(&ov_builtin_bin_obj)},
    {OV_ROM_QSTR(OV_QSTR_callable), OV_ROM_PTR(&ov_builtin_callable_obj)},
    {OV_ROM_QSTR(OV_QSTR_compile), OV_ROM_PTR(&ov_builtin_compile_obj)},
    {OV_ROM_QSTR(OV_QSTR_chr), OV_ROM_PTR(&ov_builtin_chr_obj)},
    {OV_ROM_QSTR(OV_QSTR_delattr), OV_ROM_PTR(&ov_builtin_delattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_dir), OV_ROM_PTR(&ov_builtin_dir_obj)},
    {OV_ROM_QSTR(OV_QSTR_divmod), OV_ROM_PTR(&ov_builtin_divmod_obj)},
    {OV_ROM_QSTR(OV_QSTR_eval), OV_ROM_PTR(&ov_builtin_eval_obj)},
    {OV_ROM_QSTR(OV_QSTR_exec), OV_ROM_PTR(&ov_builtin_exec_obj)},
    {OV_ROM_QSTR(OV_QSTR_getattr), OV_ROM_PTR(&ov_builtin_getattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_setattr), OV_ROM_PTR(&ov_builtin_setattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_globals), OV_ROM_PTR(&ov_builtin_globals_obj)},
    {OV_ROM_QSTR(OV_QSTR_hasattr), OV_ROM_PTR(&ov_builtin_hasattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_hash), OV_ROM_PTR(&ov_builtin_hash_obj)},
    {OV_ROM_QSTR(OV_QSTR_help), OV_ROM_PTR(&ov_builtin_help_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&ov_builtin_hex_obj)},
    {OV_ROM_QSTR(OV_QSTR_input), OV_ROM_PTR(&ov_builtin_input_obj)},
    {OV_ROM_QSTR(OV_QSTR_id), OV_ROM_PTR(&ov_builtin_id_obj)},
    {OV_ROM_QSTR(OV_QSTR_isinstance), OV_ROM_PTR(&ov_builtin_isinstance_obj)},
    {OV_ROM_QSTR(OV_QSTR_issubclass), OV_ROM_PTR(&ov_builtin_issubclass_obj)},
    {OV_ROM_QSTR(OV_QSTR_iter), OV_ROM_PTR(&ov_builtin_iter_obj)},
    {OV_ROM_QSTR(OV_QSTR_len), OV_ROM_PTR(&ov_builtin_len_obj)},
    {OV_ROM_QSTR(OV_QSTR_locals), OV_ROM_PTR(&ov_builtin_locals_obj)},
    {OV_ROM_QSTR(OV_QSTR_max), OV_ROM_PTR(&ov_builtin_max_obj)},
    {OV_ROM_QSTR(OV_QSTR_min), OV_ROM_PTR(&ov_builtin_min_obj)},
    {OV_ROM_QSTR(OV_QSTR_next), OV_ROM_PTR(&ov_builtin_next_obj)},
    {OV_ROM_QSTR(OV_QSTR_oct), OV_ROM_PTR(&ov_builtin_oct_obj)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&ov_vfs_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_ord), OV_ROM_PTR(&ov_builtin_ord_obj)},
    {OV_ROM_QSTR(OV_QSTR_pow), OV_ROM_PTR(&ov_builtin_pow_obj)},
    {OV_ROM_QSTR(OV_QSTR_print), OV_ROM_PTR(&ov_builtin_print_obj)},
    {OV_ROM_QSTR(OV_QSTR_repr), OV_ROM_PTR(&ov_builtin_repr_obj)},
    {OV_ROM_QSTR(OV_QSTR_round), OV_ROM_PTR(&ov_builtin_round_obj)},
    {OV_ROM_QSTR(OV_QSTR_sorted), OV_ROM_PTR(&ov_builtin_sorted_obj)},
    {OV_ROM_QSTR(OV_QSTR_sum), OV_ROM_PTR(&ov_builtin_sum_obj)},

#define OV_BUILTIN_EXC(name) {OV_ROM_QSTR(OV_QSTR_##name), OV_ROM_PTR(&ov_type_##name)},
    OV_BUILTIN_EXC(BaseException) OV_BUILTIN_EXC(ArithmeticError) OV_BUILTIN_EXC(AssertionError)
        OV_BUILTIN_EXC(AttributeError) OV_BUILTIN_EXC(EOFError) OV_BUILTIN_EXC(Exception) OV_BUILTIN_EXC(GeneratorExit)
            OV_BUILTIN_EXC(ImportError) OV_BUILTIN_EXC(IndentationError) OV_BUILTIN_EXC(IndexError) OV_BUILTIN_EXC(
                KeyboardInterrupt) OV_BUILTIN_EXC(ReloadException) OV_BUILTIN_EXC(KeyError) OV_BUILTIN_EXC(LookupError)
                OV_BUILTIN_EXC(MemoryError) OV_BUILTIN_EXC(NameError) OV_BUILTIN_EXC(NotImplementedError)
                    OV_BUILTIN_EXC(OSError) OV_BUILTIN_EXC(TimeoutError) OV_BUILTIN_EXC(ConnectionError)
                        OV_BUILTIN_EXC(BrokenPipeError) OV_BUILTIN_EXC(OverflowError) OV_BUILTIN_EXC(RuntimeError)
                            OV_BUILTIN_EXC(StopAsyncIteration) OV_BUILTIN_EXC(StopIteration) OV_BUILTIN_EXC(SyntaxError)
                                OV_BUILTIN_EXC(SystemExit) OV_BUILTIN_EXC(TypeError) OV_BUILTIN_EXC(UnicodeError)
                                    OV_BUILTIN_EXC(ValueError) OV_BUILTIN_EXC(ZeroDivisionError) OV_BUILTIN_EXC(Warning)
                                        OV_BUILTIN_EXC(FutureWarning)
#undef OV_BUILTIN_EXC
};

// Defined without static, so other files can refer to this dict. Its entries are fixed at build
// time; a name set at run time, such as the one __repl_print__ stores, has to go into the override
// dict instead.
OV_DEFINE_CONST_DICT(ov_module_builtins_globals, ov_module_builtins_globals_table);
OV_DEFINE_CONST_MODULE(ov_module_builtins, ov_module_builtins_globals);
OV_REGISTER_MODULE(OV_QSTR_builtins, ov_module_builtins);
