// Interpreter set-up for a run, the name scopes, unary and binary operator dispatch and sequence
// unpacking.
//
// Operators on two small ints never call a type slot and allocate only when the result leaves the
// small-int range; every such result is built by a checked constructor (ov_obj_new_int and
// friends), so no computation can produce a word outside -2^30 .. 2^30-1 tagged as a small int.
// Shifts work on unsigned values, so no shift of a negative value is left to the compiler.
#include "py/runtime_api.h"
#include "py/speedcache.h"

#include "py/objint.h"
#include "py/objtype.h"
#include "py/ovstate.h"

#include "py/builtin.h"

// ---- special-method names by operator ----
#define OPNAME(q) ((uint8_t)(q))
// OPNAME casts to uint8_t, so an interned-string number of 256 or more would silently lose its
// high bits and name a different string. A name added to the tables below should be covered here
// too.
static_assert(OV_QSTR___rpow__ < 256 && OV_QSTR___pos__ < 256 && OV_QSTR___contains__ < 256 &&
                  OV_QSTR___complex__ < 256 && OV_QSTR___matmul__ < 256 && OV_QSTR___lt__ < 256,
              "operator method names must have 8-bit interned-string numbers");

// Indexed directly by operator value, so the order has to follow the operator enum. A 0 entry
// marks an operator without a method name.
const uint8_t ov_unary_op_method_name[OV_UNARY_OP_NUM_RUNTIME] = {
    OPNAME(OV_QSTR___pos__),  OPNAME(OV_QSTR___neg__),   OPNAME(OV_QSTR___invert__),  0,
    OPNAME(OV_QSTR___bool__), OPNAME(OV_QSTR___len__),   OPNAME(OV_QSTR___hash__),    OPNAME(OV_QSTR___abs__),
    OPNAME(OV_QSTR___int__),  OPNAME(OV_QSTR___float__), OPNAME(OV_QSTR___complex__), 0,
};

// Also indexed by operator value. The blocks must stay parallel, because the code moves between
// them by a fixed offset: in-place add sits at 14, 13 further is plain add at 27, and 15 further
// is the reflected form at 42. Divmod has no reflected entry.
const uint8_t ov_binary_op_method_name[OV_BINARY_OP_IS_NOT + 1] = {
    OPNAME(OV_QSTR___lt__),
    OPNAME(OV_QSTR___gt__),
    OPNAME(OV_QSTR___eq__),
    OPNAME(OV_QSTR___le__),
    OPNAME(OV_QSTR___ge__),
    OPNAME(OV_QSTR___ne__),
    0,
    0,
    0,  // IN, IS, EXCEPTION_MATCH
    0,
    0,
    0,
    0,
    0,  // in-place OR .. RSHIFT
    OPNAME(OV_QSTR___iadd__),
    OPNAME(OV_QSTR___isub__),
    0,
    0,
    0,
    0,
    0,
    0,  // in-place MULTIPLY .. POWER
    OPNAME(OV_QSTR___or__),
    OPNAME(OV_QSTR___xor__),
    OPNAME(OV_QSTR___and__),
    OPNAME(OV_QSTR___lshift__),
    OPNAME(OV_QSTR___rshift__),
    OPNAME(OV_QSTR___add__),
    OPNAME(OV_QSTR___sub__),
    OPNAME(OV_QSTR___mul__),
    OPNAME(OV_QSTR___matmul__),
    OPNAME(OV_QSTR___floordiv__),
    OPNAME(OV_QSTR___truediv__),
    OPNAME(OV_QSTR___mod__),
    OPNAME(OV_QSTR___pow__),
    OPNAME(OV_QSTR___divmod__),
    OPNAME(OV_QSTR___contains__),
    OPNAME(OV_QSTR___ror__),
    OPNAME(OV_QSTR___rxor__),
    OPNAME(OV_QSTR___rand__),
    OPNAME(OV_QSTR___rlshift__),
    OPNAME(OV_QSTR___rrshift__),
    OPNAME(OV_QSTR___radd__),
    OPNAME(OV_QSTR___rsub__),
    OPNAME(OV_QSTR___rmul__),
    OPNAME(OV_QSTR___rmatmul__),
    OPNAME(OV_QSTR___rfloordiv__),
    OPNAME(OV_QSTR___rtruediv__),
    OPNAME(OV_QSTR___rmod__),
    OPNAME(OV_QSTR___rpow__),
    0,
    0,  // NOT_IN, IS_NOT
};
// The array length comes from the enum, so this fails when an operator is added or removed there,
// a prompt to revise the table by hand.
static_assert(OV_ARRAY_SIZE(ov_binary_op_method_name) == 52, "one name per binary operator");

