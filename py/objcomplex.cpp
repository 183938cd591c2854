// The complex type: a heap pair of single-precision floats.
#include <math.h>

#include "py/argcheck.h"
#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Implements complex arithmetic on pairs of floats. Operators enter through complex_binary_op,
// which uses is_reflected to spot swapped operands, restores their order and hands over to
// ov_obj_complex_binary_op. That function converts the right operand, computes the two parts, with
// helpers for division and power, and allocates a new object for an arithmetic result. An operand
// that cannot be converted gives a null result instead of an exception.
bool is_reflected(ov_binary_op_t op) { return op >= OV_BINARY_OP_REVERSE_OR && op <= OV_BINARY_OP_REVERSE_POWER; }

// Computes (a + bj) / (c + dj). A divisor with one zero part is divided by directly, without
// squaring: c = 1e30 squared would overflow a single-precision float.
void complex_divide(ov_float_t a, ov_float_t b, ov_float_t c, ov_float_t d, ov_float_t *re, ov_float_t *im) {
    if (d == 0.0f) {
        if (c == 0.0f) {
            ov_raise_msg(&ov_type_ZeroDivisionError, OV_MSG("complex divide by zero"));
        }
        *re = a / c;
        *im = b / c;
    } else if (c == 0.0f) {
        *re = b / d;
        *im = -a / d;
    } else {
        // Multiplying both sides by c - dj makes the denominator real. For (1+2j) / (3+4j), den is
        // 25 and the result is 11/25 and 2/25, or 0.44+0.08j.
        ov_float_t den = c * c + d * d;
        *re = (a * c + b * d) / den;
        *im = (b * c - a * d) / den;
    }
}

void complex_power(ov_float_t a, ov_float_t b, ov_float_t p, ov_float_t q, ov_float_t *re, ov_float_t *im) {
    // A zero base has no finite logarithm, so it must not reach the polar code below. Zero to the
    // zero is 1, a positive real exponent gives 0, and the rest raise.
    if (a == 0.0f && b == 0.0f) {
        if (p == 0.0f && q == 0.0f) {
            *re = 1.0f;
            *im = 0.0f;
        } else if (q == 0.0f && p > 0.0f) {
            *re = 0.0f;
            *im = 0.0f;
        } else {
            ov_raise_msg(&ov_type_ZeroDivisionError, OV_MSG("0.0 to a complex power"));
        }
        return;
    }
    // Writes the base as e to the (log_r + theta j) and multiplies that exponent by p + qj. For 1j
    // ** 2, log_r is 0 and theta is pi/2, so magnitude is 1 and angle is pi, giving about -1.
    ov_float_t log_r = logf(sqrtf(a * a + b * b));
    ov_float_t theta = atan2f(b, a);
    ov_float_t magnitude = expf(p * log_r - q * theta);
    ov_float_t angle = q * log_r + p * theta;
    *re = magnitude * cosf(angle);
    *im = magnitude * sinf(angle);
}

ov_obj_t complex_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ov_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        ov_obj_t x = args[0];
        if (ov_obj_is_str(x)) {
            size_t len;
            const char *s = ov_obj_str_get_data(x, &len);
            return ov_parse_num_decimal(s, len, true, true, nullptr);
        }
        // An existing complex can be shared instead of copied, since its parts cannot be stored to
        // from Python.
        if (ov_obj_is_exact_type(x, &ov_type_complex)) {
            return x;
        }
        ov_float_t re, im;
        ov_obj_get_complex(x, &re, &im);
        return ov_obj_new_complex(re, im);
    }
    // a + b * 1j
    ov_float_t ar, ai, br, bi;
    ov_obj_get_complex(args[0], &ar, &ai);
    ov_obj_get_complex(args[1], &br, &bi);
    // As j * j is -1, the imaginary part of the second argument is subtracted from the real part:
    // complex(1, 2j) gives -1+0j.
    return ov_obj_new_complex(ar - bi, ai + br);
}

void complex_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    ov_float_t re, im;
    ov_obj_complex_get(o_in, &re, &im);
    // Negative zero also compares equal to 0.0, so it too is printed as the imaginary part alone.
    if (re == 0.0f) {
        ov_print_float(print, im, 'g', 0, ' ', 0, OV_FLOAT_PREC_ROUND_TRIP);
        ov_print_str(print, "j");
        return;
    }
    ov_print_str(print, "(");
    ov_print_float(print, re, 'g', 0, ' ', 0, OV_FLOAT_PREC_ROUND_TRIP);
    // The forced plus sign doubles as the separator between the parts, as in (1+2j).
    ov_print_float(print, im, 'g', PRINT_FLAG_PLUS, ' ', 0, OV_FLOAT_PREC_ROUND_TRIP);
    ov_print_str(print, "j)");
}

