// The float type: construction, operators, hashing and printing.
#include "py/objfloat.h"

#include <math.h>
#include <string.h>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Works on single-precision values throughout. The binary slot first turns a reflected operation
// into its plain form by exchanging the operands; ov_obj_float_binary_op then sends comparisons
// with ints to an exact path and complex operands to the complex code, and converts what is left
// to float before it switches on the operator. A null result reports an unsupported operator or
// operand, while a zero divisor raises. The division cases test for zero themselves, since
// ov_obj_float_divmod and float_modulo do not.
constexpr ov_int_t HASH_INF = 314159;

bool is_reflected(ov_binary_op_t op) { return op >= OV_BINARY_OP_REVERSE_OR && op <= OV_BINARY_OP_REVERSE_POWER; }

[[noreturn]] void raise_division_by_zero() { ov_raise_msg(&ov_type_ZeroDivisionError, OV_MSG("division by zero")); }

// Python's remainder: the sign of the divisor; a zero keeps the divisor's sign too.
ov_float_t float_modulo(ov_float_t x, ov_float_t y) {
    // fmodf gives the dividend's sign, so a nonzero result of the wrong sign is moved by one
    // divisor: -7 % 3 gives -1 and then 2, and 7 % -3 gives 1 and then -2.
    ov_float_t r = fmodf(x, y);
    if (r == 0.0f) {
        return copysignf(0.0f, y);
    }
    if ((r < 0.0f) != (y < 0.0f)) {
        r += y;
    }
    return r;
}

ov_obj_t float_power(ov_float_t x, ov_float_t y, ov_obj_t rhs_in) {
    // An exponent of minus infinity is let through, and powf returns infinity for it.
    if (x == 0.0f && y < 0.0f && isfinite(y)) {
        raise_division_by_zero();
    }
    // A negative base with a fractional exponent has no real result, so the complex code takes
    // over. NaN must be excluded by name because it differs from its own floorf and would pass as
    // fractional.
    if (x < 0.0f && y != floorf(y) && !isnan(y)) {
        return ov_obj_complex_binary_op(OV_BINARY_OP_POWER, x, 0.0f, rhs_in);
    }
    return ov_obj_new_float(powf(x, y));
}

}  // namespace

ov_float_t ov_uint64_to_float(uint32_t lo, uint32_t hi) {
    // One rounding, from the exact 64-bit value.
    return (ov_float_t)(((uint64_t)hi << 32) | lo);
}

ov_int_t ov_float_hash(ov_float_t f) {
    if (isnan(f)) {
        return 0;
    }
    if (isinf(f)) {
        return f > 0.0f ? HASH_INF : -HASH_INF;
    }
    // Both bounds are strict, so the cast cannot overflow. 3.0 and 3.7 both hash to 3; sharing a
    // hash is allowed for unequal values. -2^31 itself takes the bit path below and still comes
    // out as -2^31.
    if (f > -2147483648.0f && f < 2147483648.0f) {
        return (ov_int_t)f;  // truncation toward zero, in range
    }
    // |f| >= 2^31 is integral: hash like the big int of the same value, whose hash is the low 32
    // bits of the magnitude with the sign applied.
    uint32_t bits;
    memcpy(&bits, &f, 4);
    // 150 is the exponent bias 127 plus 23 fraction bits, so the value is mant * 2^shift, and
    // shift is at least 8 here. 2^31 has exponent field 158, giving 0x800000 << 8 = 0x80000000.
    // From shift 32 on the low 32 bits are all zero, and shifting a 32-bit value that far would be
    // undefined.
    int shift = (int)((bits >> 23) & 0xFF) - 150;
    uint32_t mant = (bits & 0x7FFFFFu) | 0x800000u;
    uint32_t low = shift >= 32 ? 0u : mant << shift;
    if (f < 0.0f) {
        low = 0u - low;
    }
    return (ov_int_t)low;
}