// ---- set-up ----
static void list_init(ov_obj_list_t *list, size_t alloc) {
    list->base.type = &ov_type_list;
    list->alloc = alloc;
    list->len = 0;
    list->items = alloc ? m_new0(ov_obj_t, alloc) : nullptr;
}

// Rebuilds the run's state in place. The main dict has to be initialised before it becomes the
// current scope, and each embedded list before anything is appended to it or points at it.
void ov_init(void) {
    qstr_reset();
    ov_map_class_marks_reset();
    ov_exceptions_init();  // pending exception cleared, ov_kbd_exception and ov_reload_exception made
    OV_STATE_VM(ov_optimise_value) = 0;
    OV_STATE_THREAD(warnings_action) = WARNINGS_DEFAULT;
    ov_obj_dict_init(&OV_STATE_VM(ov_loaded_modules_dict), 3);

    ov_obj_dict_t *main = &OV_STATE_VM(dict_main);
    ov_obj_dict_init(main, 1);
    ov_obj_dict_store(OV_OBJ_FROM_PTR(main), OV_OBJ_NEW_QSTR(OV_QSTR___name__), OV_OBJ_NEW_QSTR(OV_QSTR___main__));
    // Globals and locals are the same dict at module level. ov_load_name relies on that identity
    // to skip a second lookup, and a name stored there becomes a global.
    ov_globals_set(main);
    ov_locals_set(main);

    // With no override dict, ov_load_global and ov_load_build_class go straight to the built-in
    // definitions.
    OV_STATE_VM(ov_module_builtins_override_dict) = nullptr;
    list_init(&OV_STATE_VM(ov_sys_path_obj), 1);
    ov_obj_list_append(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj)), OV_OBJ_NEW_QSTR(OV_QSTR_));
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj));
    list_init(&OV_STATE_VM(ov_sys_argv_obj), 0);
    // Drops the value of the last StopIteration, so none from an earlier run can be read in this
    // one.
    ov_stop_iteration_arg_set(OV_OBJ_NULL);
}

void ov_deinit(void) {}

// ---- names ----
static inline ov_map_elem_t *dict_lookup(ov_obj_dict_t *dict, qstr qst) {
    return ov_map_lookup_name(&dict->map, OV_OBJ_NEW_QSTR(qst));
}

// Searches the globals, then the override dict if there is one, then the builtins module. The
// order lets a global hide a builtin and lets an override replace one without touching the
// builtins table. A name found nowhere raises NameError, so elem is non-null at the return.
ov_obj_t ov_load_global(qstr qst) {
    ov_map_elem_t *elem = dict_lookup(ov_globals_get(), qst);
    if (elem == nullptr) {
        ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
        if (override != nullptr) {
            elem = dict_lookup(override, qst);
        }
        if (elem == nullptr) {
            elem = dict_lookup(ov_module_builtins.globals, qst);
        }
        if (elem == nullptr) {
            ov_raise_msg_varg(&ov_type_NameError, OV_MSG("name '%q' isn't defined"), qst);
        }
    }
    return elem->value;
}

