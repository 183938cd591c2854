// Generic object operations: type lookup, equality, truth, length, subscript, printing,
// conversions, index normalisation, identity, buffer and protocol lookups.
#include "py/obj.h"

#include <string.h>

#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/services.h"
#include "py/runtime.h"

// Interned strings and immediates by (o >> 3) & 3.
static const ov_obj_type_t *const immediate_types[4] = {&ov_type_str, &ov_type_NoneType, &ov_type_str, &ov_type_bool};

// The tags are tested in turn: low bit set, then low bits 00, then the interned and immediate
// space, so whatever is left must be a float. Null and the sentinel also end in 00 and would be
// read through as pointers, so callers must rule them out first.
const ov_obj_type_t *ov_obj_get_type(ov_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return &ov_type_int;
    }
    if ((o & 3u) == 0) {
        return ((const ov_obj_base_t *)OV_OBJ_TO_PTR(o))->type;
    }
    // The mask leaves out bit 3, so one test accepts both interned strings (..0110) and immediates
    // (..1110), while the nine top bits keep floats out. Bits 3 and 4 then pick the entry: None
    // 0x0E gives 1, False 0x1E and True 0x3E give 3, and an interned word has bit 3 clear, so it
    // gives 0 or 2, both str.
    if ((o & 0xFF800007u) == 6u) {
        return immediate_types[(o >> 3) & 3];
    }
    return &ov_type_float;
}

qstr ov_obj_get_type_qstr(ov_obj_t o) { return ov_obj_get_type(o)->name; }
const char *ov_obj_get_type_str(ov_obj_t o) { return qstr_str(ov_obj_get_type_qstr(o)); }

// Only the type word is written here; filling the remaining fields is up to the caller. num_bytes
// covers the whole object, including the type word and any trailing items.
void *ov_obj_malloc_helper(size_t num_bytes, const ov_obj_type_t *type) {
    ov_obj_base_t *base = (ov_obj_base_t *)m_malloc(num_bytes);
    base->type = type;
    return base;
}

// Differs from ov_obj_malloc_helper only in the allocator call, which asks for a block that has a
// finaliser.
void *ov_obj_malloc_with_finaliser_helper(size_t num_bytes, const ov_obj_type_t *type) {
    ov_obj_base_t *base = (ov_obj_base_t *)m_malloc_with_finaliser(num_bytes);
    base->type = type;
    return base;
}