void ov_obj_float_divmod(ov_float_t *x, ov_float_t *y) {
    ov_float_t a = *x, b = *y;
    // For -7 and 3, mod is -1 and div is (-7 + 1) / 3 = -2; the signs differ, so they become 2 and
    // -3, and -3 * 3 + 2 is -7 again.
    ov_float_t mod = fmodf(a, b);
    ov_float_t div = (a - mod) / b;
    if (mod == 0.0f) {
        mod = copysignf(0.0f, b);
    } else if ((mod < 0.0f) != (b < 0.0f)) {
        mod += b;
        div -= 1.0f;
    }
    ov_float_t floordiv;
    if (div == 0.0f) {
        // A zero quotient takes the sign of the true quotient, so -0.0 divided by 3.0 yields -0.0.
        floordiv = copysignf(0.0f, a / b);
    } else {
        floordiv = floorf(div);
        // div should be whole but may carry a rounding error. If it came out just under 3, floorf
        // would give 2, and the gap of nearly 1 shows that 3 was meant.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    }
    *x = floordiv;
    *y = mod;
}

// The order of a float and an int by their exact values: -1, 0 or 1, and 2 when f is NaN. The
// int's float conversion would round, and turn every int beyond the float range into inf.
static int float_int_order(ov_float_t f, ov_obj_t i) {
    if (isnan(f)) {
        return 2;
    }
    if (isinf(f)) {
        return f > 0.0f ? 1 : -1;
    }
    if (ov_obj_is_small_int(i) && OV_OBJ_SMALL_INT_VALUE(i) > -(1 << 24) && OV_OBJ_SMALL_INT_VALUE(i) < (1 << 24)) {
        ov_float_t v = (ov_float_t)OV_OBJ_SMALL_INT_VALUE(i);  // exact below 2**24
        return f < v ? -1 : f > v ? 1 : 0;
    }
    // Integral part against the int exactly; when they are equal the fraction decides.
    ov_float_t t = truncf(f);
    // Comparing as ints avoids rounding: 16777217 would become 16777216.0 as a float and look
    // equal to that value, whereas here 16777216 < 16777217 gives -1.
    ov_obj_t ti = ov_obj_new_int_from_float(t);
    if (ov_binary_op(OV_BINARY_OP_LESS, ti, i) == ov_const_true) {
        return -1;
    }
    if (ov_binary_op(OV_BINARY_OP_MORE, ti, i) == ov_const_true) {
        return 1;
    }
    return f > t ? 1 : f < t ? -1 : 0;
}

ov_obj_t ov_obj_float_int_compare(ov_binary_op_t op, ov_float_t lhs_val, ov_obj_t rhs_int) {
    int order = float_int_order(lhs_val, rhs_int);
    if (order == 2) {
        // NaN makes every comparison false, equality included.
        return ov_const_false;
    }
    switch (op) {
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(order < 0);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(order > 0);
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(order == 0);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(order <= 0);
        // Stands for MORE_EQUAL, so op must be one of the five comparisons.
        default: return ov_obj_new_bool(order >= 0);
    }
}

ov_obj_t ov_obj_float_binary_op(ov_binary_op_t op, ov_float_t lhs_val, ov_obj_t rhs_in) {
    // Must come before the conversion to float below, which could round the int. The range test
    // relies on the comparisons being the first operators in the enum.
    if (op <= OV_BINARY_OP_MORE_EQUAL && ov_obj_is_int(rhs_in)) {
        return ov_obj_float_int_compare(op, lhs_val, rhs_in);
    }
    if (ov_obj_is_exact_type(rhs_in, &ov_type_complex)) {
        return ov_obj_complex_binary_op(op, lhs_val, 0.0f, rhs_in);
    }
    ov_float_t rhs_val;
    if (!ov_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return OV_OBJ_NULL;
    }
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD: return ov_obj_new_float(lhs_val + rhs_val);
        case OV_BINARY_OP_SUBTRACT:
        case OV_BINARY_OP_INPLACE_SUBTRACT: return ov_obj_new_float(lhs_val - rhs_val);
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY: return ov_obj_new_float(lhs_val * rhs_val);
        case OV_BINARY_OP_TRUE_DIVIDE:
        case OV_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (rhs_val == 0.0f) {
                raise_division_by_zero();
            }
            return ov_obj_new_float(lhs_val / rhs_val);
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (rhs_val == 0.0f) {
                raise_division_by_zero();
            }
            ov_obj_float_divmod(&lhs_val, &rhs_val);
            // ov_obj_float_divmod writes the quotient over lhs_val and the remainder over rhs_val;
            // floor division keeps only the first.
            return ov_obj_new_float(lhs_val);
        case OV_BINARY_OP_MODULO:
        case OV_BINARY_OP_INPLACE_MODULO:
            if (rhs_val == 0.0f) {
                raise_division_by_zero();
            }
            return ov_obj_new_float(float_modulo(lhs_val, rhs_val));
        case OV_BINARY_OP_POWER:
        case OV_BINARY_OP_INPLACE_POWER: return float_power(lhs_val, rhs_val, rhs_in);
        case OV_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                raise_division_by_zero();
            }
            ov_obj_float_divmod(&lhs_val, &rhs_val);
            ov_obj_t pair[2] = {ov_obj_new_float(lhs_val), ov_obj_new_float(rhs_val)};
            return ov_obj_new_tuple(2, pair);
        }
        case OV_BINARY_OP_LESS: return ov_obj_new_bool(lhs_val < rhs_val);
        case OV_BINARY_OP_MORE: return ov_obj_new_bool(lhs_val > rhs_val);
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(lhs_val == rhs_val);
        case OV_BINARY_OP_LESS_EQUAL: return ov_obj_new_bool(lhs_val <= rhs_val);
        case OV_BINARY_OP_MORE_EQUAL: return ov_obj_new_bool(lhs_val >= rhs_val);
        default: return OV_OBJ_NULL;
    }
}

