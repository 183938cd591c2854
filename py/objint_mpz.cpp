// Heap integers: constructors, conversions and the operators for operands that are not both
// small ints (or whose small-int result overflowed). Small operands become two-digit mpz
// temporaries on the C stack; every result that fits 31 bits is demoted to a small int.
#include <math.h>
#include <string.h>

#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"

ov_obj_int_t *ov_obj_int_new_mpz(void) {
    ov_obj_int_t *o = ov_obj_malloc(ov_obj_int_t, &ov_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// Values of up to this many digits (two 16-byte blocks with the header) keep their digits in the
// object's own block: one allocation, and a block the collector does not scan (its one pointer
// is to itself; the type is static). Ints never change after they are built, so these digits
// are never regrown.
#define INT_INLINE_DIG (8)

static ov_obj_int_t *int_new_inline(size_t ndig) {
    if (ndig < MPZ_NUM_DIG_FOR_INT) {
        ndig = MPZ_NUM_DIG_FOR_INT;
    }
    ov_obj_int_t *o = (ov_obj_int_t *)m_malloc_without_collect(sizeof(ov_obj_int_t) + ndig * sizeof(mpz_dig_t));
    o->base.type = &ov_type_int;
    mpz_init_fixed_from_int(&o->mpz, (mpz_dig_t *)(o + 1), ndig, 0);
    return o;
}

// A new int object holding z's value (not demoted): z's heap digits adopted, or digits of a fixed
// buffer copied (into the object's own block when they fit it). z is spent.
static ov_obj_t int_object_of(mpz_t *z) {
    if (!z->fixed_dig) {
        ov_obj_int_t *o = ov_obj_int_new_mpz();
        o->mpz = *z;
        return OV_OBJ_FROM_PTR(o);
    }
    ov_obj_int_t *o = z->len <= INT_INLINE_DIG ? int_new_inline(z->len) : ov_obj_int_new_mpz();
    mpz_set(&o->mpz, z);
    return OV_OBJ_FROM_PTR(o);
}

// Where an operator builds its result: a few digits on the C stack, so results that turn out to
// fit a small int allocate nothing, or else digits on the heap that the result object adopts.
#define INT_RESULT_STACK_DIG (INT_INLINE_DIG + 2)  // a sum or difference of inline ints
typedef struct _int_result_t {
    mpz_t z;
    mpz_dig_t stack_dig[INT_RESULT_STACK_DIG];
} int_result_t;

// ndig bounds the digits the operation may need (the stack buffer's capacity check traps past it).
static mpz_t *int_result_begin(int_result_t *r, size_t ndig) {
    if (ndig <= INT_RESULT_STACK_DIG) {
        mpz_init_fixed_from_int(&r->z, r->stack_dig, INT_RESULT_STACK_DIG, 0);
    } else {
        mpz_init_zero(&r->z);
        mpz_need_dig(&r->z, ndig);
    }
    return &r->z;
}

ov_obj_t ov_obj_int_normalize(ov_obj_int_t *o) {
    int32_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && OV_SMALL_INT_FITS(v)) {
        return OV_OBJ_NEW_SMALL_INT(v);
    }
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t int_new_ll(int64_t value, bool is_signed) {
    ov_obj_int_t *o = int_new_inline(MPZ_NUM_DIG_FOR_LL);
    mpz_set_from_ll(&o->mpz, value, is_signed);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_int(ov_int_t value) {
    if (OV_SMALL_INT_FITS(value)) {
        return OV_OBJ_NEW_SMALL_INT(value);
    }
    return int_new_ll(value, true);
}

ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value) {
    if (value < (1u << 30)) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)value);
    }
    return int_new_ll(value, false);
}

ov_obj_t ov_obj_new_int_from_ll(long long val) { return int_new_ll(val, true); }

ov_obj_t ov_obj_new_int_from_ull(unsigned long long val) { return int_new_ll((int64_t)val, false); }

ov_obj_t ov_obj_new_int_from_float(ov_float_t val) {
    if (isnan(val)) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (isinf(val)) {
        ov_raise_OverflowError_varg(OV_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    ov_float_t t = truncf(val);
    if (t >= -1073741824.0f && t < 1073741824.0f) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)t);
    }
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_float(&z, val);
    return int_object_of(&z);
}