// A call slot settles the matter for types without OV_TF_CLASS. For flagged types the slot alone
// proves nothing about the instance, so the object is also asked for a __call__ attribute.
bool ov_obj_is_callable(ov_obj_t o_in) {
    const ov_obj_type_t *type = ov_obj_get_type(o_in);
    if (!OV_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    if (!(type->flags & OV_TF_CLASS)) {
        return true;
    }
    // The lookup needs room for two words; only the first is read, and null there means that no
    // __call__ was found.
    ov_obj_t dest[2];
    ov_load_method_maybe(o_in, OV_QSTR___call__, dest);
    return dest[0] != OV_OBJ_NULL;
}

// ---- equality ----
static bool is_string(ov_obj_t o) { return ov_obj_is_qstr(o) || ov_obj_is_exact_type(o, &ov_type_str); }

// Valid only for operands that passed is_string, because anything that is not an interned word is
// cast to a str object unchecked.
static const uint8_t *string_data(ov_obj_t o, size_t *len) {
    // An interned string has no object behind its word, so its text comes from the string pool by
    // number.
    if (ov_obj_is_qstr(o)) {
        return qstr_data(OV_OBJ_QSTR_VALUE(o), len);
    }
    const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(o);
    *len = s->len;
    return s->data;
}

// Relies on the caller having dealt with identical words already: the same interned word passed
// twice would get false here.
static bool same_text(ov_obj_t a, ov_obj_t b) {
    if (ov_obj_is_qstr(a) && ov_obj_is_qstr(b)) {
        return false;  // distinct interned words hold distinct texts
    }
    size_t la, lb;
    const uint8_t *da = string_data(a, &la);
    const uint8_t *db = string_data(b, &lb);
    // The length test comes first, so memcmp stays within both texts. Two empty texts compare zero
    // bytes and are equal.
    return la == lb && memcmp(da, db, la) == 0;
}

// Step 4: ask a's type; null when it gives no answer.
static ov_obj_t ask_binary_op(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    const ov_obj_type_t *t = ov_obj_get_type(a);
    // The slot is used only if the type takes any right operand or b has exactly the same type.
    // Other slots can therefore assume that both operands share their layout.
    if (!OV_OBJ_TYPE_HAS_SLOT(t, binary_op) || !((t->flags & OV_TF_EQ_ANY_TYPE) || ov_obj_get_type(b) == t)) {
        return OV_OBJ_NULL;
    }
    ov_binary_op_fun_t f = OV_OBJ_TYPE_GET_SLOT(t, binary_op);
    // Types with their own != are asked for it first. A null answer is not final: it falls through
    // to negating ==.
    if (op == OV_BINARY_OP_NOT_EQUAL && (t->flags & OV_TF_EQ_OWN_NE)) {
        ov_obj_t r = f(OV_BINARY_OP_NOT_EQUAL, a, b);
        if (r != OV_OBJ_NULL) {
            return r;
        }
    }
    ov_obj_t r = f(OV_BINARY_OP_EQUAL, a, b);
    // Null goes back as "no answer". An answer to == is returned just as the type gave it, so it
    // need not be a bool.
    if (r == OV_OBJ_NULL || op == OV_BINARY_OP_EQUAL) {
        return r;
    }
    // Without an own !=, the result is the opposite of the truth of ==, so an == answer of 0 turns
    // into True.
    return ov_obj_new_bool(!ov_obj_is_true(r));
}

// op must be OV_BINARY_OP_EQUAL or OV_BINARY_OP_NOT_EQUAL, since any other value is handled as
// not-equal. The two result words are chosen up front so that each later exit only says whether
// the operands match.
ov_obj_t ov_obj_equal_not_equal(ov_binary_op_t op, ov_obj_t o1, ov_obj_t o2) {
    ov_obj_t when_equal = op == OV_BINARY_OP_EQUAL ? ov_const_true : ov_const_false;
    ov_obj_t when_unequal = op == OV_BINARY_OP_EQUAL ? ov_const_false : ov_const_true;
    // Identical words are equal unless the type opts out. All NaNs share one word, so for floats
    // only the OV_TF_EQ_NOT_REFLEXIVE flag can keep NaN == NaN from ending here as true.
    if (o1 == o2 && (ov_obj_is_small_int(o1) || !(ov_obj_get_type(o1)->flags & OV_TF_EQ_NOT_REFLEXIVE))) {
        return when_equal;
    }
    // Set once the operands have changed places, which happens at most once. A string or small int
    // on the left is moved to the right at once, so only the other operand's type is asked: for 1
    // == 1.0 the float type decides.
    bool swapped = false;
    if (is_string(o1)) {
        if (is_string(o2)) {
            return same_text(o1, o2) ? when_equal : when_unequal;
        }
        swapped = true;
    } else if (ov_obj_is_small_int(o1)) {
        // Equal small ints have equal words and left at the identity test, so two small ints that
        // get here must differ.
        if (ov_obj_is_small_int(o2)) {
            return when_unequal;
        }
        swapped = true;
    }
    if (swapped) {
        ov_obj_t t = o1;
        o1 = o2;
        o2 = t;
    }
    // Runs at most twice: ask the left operand's type, then swap and ask the other. Equality is
    // symmetric, so op stays the same after the swap.
    for (;;) {
        ov_obj_t r = ask_binary_op(op, o1, o2);
        if (r != OV_OBJ_NULL) {
            return r;
        }
        // No type gave an answer, so identity decides. This can still be true for an object
        // compared with itself when its type is flagged as not reflexive but has no opinion.
        if (swapped) {
            return o1 == o2 ? when_equal : when_unequal;
        }
        ov_obj_t t = o1;
        o1 = o2;
        o2 = t;
        swapped = true;
    }
}

// The comparison may return any object a type chose to give, so its truth is taken rather than its
// word compared with True.
bool ov_obj_equal(ov_obj_t o1, ov_obj_t o2) {
    return ov_obj_is_true(ov_obj_equal_not_equal(OV_BINARY_OP_EQUAL, o1, o2));
}

// ---- truth and length ----
bool ov_obj_is_true(ov_obj_t arg) {
    // Constants and small ints are settled from the word alone, before any type record is read.
    if (arg == ov_const_false || arg == ov_const_none) {
        return false;
    }
    if (arg == ov_const_true) {
        return true;
    }
    if (ov_obj_is_small_int(arg)) {
        return OV_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const ov_obj_type_t *type = ov_obj_get_type(arg);
    if (OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // Null means the type does not define truth, and the length is tried next. Any other
        // answer counts as true only if it is the True word itself; a non-zero int would count as
        // false.
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_BOOL, arg);
        if (r != OV_OBJ_NULL) {
            return r == ov_const_true;
        }
    }
    // With no truth of its own, an object is false when its length is 0 and true when it has no
    // length at all. The length is decoded as a small int without a check.
    ov_obj_t len = ov_obj_len_maybe(arg);
    return len == OV_OBJ_NULL || OV_OBJ_SMALL_INT_VALUE(len) != 0;
}

// Returns null instead of raising when there is no length, which lets ov_obj_is_true use it as a
// fallback.
ov_obj_t ov_obj_len_maybe(ov_obj_t o_in) {
    // Exact bytes objects keep their length in the object, so it is read directly without going
    // through the slot.
    if (ov_obj_is_exact_type(o_in, &ov_type_bytes)) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)((const ov_obj_str_t *)OV_OBJ_TO_PTR(o_in))->len);
    }
    const ov_obj_type_t *type = ov_obj_get_type(o_in);
    if (!OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return OV_OBJ_NULL;
    }
    return OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_LEN, o_in);
}