// Looks in the locals first, then continues as for a global. When both scopes are the same dict
// the first lookup is skipped, since ov_load_global would repeat it.
ov_obj_t ov_load_name(qstr qst) {
    ov_obj_dict_t *locals = ov_locals_get();
    if (locals != ov_globals_get()) {
        ov_map_elem_t *elem = dict_lookup(locals, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ov_load_global(qst);
}

// Writes to the current locals only. Inside a class body, for example, that leaves a global of the
// same name unchanged.
void ov_store_name(qstr qst, ov_obj_t obj) {
    ov_obj_dict_store(OV_OBJ_FROM_PTR(ov_locals_get()), OV_OBJ_NEW_QSTR(qst), obj);
}

void ov_delete_name(qstr qst) { ov_obj_dict_delete(OV_OBJ_FROM_PTR(ov_locals_get()), OV_OBJ_NEW_QSTR(qst)); }

void ov_store_global(qstr qst, ov_obj_t obj) {
    ov_obj_dict_store(OV_OBJ_FROM_PTR(ov_globals_get()), OV_OBJ_NEW_QSTR(qst), obj);
}

void ov_delete_global(qstr qst) { ov_obj_dict_delete(OV_OBJ_FROM_PTR(ov_globals_get()), OV_OBJ_NEW_QSTR(qst)); }

// Checks only the override dict by name; otherwise the built-in function object is returned
// directly, without a lookup in the builtins module.
ov_obj_t ov_load_build_class(void) {
    ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
    if (override != nullptr) {
        ov_map_elem_t *elem = dict_lookup(override, OV_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return OV_OBJ_FROM_PTR(&ov_builtin___build_class___obj);
}

// ---- unary operators ----
[[noreturn]] static void raise_unsupported_unary(ov_unary_op_t op, ov_obj_t arg) {
    ov_raise_TypeError_varg(OV_MSG("unsupported type for %q: '%s'"), ov_unary_op_name(op), ov_obj_get_type_str(arg));
}

// Serves both str and bytes objects, which are read through the same layout. A stored hash of 0 is
// taken as not computed; the hash is then worked out from the data and not written back, because
// the object may be constant.
static ov_obj_t str_hash(ov_obj_t arg) {
    const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(arg);
    size_t h = s->hash;
    if (h == 0) {
        h = qstr_compute_hash(s->data, s->len);
    }
    return OV_OBJ_NEW_SMALL_INT((ov_int_t)h);
}

// Tries the cheap cases first: truth negation, small ints, then string hashes. Everything else
// goes to the type's slot, where a null result means that the type declines the operator and the
// defaults at the end decide.
ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg) {
    // Handled before any dispatch, because "not" is defined purely by truth value and has no
    // method of its own to call.
    if (op == OV_UNARY_OP_NOT) {
        return ov_obj_new_bool(!ov_obj_is_true(arg));
    }
    if (ov_obj_is_small_int(arg)) {
        ov_int_t v = OV_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case OV_UNARY_OP_POSITIVE:
            case OV_UNARY_OP_HASH:
            case OV_UNARY_OP_INT_MAYBE: return arg;
            case OV_UNARY_OP_BOOL: return ov_obj_new_bool(v != 0);
            case OV_UNARY_OP_INVERT: return OV_OBJ_NEW_SMALL_INT(~v);  // ~v stays in range for every small v
            case OV_UNARY_OP_NEGATIVE: return ov_obj_new_int(-v);      // -(-2^30) leaves the range: a big int
            case OV_UNARY_OP_ABS: return v >= 0 ? arg : ov_obj_new_int(-v);
            default: break;  // the int type answers the rest (or refuses)
        }
    } else if (op == OV_UNARY_OP_HASH) {
        // A str can be an interned number or a heap object. Both paths must give equal text the
        // same hash, or a dict keyed by one form would miss the other.
        if (ov_obj_is_qstr(arg)) {
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)qstr_hash(OV_OBJ_QSTR_VALUE(arg)));
        }
        if (ov_obj_is_exact_type(arg, &ov_type_str) || ov_obj_is_exact_type(arg, &ov_type_bytes)) {
            return str_hash(arg);
        }
    }
    const ov_obj_type_t *type = ov_obj_get_type(arg);
    // A type that has the slot but returns null for a hash ends in the TypeError below, which is
    // how it can be unhashable. Only a type without the slot is hashed by its address.
    if (OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        ov_obj_t result = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != OV_OBJ_NULL) {
            return result;
        }
    } else if (op == OV_UNARY_OP_HASH) {
        // The address as a small int (its top bit dropped).
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)(arg >> 1));
    }
    // Defaults for a type that gave no answer: an object is true, and the three MAYBE conversions
    // return null so that the caller can tell that there is no conversion. The remaining operators
    // raise TypeError.
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_const_true;
        case OV_UNARY_OP_INT_MAYBE:
        case OV_UNARY_OP_FLOAT_MAYBE:
        case OV_UNARY_OP_COMPLEX_MAYBE: return OV_OBJ_NULL;
        default: raise_unsupported_unary(op, arg);
    }
}