ov_obj_t ov_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    // Short texts are parsed on the C stack.
    int_result_t r;
    mpz_t *z = int_result_begin(&r, mpz_str_digits_bound(len, base));
    size_t n = mpz_set_from_str(z, *str, len, neg, base);
    *str += n;
    return int_object_of(z);
}

ov_obj_t ov_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_bytes(&z, big_endian, len, buf);
    return int_object_of(&z);
}

void ov_obj_int_to_bytes_impl(ov_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    const ov_obj_int_t *self = (const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in);
    memset(buf, 0, len);
    mpz_as_bytes(&self->mpz, big_endian, self->mpz.neg, len, buf);
}

int ov_obj_int_sign(ov_obj_t self_in) {
    if (ov_obj_is_small_int(self_in)) {
        ov_int_t v = OV_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz;
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

ov_float_t ov_obj_int_as_float_impl(ov_obj_t self_in) {
    if (ov_obj_is_small_int(self_in)) {
        return (ov_float_t)OV_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_float(&((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz);
}

ov_int_t ov_obj_int_get_truncated(ov_obj_t self_in) {
    if (ov_obj_is_small_int(self_in)) {
        return OV_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_hash(&((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz);
}

ov_int_t ov_obj_int_get_checked(ov_obj_t self_in) {
    if (ov_obj_is_small_int(self_in)) {
        return OV_OBJ_SMALL_INT_VALUE(self_in);
    }
    int32_t v;
    if (mpz_as_int_checked(&((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz, &v)) {
        return v;
    }
    ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("overflow converting long int to machine word"));
}

// ---- operators ----

ov_obj_t ov_obj_int_binary_op_extra_cases(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    if (ov_obj_is_bool(rhs_in)) {
        return ov_binary_op(op, lhs_in, OV_OBJ_NEW_SMALL_INT(rhs_in == ov_const_true));
    }
    if (op == OV_BINARY_OP_MULTIPLY) {
        if (ov_obj_is_str_or_bytes(rhs_in) || ov_obj_is_type(rhs_in, &ov_type_tuple) ||
            ov_obj_is_type(rhs_in, &ov_type_list)) {
            // Sequence repetition written with the count first.
            return ov_binary_op(op, rhs_in, lhs_in);
        }
    }
    return OV_OBJ_NULL;
}

// Gives the mpz of an int operand, using the caller's two-digit buffer for a small int.
static const mpz_t *int_operand(ov_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (ov_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, OV_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return &((const ov_obj_int_t *)OV_OBJ_TO_PTR(o))->mpz;
}

// The value of a result or temporary mpz as an int: a small int when it fits (heap digits are
// freed at once), else a new int object (int_object_of).
static ov_obj_t int_from_temp(mpz_t *z) {
    int32_t v;
    if (mpz_as_int_checked(z, &v) && OV_SMALL_INT_FITS(v)) {
        mpz_deinit(z);
        return OV_OBJ_NEW_SMALL_INT(v);
    }
    return int_object_of(z);
}

static ov_obj_t int_result_end(int_result_t *r) { return int_from_temp(&r->z); }

static size_t max_len(const mpz_t *a, const mpz_t *b) { return a->len > b->len ? a->len : b->len; }

// Operands below 2^48 in magnitude (three digits) are added, subtracted, multiplied (when the
// product stays below 2^48) and compared in 64-bit arithmetic, with no digits built at all.
#define INT_NARROW_DIG (3)

static int64_t mpz_narrow_value(const mpz_t *z) {
    uint64_t u = 0;
    for (size_t i = z->len; i-- > 0;) {
        u = (u << MPZ_DIG_SIZE) | z->dig[i];
    }
    return z->neg ? -(int64_t)u : (int64_t)u;
}

static ov_obj_t int_from_int64(int64_t v) {
    if (v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)v);
    }
    return ov_obj_new_int_from_ll(v);
}

// Null when the operator is not one of those.
static ov_obj_t int_binary_op_narrow(ov_binary_op_t op, const mpz_t *zl, const mpz_t *zr) {
    int64_t a = mpz_narrow_value(zl), b = mpz_narrow_value(zr);
    switch (op) {
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(a == b);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL: return ov_obj_new_bool(a >= b);
        case OV_BINARY_OP_ADD: return int_from_int64(a + b);
        case OV_BINARY_OP_SUBTRACT: return int_from_int64(a - b);
        case OV_BINARY_OP_MULTIPLY:
            if (zl->len + zr->len <= INT_NARROW_DIG) {
                return int_from_int64(a * b);
            }
            return OV_OBJ_NULL;
        default: return OV_OBJ_NULL;
    }
}

// Floor division and remainder, each built on the C stack when small (nothing allocated for a
// result that fits a small int); a floor division builds no remainder at all.
static ov_obj_t int_divmod(ov_binary_op_t op, const mpz_t *zl, const mpz_t *zr) {
    if (mpz_is_zero(zr)) {
        ov_raise_ZeroDivisionError();
    }
    // Quotient digits: at most len(lhs) - len(rhs) + 1 (all of lhs for a one-digit divisor), plus
    // one for the rounding toward minus infinity.
    size_t qdig = zl->len < zr->len ? 1 : zr->len <= 1 ? zl->len : zl->len - zr->len + 1;
    int_result_t quo;
    if (op == OV_BINARY_OP_FLOOR_DIVIDE) {
        mpz_floor_div_inpl(int_result_begin(&quo, qdig + 1), zl, zr);
        return int_result_end(&quo);
    }
    // The remainder is worked in place from a copy of the dividend with a spare digit, and may
    // take the divisor's magnitude plus one.
    int_result_t rem;
    mpz_divmod_inpl(int_result_begin(&quo, qdig + 1), int_result_begin(&rem, max_len(zl, zr) + 1), zl, zr);
    if (op == OV_BINARY_OP_MODULO) {
        mpz_deinit(&quo.z);
        return int_result_end(&rem);
    }
    ov_obj_t pair[2] = {int_result_end(&quo), int_result_end(&rem)};
    return ov_obj_new_tuple(2, pair);
}

ov_obj_t ov_obj_int_unary_op(ov_unary_op_t op, ov_obj_t o_in) {
    ov_obj_int_t *o = (ov_obj_int_t *)OV_OBJ_TO_PTR(o_in);
    int_result_t res;
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(!mpz_is_zero(&o->mpz));
        case OV_UNARY_OP_HASH:
            // Low 32 bits with the sign applied; the top bit is dropped to make a small int.
            return OV_OBJ_NEW_SMALL_INT(mpz_hash(&o->mpz));
        case OV_UNARY_OP_POSITIVE:
        case OV_UNARY_OP_INT_MAYBE: return o_in;
        case OV_UNARY_OP_NEGATIVE:
            mpz_neg_inpl(int_result_begin(&res, o->mpz.len), &o->mpz);
            return int_result_end(&res);
        case OV_UNARY_OP_INVERT:
            mpz_not_inpl(int_result_begin(&res, o->mpz.len + 1), &o->mpz);
            return int_result_end(&res);
        case OV_UNARY_OP_ABS:
            if (!mpz_is_neg(&o->mpz)) {
                return o_in;
            }
            mpz_abs_inpl(int_result_begin(&res, o->mpz.len), &o->mpz);
            return int_result_end(&res);
        default: return OV_OBJ_NULL;
    }
}

ov_obj_t ov_obj_int_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    rhs_in = ov_obj_int_self(rhs_in);  // an instance of a Python subclass of int: its value
    if (op >= OV_BINARY_OP_REVERSE_OR && op <= OV_BINARY_OP_REVERSE_POWER) {
        // A reflected try reaches an int only when the other side gave no answer; between two
        // ints it is the plain operator with the operands swapped back.
        if (!ov_obj_is_int(rhs_in)) {
            return OV_OBJ_NULL;
        }
        ov_obj_t t = lhs_in;
        lhs_in = rhs_in;
        rhs_in = t;
        op = (ov_binary_op_t)(op - (OV_BINARY_OP_REVERSE_OR - OV_BINARY_OP_OR));
    }
    mpz_t z_lhs, z_rhs;
    mpz_dig_t d_lhs[MPZ_NUM_DIG_FOR_INT], d_rhs[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *zl = int_operand(lhs_in, &z_lhs, d_lhs);
    const mpz_t *zr;
    if (ov_obj_is_int(rhs_in)) {
        zr = int_operand(rhs_in, &z_rhs, d_rhs);
    } else if (ov_obj_is_float(rhs_in)) {
        if (op <= OV_BINARY_OP_MORE_EQUAL) {
            // Compared by exact values, from the float's side: < and > swap, == stays.
            static const uint8_t swapped[] = {OV_BINARY_OP_MORE, OV_BINARY_OP_LESS, OV_BINARY_OP_EQUAL,
                                              OV_BINARY_OP_MORE_EQUAL, OV_BINARY_OP_LESS_EQUAL};
            return ov_obj_float_int_compare((ov_binary_op_t)swapped[op], ov_obj_float_get(rhs_in), lhs_in);
        }
        return ov_obj_float_binary_op(op, mpz_as_float(zl), rhs_in);
    } else if (ov_obj_is_type(rhs_in, &ov_type_complex)) {
        return ov_obj_complex_binary_op(op, mpz_as_float(zl), 0.0f, rhs_in);
    } else {
        return ov_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = (ov_binary_op_t)(op + (OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR));
    }

    if (zl->len <= INT_NARROW_DIG && zr->len <= INT_NARROW_DIG) {
        ov_obj_t r = int_binary_op_narrow(op, zl, zr);
        if (r != OV_OBJ_NULL) {
            return r;
        }
    }

    int_result_t res;
    switch (op) {
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(mpz_cmp(zl, zr) < 0);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(mpz_cmp(zl, zr) > 0);
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(mpz_cmp(zl, zr) == 0);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(mpz_cmp(zl, zr) <= 0);
        case OV_BINARY_OP_MORE_EQUAL: return ov_obj_new_bool(mpz_cmp(zl, zr) >= 0);
        case OV_BINARY_OP_TRUE_DIVIDE: {
            if (mpz_is_zero(zr)) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(mpz_as_float(zl) / mpz_as_float(zr));
        }
        case OV_BINARY_OP_ADD: mpz_add_inpl(int_result_begin(&res, max_len(zl, zr) + 1), zl, zr); break;
        case OV_BINARY_OP_SUBTRACT: mpz_sub_inpl(int_result_begin(&res, max_len(zl, zr) + 1), zl, zr); break;
        case OV_BINARY_OP_MULTIPLY: mpz_mul_inpl(int_result_begin(&res, zl->len + zr->len), zl, zr); break;
        case OV_BINARY_OP_AND: mpz_and_inpl(int_result_begin(&res, max_len(zl, zr) + 1), zl, zr); break;
        case OV_BINARY_OP_OR: mpz_or_inpl(int_result_begin(&res, max_len(zl, zr) + 1), zl, zr); break;
        case OV_BINARY_OP_XOR: mpz_xor_inpl(int_result_begin(&res, max_len(zl, zr) + 1), zl, zr); break;
        case OV_BINARY_OP_LSHIFT:
        case OV_BINARY_OP_RSHIFT: {
            ov_int_t n = ov_obj_int_get_checked(rhs_in);
            if (n < 0) {
                ov_raise_ValueError(OV_ERROR_TEXT("negative shift count"));
            }
            if (op == OV_BINARY_OP_LSHIFT) {
                size_t whole = (size_t)n / MPZ_DIG_SIZE;
                if (whole >= (1u << 29)) {
                    m_malloc_fail((size_t)n / 8);
                }
                mpz_shl_inpl(int_result_begin(&res, zl->len == 0 ? 0 : zl->len + whole + 1), zl, (size_t)n);
            } else {
                mpz_shr_inpl(int_result_begin(&res, zl->len + 1), zl, (size_t)n);
            }
            break;
        }
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_MODULO:
        case OV_BINARY_OP_DIVMOD: return int_divmod(op, zl, zr);
        case OV_BINARY_OP_POWER: {
            if (mpz_is_neg(zr)) {
                return ov_obj_float_binary_op(op, mpz_as_float(zl), ov_obj_new_float(mpz_as_float(zr)));
            }
            // The size of a power is not known up front: it grows in a temporary.
            mpz_t p;
            mpz_init_zero(&p);
            mpz_pow_inpl(&p, zl, zr);
            return int_from_temp(&p);
        }
        default: return OV_OBJ_NULL;
    }
    return int_result_end(&res);
}