// For callers that need a length: null from ov_obj_len_maybe becomes a TypeError naming the type.
ov_obj_t ov_obj_len(ov_obj_t o_in) {
    ov_obj_t len = ov_obj_len_maybe(o_in);
    if (len == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("object of type '%s' has no len()"), ov_obj_get_type_str(o_in));
    }
    return len;
}

// ---- subscript ----
ov_obj_t ov_obj_subscr(ov_obj_t base, ov_obj_t index, ov_obj_t value) {
    const ov_obj_type_t *type = ov_obj_get_type(base);
    if (OV_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        // One slot serves load, store and delete, told apart by value: the sentinel loads, null
        // deletes, anything else is stored. Null back means unsupported, so a slot must return
        // some object even after a successful store or delete.
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (r != OV_OBJ_NULL) {
            return r;
        }
    }
    // The same coding of value picks the message, so the error names the operation that was tried.
    if (value == OV_OBJ_SENTINEL) {
        ov_raise_TypeError_varg(OV_MSG("'%s' object isn't subscriptable"), ov_obj_get_type_str(base));
    } else if (value == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("'%s' object doesn't support item deletion"), ov_obj_get_type_str(base));
    }
    ov_raise_TypeError_varg(OV_MSG("'%s' object doesn't support item assignment"), ov_obj_get_type_str(base));
}

// ---- printing ----
void ov_obj_print_helper(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    // Containers print their items by coming back here, so deep nesting uses up the C stack; the
    // check runs before each level.
    ov_cstack_check();
    background_callback_run_all();
    // After an interrupt each further call returns at once without output. A long nested print
    // thus unwinds quickly and leaves its text cut short.
    if (ov_hal_is_interrupted()) {
        return;
    }
    // Must come before the type lookup, which would read through address 0.
    if (o == OV_OBJ_NULL) {
        ov_print_str(print, "(nil)");
        return;
    }
    const ov_obj_type_t *type = ov_obj_get_type(o);
    // The subclass bit is masked off before the comparison: 0x83 becomes 3 and still counts as
    // JSON. The print slot below receives kind with the bit kept.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !(type->flags & OV_TF_JSON)) {
        ov_raise_TypeError_varg(OV_MSG("can't convert %q to %q"), (qstr)type->name, (qstr)OV_QSTR_json);
    }
    if (OV_OBJ_TYPE_HAS_SLOT(type, print)) {
        OV_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        ov_printf(print, "<%q>", (qstr)type->name);
    }
}

void ov_obj_print(ov_obj_t o, ov_print_kind_t kind) { ov_obj_print_helper(&ov_sys_stdout_print, o, kind); }