ov_obj_t ov_float_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ov_obj_new_float(0.0f);
    }
    ov_obj_t x = args[0];
    // Floats are immutable, so the same object can be returned. Strings and readable buffers are
    // parsed as decimal text, and whatever remains goes through numeric conversion.
    if (ov_obj_is_float(x)) {
        return x;
    }
    if (ov_obj_is_str(x)) {
        size_t len;
        const char *s = ov_obj_str_get_data(x, &len);
        return ov_parse_num_decimal(s, len, false, false, nullptr);
    }
    ov_buffer_info_t bufinfo;
    if (ov_get_buffer(x, &bufinfo, OV_BUFFER_READ)) {
        return ov_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    return ov_obj_new_float(ov_obj_get_float(x));
}

void ov_float_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_print_float(print, ov_obj_float_get(o), 'g', PRINT_FLAG_POINT, ' ', 0, OV_FLOAT_PREC_ROUND_TRIP);
}

ov_obj_t ov_float_unary_op(ov_unary_op_t op, ov_obj_t o_in) {
    ov_float_t val = ov_obj_float_get(o_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(val != 0.0f);
        case OV_UNARY_OP_HASH: return ov_float_hash_obj(val);
        case OV_UNARY_OP_POSITIVE: return o_in;
        case OV_UNARY_OP_NEGATIVE: return ov_obj_new_float(-val);
        // signbit also catches -0.0, which a test for val < 0 would miss, so abs(-0.0) gives 0.0.
        case OV_UNARY_OP_ABS: return signbit(val) ? ov_obj_new_float(-val) : o_in;
        default: return OV_OBJ_NULL;
    }
}

ov_obj_t ov_float_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    if (is_reflected(op)) {
        // rhs OP self: the other operand becomes the left one.
        ov_binary_op_t plain = (ov_binary_op_t)(op - 15);
        ov_float_t real, imag;
        if (ov_obj_is_exact_type(rhs_in, &ov_type_complex)) {
            ov_obj_complex_get(rhs_in, &real, &imag);
            return ov_obj_complex_binary_op(plain, real, imag, lhs_in);
        }
        if (!ov_obj_get_float_maybe(rhs_in, &real)) {
            return OV_OBJ_NULL;
        }
        return ov_obj_float_binary_op(plain, real, lhs_in);
    }
    return ov_obj_float_binary_op(op, ov_obj_float_get(lhs_in), rhs_in);
}

// NaN is not equal to itself, which is what the not-reflexive flag declares: identity alone does
// not prove two floats equal.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_float, OV_QSTR_float, OV_TF_EQ_NOT_REFLEXIVE | OV_TF_EQ_ANY_TYPE | OV_TF_JSON,
                         make_new, ov_float_make_new, print, ov_float_print, unary_op, ov_float_unary_op, binary_op,
                         ov_float_binary_op);