ov_obj_t complex_unary_op(ov_unary_op_t op, ov_obj_t o_in) {
    ov_float_t re, im;
    ov_obj_complex_get(o_in, &re, &im);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(re != 0.0f || im != 0.0f);
        case OV_UNARY_OP_HASH: return OV_OBJ_NEW_SMALL_INT(ov_float_hash(re) ^ ov_float_hash(im));
        case OV_UNARY_OP_POSITIVE: return o_in;
        case OV_UNARY_OP_NEGATIVE: return ov_obj_new_complex(-re, -im);
        case OV_UNARY_OP_ABS: return ov_obj_new_float(sqrtf(re * re + im * im));
        default: return OV_OBJ_NULL;
    }
}

ov_obj_t complex_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    ov_float_t re, im;
    if (is_reflected(op)) {
        // In a reflected call the complex object is lhs_in and the true left operand is rhs_in.
        // For 2.0 - z, 2.0 is converted here and z is passed on as the right side.
        if (!ov_obj_get_complex_maybe(rhs_in, &re, &im)) {
            return OV_OBJ_NULL;
        }
        // Subtracting 15 turns a reflected code into its plain one, so both groups of operators
        // must keep the same order and distance in the enum.
        return ov_obj_complex_binary_op((ov_binary_op_t)(op - 15), re, im, lhs_in);
    }
    ov_obj_complex_get(lhs_in, &re, &im);
    return ov_obj_complex_binary_op(op, re, im, rhs_in);
}

void complex_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // load only: stores and deletes are refused by the generic attribute code
    }
    ov_float_t re, im;
    ov_obj_complex_get(self_in, &re, &im);
    if (attr == OV_QSTR_real) {
        dest[0] = ov_obj_new_float(re);
    } else if (attr == OV_QSTR_imag) {
        dest[0] = ov_obj_new_float(im);
    }
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(ov_type_complex, OV_QSTR_complex, OV_TF_EQ_NOT_REFLEXIVE | OV_TF_EQ_ANY_TYPE, make_new,
                         complex_make_new, print, complex_print, unary_op, complex_unary_op, binary_op,
                         complex_binary_op, attr, complex_attr);

ov_obj_t ov_obj_new_complex(ov_float_t real, ov_float_t imag) {
    ov_obj_complex_t *o = ov_obj_malloc(ov_obj_complex_t, &ov_type_complex);
    o->real = real;
    o->imag = imag;
    return OV_OBJ_FROM_PTR(o);
}

void ov_obj_complex_get(ov_obj_t self_in, ov_float_t *real, ov_float_t *imag) {
    const ov_obj_complex_t *o = (const ov_obj_complex_t *)OV_OBJ_TO_PTR(self_in);
    *real = o->real;
    *imag = o->imag;
}

ov_obj_t ov_obj_complex_binary_op(ov_binary_op_t op, ov_float_t lhs_real, ov_float_t lhs_imag, ov_obj_t rhs_in) {
    ov_float_t rhs_real, rhs_imag;
    // Conversion comes before the switch, so an unsuitable operand gives null for every operator,
    // equality included.
    if (!ov_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return OV_OBJ_NULL;
    }
    ov_float_t re, im;
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD:
            re = lhs_real + rhs_real;
            im = lhs_imag + rhs_imag;
            break;
        case OV_BINARY_OP_SUBTRACT:
        case OV_BINARY_OP_INPLACE_SUBTRACT:
            re = lhs_real - rhs_real;
            im = lhs_imag - rhs_imag;
            break;
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY:
            // For (1+2j) * (3+4j) this gives 3 - 8 = -5 and 4 + 6 = 10.
            re = lhs_real * rhs_real - lhs_imag * rhs_imag;
            im = lhs_real * rhs_imag + lhs_imag * rhs_real;
            break;
        case OV_BINARY_OP_TRUE_DIVIDE:
        case OV_BINARY_OP_INPLACE_TRUE_DIVIDE: complex_divide(lhs_real, lhs_imag, rhs_real, rhs_imag, &re, &im); break;
        case OV_BINARY_OP_FLOOR_DIVIDE:
        // There is no break: this relies on the raise not returning, or control would run on into
        // the power case.
        case OV_BINARY_OP_INPLACE_FLOOR_DIVIDE: ov_raise_TypeError(OV_MSG("can't truncate-divide a complex number"));
        case OV_BINARY_OP_POWER:
        case OV_BINARY_OP_INPLACE_POWER: complex_power(lhs_real, lhs_imag, rhs_real, rhs_imag, &re, &im); break;
        // Returns directly because the result is a bool. A NaN part makes a value unequal even to
        // itself, which matches the not-reflexive flag on the type.
        case OV_BINARY_OP_EQUAL: return ov_obj_new_bool(lhs_real == rhs_real && lhs_imag == rhs_imag);
        default: return OV_OBJ_NULL;
    }
    return ov_obj_new_complex(re, im);
}