// ---- conversions ----
bool ov_obj_get_int_maybe(ov_obj_t arg, ov_int_t *value) {
    // False and True count as 0 and 1. On a false return, *value has not been written.
    if (arg == ov_const_false) {
        *value = 0;
    } else if (arg == ov_const_true) {
        *value = 1;
    } else if (ov_obj_is_small_int(arg)) {
        *value = OV_OBJ_SMALL_INT_VALUE(arg);
    } else if (ov_obj_is_exact_type(arg, &ov_type_int)) {
        *value = ov_obj_int_get_checked(arg);
    } else {
        const ov_obj_type_t *type = ov_obj_get_type(arg);
        if (!OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        // The slot's answer goes through the same tests again, so it may be a bool, a small int or
        // an int object.
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_INT_MAYBE, arg);
        if (r == OV_OBJ_NULL) {
            return false;
        }
        return ov_obj_get_int_maybe(r, value);
    }
    return true;
}

// Turns a failed conversion into an exception. The return after it relies on the raise not coming
// back, since v is unset then.
ov_int_t ov_obj_get_int(ov_obj_t arg) {
    ov_int_t v;
    if (!ov_obj_get_int_maybe(arg, &v)) {
        ov_raise_TypeError_int_conversion(arg);
    }
    return v;
}

// Only int objects take the truncating route. Everything else, bools included, converts as in
// ov_obj_get_int and raises in the same cases.
ov_int_t ov_obj_get_int_truncated(ov_obj_t arg) {
    if (ov_obj_is_small_int(arg)) {
        return OV_OBJ_SMALL_INT_VALUE(arg);
    }
    if (ov_obj_is_exact_type(arg, &ov_type_int)) {
        return ov_obj_int_get_truncated(arg);
    }
    return ov_obj_get_int(arg);
}

// Ints are rounded to the nearest float where they need more than 24 bits: 16777217 becomes
// 16777216. On a false return, *value has not been written.
bool ov_obj_get_float_maybe(ov_obj_t arg, ov_float_t *value) {
    if (arg == ov_const_false) {
        *value = 0.0f;
    } else if (arg == ov_const_true) {
        *value = 1.0f;
    } else if (ov_obj_is_small_int(arg)) {
        *value = (ov_float_t)OV_OBJ_SMALL_INT_VALUE(arg);
    } else if (ov_obj_is_float(arg)) {
        *value = ov_obj_float_get(arg);
    } else if (ov_obj_is_exact_type(arg, &ov_type_int)) {
        *value = ov_obj_int_as_float_impl(arg);
    } else {
        const ov_obj_type_t *type = ov_obj_get_type(arg);
        if (!OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_FLOAT_MAYBE, arg);
        // The answer must already be a float. Unlike the int conversion there is no second pass,
        // so an int answer is refused.
        if (r == OV_OBJ_NULL || !ov_obj_is_float(r)) {
            return false;
        }
        *value = ov_obj_float_get(r);
    }
    return true;
}

ov_float_t ov_obj_get_float(ov_obj_t arg) {
    ov_float_t v;
    if (!ov_obj_get_float_maybe(arg, &v)) {
        ov_raise_TypeError_varg(OV_MSG("can't convert %s to float"), ov_obj_get_type_str(arg));
    }
    return v;
}

bool ov_obj_get_complex_maybe(ov_obj_t arg, ov_float_t *real, ov_float_t *imag) {
    // Whatever converts to float is a complex with imaginary part 0, so complex objects are only
    // looked at afterwards.
    if (ov_obj_get_float_maybe(arg, real)) {
        *imag = 0.0f;
        return true;
    }
    if (ov_obj_is_exact_type(arg, &ov_type_complex)) {
        ov_obj_complex_get(arg, real, imag);
        return true;
    }
    const ov_obj_type_t *type = ov_obj_get_type(arg);
    if (!OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_COMPLEX_MAYBE, arg);
    // The slot has to hand back an exact complex object; a float answer is refused here.
    if (r == OV_OBJ_NULL || !ov_obj_is_exact_type(r, &ov_type_complex)) {
        return false;
    }
    ov_obj_complex_get(r, real, imag);
    return true;
}

void ov_obj_get_complex(ov_obj_t arg, ov_float_t *real, ov_float_t *imag) {
    if (!ov_obj_get_complex_maybe(arg, real, imag)) {
        ov_raise_TypeError_varg(OV_MSG("can't convert %s to complex"), ov_obj_get_type_str(arg));
    }
}