// ---- binary operators ----
static inline bool fits_32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// a << b for 0 <= b; null when the result leaves the small-int range.
static inline ov_obj_t small_int_lshift(ov_int_t a, ov_int_t b) {
    // Zero is settled before the width test, so 0 << 1000 is 0 and isn't reported as too wide.
    if (a == 0) {
        return OV_OBJ_NEW_SMALL_INT(0);
    }
    // Any non-zero value shifted by 32 or more is outside the small-int range. Leaving here also
    // keeps the count valid for the 64-bit shift below.
    if (b >= 32) {
        return OV_OBJ_NULL;
    }
    int64_t r = (int64_t)((uint64_t)(int64_t)a << b);  // |a| < 2^30 and b < 32: exact in 63 bits
    // For example, 3 << 28 is 805306368 and fits below 2^30, while 3 << 29 is 1610612736 and
    // returns null.
    if (!OV_SMALL_INT_FITS(r)) {
        return OV_OBJ_NULL;
    }
    return OV_OBJ_NEW_SMALL_INT((ov_int_t)r);
}

// Arithmetic shift right without shifting a negative value: ~(~a >> b) rounds toward -inf.
static inline ov_int_t small_int_rshift(ov_int_t a, ov_int_t b) {
    // A count of 32 or more would be undefined for a 32-bit word. Capping at 31 loses nothing,
    // since a small int has by then shrunk to 0 or -1.
    if (b > 30) {
        b = 31;
    }
    if (a >= 0) {
        return (ov_int_t)((ov_uint_t)a >> b);
    }
    // For -5 >> 1: ~(-5) is 4, 4 >> 1 is 2, and ~2 is -3, the floor of -2.5.
    return (ov_int_t) ~((ov_uint_t)~a >> b);
}

// a ** b for b > 0; null when an intermediate product leaves 32 bits.
static ov_obj_t small_int_power(ov_int_t a, ov_int_t b) {
    int64_t ans = 1;
    int64_t x = a;
    ov_uint_t e = (ov_uint_t)b;
    for (;;) {
        if (e & 1) {
            ans *= x;
            if (!fits_32(ans)) {
                return OV_OBJ_NULL;
            }
        }
        e >>= 1;
        // Stops before squaring x once more. For 50000 ** 1 the unneeded square, 2500000000, would
        // leave 32 bits and turn a good result into null.
        if (e == 0) {
            break;
        }
        x *= x;
        if (!fits_32(x)) {
            return OV_OBJ_NULL;
        }
    }
    // ans fits 32 bits but perhaps not a small int, as with 2 ** 30, so the checked constructor is
    // needed.
    return ov_obj_new_int((ov_int_t)ans);
}

// The name table ends at IS_NOT, so a larger operator value must not be used as an index.
[[noreturn]] static void raise_unsupported_binary(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_raise_TypeError_varg(OV_MSG("unsupported types for %q: '%q', '%q'"),
                            op <= OV_BINARY_OP_IS_NOT ? ov_binary_op_name(op) : (qstr)OV_QSTR_,
                            ov_obj_get_type_qstr(lhs), ov_obj_get_type_qstr(rhs));
}

[[noreturn]] static void raise_negative_shift(void) { ov_raise_ValueError(OV_MSG("negative shift count")); }