// Gives out a pointer to the object's own items, not a copy. For a list, that pointer is good only
// until the list moves its item block.
void ov_obj_get_array(ov_obj_t o, size_t *len, ov_obj_t **items) {
    const ov_obj_type_t *type = ov_obj_get_type(o);
    // A type whose iter slot is the tuple iterator is treated as having the tuple layout, so such
    // types pass without being listed here.
    if (type == &ov_type_tuple || OV_OBJ_TYPE_GET_SLOT_OR_NULL(type, iter) == ov_obj_tuple_getiter) {
        ov_obj_tuple_t *t = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(o);
        *len = t->len;
        *items = t->items;
    } else if (type == &ov_type_list) {
        ov_obj_list_t *l = (ov_obj_list_t *)OV_OBJ_TO_PTR(o);
        *len = l->len;
        *items = l->items;
    } else {
        // An instance of a user subclass of list or tuple: its native sequence holds the items.
        ov_obj_t native = OV_OBJ_NULL;
        // The list base is tried first, then the tuple base. The native object found then goes
        // through this function again and is handled by one of the branches above.
        if (ov_obj_is_class_type(type)) {
            native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&ov_type_list));
            if (native == OV_OBJ_NULL) {
                native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&ov_type_tuple));
            }
        }
        if (native == OV_OBJ_NULL) {
            ov_raise_TypeError_varg(OV_MSG("object '%s' isn't a tuple or list"), ov_obj_get_type_str(o));
        }
        ov_obj_get_array(native, len, items);
    }
}

// The length is checked after *items has been set, so on a mismatch the caller's pointer has
// changed although the call raises.
void ov_obj_get_array_fixed_n(ov_obj_t o, size_t len, ov_obj_t **items) {
    size_t seq_len;
    ov_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        ov_raise_ValueError_varg(OV_MSG("requested length %d but object has length %d"), (int)len, (int)seq_len);
    }
}

// Returns 0 to len - 1 for an index, or 0 to len for a slice bound. With len 5, index -2 gives 3
// either way, while 9 raises as an index but gives 5 as a slice bound.
size_t ov_get_index(const ov_obj_type_t *type, size_t len, ov_obj_t index, bool is_slice) {
    ov_int_t i;
    if (ov_obj_is_small_int(index)) {
        i = OV_OBJ_SMALL_INT_VALUE(index);
    } else if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_TypeError_varg(OV_MSG("%q indices must be integers, not %s"), (qstr)type->name,
                                ov_obj_get_type_str(index));
    }
    // 64 bits are needed because len is unsigned and may exceed the range of ov_int_t; adding it
    // in 32 bits could overflow.
    int64_t v = i;
    if (v < 0) {
        v += (int64_t)len;
    }
    // Slice bounds are clamped instead of refused: with len 5, -7 becomes -2 and then 0. len
    // itself is a valid bound but not a valid index.
    if (is_slice) {
        if (v < 0) {
            v = 0;
        } else if (v > (int64_t)len) {
            v = (int64_t)len;
        }
    } else if (v < 0 || v >= (int64_t)len) {
        ov_raise_msg_varg(&ov_type_IndexError, OV_MSG("%q out of range"), (qstr)OV_QSTR_index);
    }
    return (size_t)v;
}

// The identity is the object word itself, read as unsigned. Equal small ints therefore share an
// id: 1 has the word 3, so its id is 3.
ov_obj_t ov_obj_id(ov_obj_t o_in) { return ov_obj_new_int_from_uint((ov_uint_t)o_in); }

// ---- buffer and protocols ----
bool ov_get_buffer(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    // Only the read and write bits reach the slot; the raise bit is meant for this function. The
    // slot reports success with 0.
    if (OV_OBJ_TYPE_HAS_SLOT(type, buffer) && OV_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & 3) == 0) {
        return true;
    }
    if (flags & OV_BUFFER_RAISE_IF_UNSUPPORTED) {
        ov_raise_TypeError(OV_MSG("object with buffer protocol required"));
    }
    return false;
}

// The result can be ignored because, with the raise bit set, every failure raises.
void ov_get_buffer_raise(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    ov_get_buffer(obj, bufinfo, flags | OV_BUFFER_RAISE_IF_UNSUPPORTED);
}