// Expects rhs to be an exception type or a tuple, which ov_binary_op has checked. A tuple is
// scanned from the left and the first match ends the scan, so a wrong entry raises TypeError only
// when it is reached. An empty tuple matches nothing.
static ov_obj_t exception_match(ov_obj_t lhs, ov_obj_t rhs) {
    if (ov_obj_is_exception_type(rhs)) {
        return ov_obj_new_bool(ov_obj_exception_match(lhs, rhs));
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(rhs, &n, &items);
    for (size_t i = 0; i < n; i++) {
        if (!ov_obj_is_exception_type(items[i])) {
            raise_unsupported_binary(OV_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
        }
        if (ov_obj_exception_match(lhs, items[i])) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

// Both operands small ints. Returns null to continue with the general dispatch (lhs promoted to a
// big int in *lhs_out) or raises; *unsupported is set for operators small ints don't have.
static ov_obj_t small_int_binary_op(ov_binary_op_t op, ov_int_t a, ov_int_t b, ov_obj_t *lhs_out, bool *unsupported) {
    // Ints are immutable, so an in-place operator is the plain one. Only this local op changes;
    // the caller keeps the original for the dispatch or the error message.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = (ov_binary_op_t)(op + (OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL: return ov_obj_new_bool(a >= b);
        // Both operands are sign-extended from 31 bits, so the top bits of a bitwise result agree
        // as well and no range check is needed.
        case OV_BINARY_OP_OR: return OV_OBJ_NEW_SMALL_INT(a | b);
        case OV_BINARY_OP_XOR: return OV_OBJ_NEW_SMALL_INT(a ^ b);
        case OV_BINARY_OP_AND: return OV_OBJ_NEW_SMALL_INT(a & b);
        case OV_BINARY_OP_LSHIFT: {
            if (b < 0) {
                raise_negative_shift();
            }
            ov_obj_t r = small_int_lshift(a, b);
            // Null means too wide for a small int. The left operand is then made a big int, so
            // that the dispatch reaches the int type's slot, which repeats the shift at full
            // width.
            if (r != OV_OBJ_NULL) {
                return r;
            }
            *lhs_out = ov_obj_new_int_from_ll(a);
            return OV_OBJ_NULL;
        }
        case OV_BINARY_OP_RSHIFT:
            if (b < 0) {
                raise_negative_shift();
            }
            return OV_OBJ_NEW_SMALL_INT(small_int_rshift(a, b));
        case OV_BINARY_OP_ADD: return ov_obj_new_int(a + b);  // 31-bit operands: no 32-bit overflow
        case OV_BINARY_OP_SUBTRACT: return ov_obj_new_int(a - b);
        case OV_BINARY_OP_MULTIPLY: {
            // The product is at most 2^60 in size, so 64 bits hold it exactly. 40000 * 40000 =
            // 1600000000 takes the 32-bit constructor, which makes a big int when needed; 70000 *
            // 70000 = 4900000000 takes the 64-bit one.
            int64_t p = (int64_t)a * (int64_t)b;
            return fits_32(p) ? ov_obj_new_int((ov_int_t)p) : ov_obj_new_int_from_ll(p);
        }
        case OV_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            // Only -2^30 // -1 = 2^30 leaves the small-int range, which is why the quotient uses
            // the checked constructor. A remainder is smaller in size than b and fits directly.
            return ov_obj_new_int(ov_small_int_floor_divide(a, b));
        case OV_BINARY_OP_MODULO:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            return OV_OBJ_NEW_SMALL_INT(ov_small_int_modulo(a, b));
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float((ov_float_t)a / (ov_float_t)b);
        case OV_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, as in 2 ** -1 = 0.5, so the work passes to the
            // float type's slot.
            if (b < 0) {
                // The float power: continue with a float left operand.
                *lhs_out = ov_obj_new_float((ov_float_t)a);
                return OV_OBJ_NULL;
            }
            if (b == 0) {
                return OV_OBJ_NEW_SMALL_INT(1);
            }
            ov_obj_t r = small_int_power(a, b);
            if (r != OV_OBJ_NULL) {
                return r;
            }
            *lhs_out = ov_obj_new_int_from_ll(a);
            return OV_OBJ_NULL;
        }
        case OV_BINARY_OP_DIVMOD: {
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            ov_obj_t items[2] = {ov_obj_new_int(ov_small_int_floor_divide(a, b)),
                                 OV_OBJ_NEW_SMALL_INT(ov_small_int_modulo(a, b))};
            return ov_obj_new_tuple(2, items);
        }
        // Reached for matrix multiply and for containment, for example: "3 in 5" arrives as
        // CONTAINS and makes the caller raise TypeError.
        default: *unsupported = true; return OV_OBJ_NULL;
    }
}

// The fallback for a container whose slot doesn't answer CONTAINS. It stops at the first equal
// item, so an endless iterator without a match never returns. iter_buf must stay alive for the
// whole loop, as the iterator may be built inside it.
static ov_obj_t contains_by_iteration(ov_obj_t container, ov_obj_t value) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(container, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        if (ov_obj_equal(item, value)) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

// Null covers both a type without the slot and a slot that declines the operator, so callers can
// go on to the next form either way.
static inline ov_obj_t call_binary_slot(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_type_t *type = ov_obj_get_type(lhs);
    if (OV_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return OV_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
    }
    return OV_OBJ_NULL;
}

// The general dispatch: lhs's slot, then in-place to plain, then plain to reflected through rhs.
static ov_obj_t binary_op_dispatch(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_t result = call_binary_slot(op, lhs, rhs);
    if (result != OV_OBJ_NULL) {
        return result;
    }
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        // op itself is overwritten, so the reflected step and the error message below work with
        // the plain operator.
        op = (ov_binary_op_t)(op + (OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR));
        result = call_binary_slot(op, lhs, rhs);
        if (result != OV_OBJ_NULL) {
            return result;
        }
    }
    // The operands change places here: for a + b, b's type is asked for __radd__ with a as its
    // argument. Comparisons, divmod and containment lie outside this range and are not reflected.
    if (op >= OV_BINARY_OP_OR && op <= OV_BINARY_OP_POWER) {
        ov_binary_op_t reflected = (ov_binary_op_t)(op + (OV_BINARY_OP_REVERSE_OR - OV_BINARY_OP_OR));
        result = call_binary_slot(reflected, rhs, lhs);
        if (result != OV_OBJ_NULL) {
            return result;
        }
    } else if (op == OV_BINARY_OP_CONTAINS) {
        return contains_by_iteration(lhs, rhs);
    }
    raise_unsupported_binary(op, lhs, rhs);
}

// Settles what needs no type slot, such as identity, then prepares the operands: IN is turned
// round, and a small int on the left is computed directly or promoted to match the right side.
// What is left goes to binary_op_dispatch.
ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    switch (op) {
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_NOT_EQUAL: return ov_obj_equal_not_equal(op, lhs, rhs);
        // Compares the object words. Equal small ints are therefore identical, while two
        // separately allocated objects with equal values are not.
        case OV_BINARY_OP_IS: return ov_obj_new_bool(lhs == rhs);
        case OV_BINARY_OP_IS_NOT: return ov_obj_new_bool(lhs != rhs);
        case OV_BINARY_OP_EXCEPTION_MATCH:
            if (ov_obj_is_exception_type(rhs) || ov_obj_is_exact_type(rhs, &ov_type_tuple)) {
                return exception_match(lhs, rhs);
            }
            // Any other right operand continues to the general dispatch, which raises TypeError
            // unless a slot accepts the operator.
            break;
        case OV_BINARY_OP_IN: {
            // "x in c" is a question to the container, so c becomes the left operand and its
            // type's slot is asked first.
            ov_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
            op = OV_BINARY_OP_CONTAINS;
            break;
        }
        case OV_BINARY_OP_NOT_IN: return ov_obj_new_bool(ov_binary_op(OV_BINARY_OP_IN, lhs, rhs) == ov_const_false);
        default: break;
    }

    if (ov_obj_is_small_int(lhs)) {
        if (ov_obj_is_small_int(rhs)) {
            bool unsupported = false;
            ov_obj_t promoted = OV_OBJ_NULL;
            ov_obj_t result = small_int_binary_op(op, OV_OBJ_SMALL_INT_VALUE(lhs), OV_OBJ_SMALL_INT_VALUE(rhs),
                                                  &promoted, &unsupported);
            if (result != OV_OBJ_NULL) {
                return result;
            }
            if (unsupported) {
                raise_unsupported_binary(op, lhs, rhs);
            }
            // A null result without the unsupported flag means that the helper has set promoted to
            // a big int or float with the same value.
            lhs = promoted;
        } else if (ov_obj_is_float(rhs) && op > OV_BINARY_OP_MORE_EQUAL) {
            // (comparisons go to the int type, which compares exact values)
            lhs = ov_obj_new_float((ov_float_t)OV_OBJ_SMALL_INT_VALUE(lhs));
        } else if (ov_obj_is_exact_type(rhs, &ov_type_complex)) {
            lhs = ov_obj_new_complex((ov_float_t)OV_OBJ_SMALL_INT_VALUE(lhs), 0);
        }
    }
    return binary_op_dispatch(op, lhs, rhs);
}

// ---- unpacking ----
[[noreturn]] static void raise_need_more(size_t got) {
    ov_raise_ValueError_varg(OV_MSG("need more than %d values to unpack"), (int)got);
}

[[noreturn]] static void raise_too_many(size_t expected) {
    ov_raise_ValueError_varg(OV_MSG("too many values to unpack (expected %d)"), (int)expected);
}

// Accepts exact types only; a subclass may define its own iteration and must go through the
// iterator. The returned pointer refers to the sequence's own storage, so it holds only until that
// list is resized.
static bool get_tuple_or_list(ov_obj_t seq, size_t *len, ov_obj_t **items) {
    if (ov_obj_is_exact_type(seq, &ov_type_tuple)) {
        ov_obj_tuple_get(seq, len, items);
        return true;
    }
    if (ov_obj_is_exact_type(seq, &ov_type_list)) {
        ov_obj_list_get(seq, len, items);
        return true;
    }
    return false;
}

// Fills items in reverse, because the first target is taken from the top of the stack: a, b, c =
// 1, 2, 3 stores 3, 2, 1. The tuple and list path checks the length before it writes; the iterator
// path may have stored some items when it raises.
void ov_unpack_sequence(ov_obj_t seq, size_t num, ov_obj_t *items) {
    size_t len;
    ov_obj_t *seq_items;
    if (get_tuple_or_list(seq, &len, &seq_items)) {
        if (len < num) {
            raise_need_more(len);
        }
        if (len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        ov_obj_t item = ov_iternext(iter);
        if (item == OV_OBJ_STOP_ITERATION) {
            raise_need_more(i);
        }
        items[num - 1 - i] = item;
    }
    // One extra step proves that the iterator is exhausted. An endless one therefore fails after
    // num + 1 values instead of looping.
    if (ov_iternext(iter) != OV_OBJ_STOP_ITERATION) {
        raise_too_many(num);
    }
}

// num packs the targets before the star in its low byte and those after it in the next byte; items
// needs room for both plus the starred list. For a, *b, c over 1 to 5, num is 257 and items
// becomes 5, [2, 3, 4], 1.
void ov_unpack_ex(ov_obj_t seq, size_t num, ov_obj_t *items) {
    size_t num_left = num & 0xFF;
    size_t num_right = (num >> 8) & 0xFF;
    size_t len;
    ov_obj_t *seq_items;
    if (get_tuple_or_list(seq, &len, &seq_items)) {
        if (len < num_left + num_right) {
            raise_need_more(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        // The starred target gets a new list even when seq is a tuple, and an empty one when the
        // length equals the number of plain targets.
        items[num_right] = ov_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + num_left - i] = seq_items[i];
        }
        return;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        ov_obj_t item = ov_iternext(iter);
        if (item == OV_OBJ_STOP_ITERATION) {
            raise_need_more(i);  // never leave a target unset
        }
        items[num_right + num_left - i] = item;
    }
    // An iterator can't tell how many values remain, so all of them are collected first and the
    // right-hand targets are taken off the end afterwards. An endless iterator never gets past
    // this loop.
    ov_obj_t rest = ov_obj_new_list(0, nullptr);
    items[num_right] = rest;  // keep it reachable while the iterator runs user code
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        ov_obj_list_append(rest, item);
    }
    ov_obj_t *rest_items;
    ov_obj_list_get(rest, &len, &rest_items);
    if (len < num_right) {
        raise_need_more(num_left + len);  // every value obtained, as for a tuple or list
    }
    for (size_t i = 0; i < num_right; i++) {
        items[i] = rest_items[len - 1 - i];
    }
    // Shortened only after the tail has been copied out. With 1 to 5 and one target on each side,
    // rest holds 2, 3, 4, 5; the 5 goes to items[0] and the length becomes 3.
    ov_obj_list_set_len(rest, len - num_right);
    items[num_right] = rest;
}