const void *ov_proto_get(uint16_t name, ov_obj_t obj) {
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    if (!OV_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = OV_OBJ_TYPE_GET_SLOT(type, protocol);
    // A protocol record begins with its 16-bit name. Comparing it keeps a caller from using the
    // function table of a different protocol.
    return *(const uint16_t *)proto == name ? proto : nullptr;
}

const void *ov_proto_get_or_throw(uint16_t name, ov_obj_t obj) {
    const void *proto = ov_proto_get(name, obj);
    if (proto == nullptr) {
        ov_raise_TypeError_varg(OV_MSG("'%q' object does not support '%q'"), ov_obj_get_type_qstr(obj), (qstr)name);
    }
    return proto;
}

// ---- iterators ----
static ov_obj_t polymorph_iternext(ov_obj_t self_in) {
    // The step function is stored in the object, not in the type, so one type serves many kinds of
    // iterator. Each must begin with the fields of ov_obj_polymorph_iter_t.
    ov_obj_polymorph_iter_t *self = (ov_obj_polymorph_iter_t *)OV_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_polymorph_iter, OV_QSTR_iterator, OV_TF_ITER_NEXT, iternext, polymorph_iternext);

static ov_obj_t polymorph_iter_del(ov_obj_t self_in) {
    ov_obj_polymorph_iter_with_finaliser_t *self = (ov_obj_polymorph_iter_with_finaliser_t *)OV_OBJ_TO_PTR(self_in);
    // A null finaliser is allowed and means there is nothing to clean up.
    if (self->finaliser != nullptr) {
        self->finaliser(self_in);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(polymorph_iter_del_obj, polymorph_iter_del);

static const ov_rom_map_elem_t polymorph_iter_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&polymorph_iter_del_obj)},
};
static OV_DEFINE_CONST_DICT(polymorph_iter_locals_dict, polymorph_iter_locals_table);

// Can share polymorph_iternext because the larger struct starts with the same two fields; the
// locals add only __del__.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_polymorph_iter_with_finaliser, OV_QSTR_iterator, OV_TF_ITER_NEXT, iternext,
                         polymorph_iternext, locals_dict, &polymorph_iter_locals_dict);

// Iteration by length and subscript, built in the caller's four words.
typedef struct {
    // The first two fields must match ov_obj_polymorph_iter_t, since the shared iterator type
    // reads iternext through that struct.
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t obj;
    // Index of the next item to fetch, starting at 0.
    size_t cur;
} subscript_iter_t;
// Four words of 4 bytes fill the 16-byte room exactly, so another field would not fit.
static_assert(sizeof(subscript_iter_t) <= sizeof(ov_obj_iter_buf_t), "fits the iteration room");

// The length is asked again on each step, so growth or shrinking during the loop takes effect.
// Neither slot is tested for presence: the object's type must have both unary_op and subscr.
static ov_obj_t subscript_iternext(ov_obj_t self_in) {
    subscript_iter_t *self = (subscript_iter_t *)OV_OBJ_TO_PTR(self_in);
    const ov_obj_type_t *type = ov_obj_get_type(self->obj);
    ov_obj_t len = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_LEN, self->obj);
    if (len == OV_OBJ_NULL || self->cur >= (size_t)OV_OBJ_SMALL_INT_VALUE(len)) {
        return OV_OBJ_STOP_ITERATION;
    }
    // The sentinel as value asks subscr for a load. A null result would look like the end of
    // iteration to the caller.
    ov_obj_t item =
        OV_OBJ_TYPE_GET_SLOT(type, subscr)(self->obj, OV_OBJ_NEW_SMALL_INT((ov_int_t)self->cur), OV_OBJ_SENTINEL);
    // Advanced only after the load, so a load that raises leaves the position unchanged.
    self->cur++;
    return item;
}

// Allocates nothing: the iterator is written into iter_buf and the returned word points there. It
// is valid only as long as that storage lives and is not reused.
ov_obj_t ov_obj_generic_subscript_getiter(ov_obj_t obj, ov_obj_iter_buf_t *iter_buf) {
    subscript_iter_t *it = (subscript_iter_t *)iter_buf;
    it->base.type = &ov_type_polymorph_iter;
    it->iternext = subscript_iternext;
    it->obj = obj;
    it->cur = 0;
    return OV_OBJ_FROM_PTR(it);
}
