// Number parsing: integers in any base, decimal floats, infinity, NaN and complex literals.
#include "py/parsenum.h"

#include <math.h>
#include <string.h>

#include "py/lexer.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Raises exc, as a SyntaxError at the lexer's current token when parsing source text.
OV_NORETURN static void raise_exc(ov_obj_t exc, ov_lexer_t *lex) {
    // The type is overwritten inside the finished object, so the message survives; with a null
    // lexer the exception leaves as the ValueError its callers built.
    if (lex != nullptr) {
        ((ov_obj_base_t *)OV_OBJ_TO_PTR(exc))->type = &ov_type_SyntaxError;
        ov_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, OV_QSTR_NULL);
    }
    nlr_raise(exc);
}

static const char *skip_space(const char *str, const char *top) {
    // Where char is signed, the cast keeps bytes above 0x7F from reaching the test as negative
    // values.
    while (str < top && unichar_isspace((unsigned char)*str)) {
        str++;
    }
    return str;
}

// Returns how many prefix characters to skip and settles *base when it is 0. A prefix of another
// base is left in place: with base 16, "0b1" skips nothing and reads as hex digits, 177.
size_t ov_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int prefix_base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefix_base != 0 && (*base == 0 || *base == prefix_base)) {
            *base = prefix_base;
            return 2;
        }
    }
    // Base 1 makes 0 the only acceptable digit in the caller's loop, so "010" stops at the 1 and
    // fails there as trailing text.
    if (*base == 0) {
        // A leading zero in automatic base allows only more zeros ("00"), never "010".
        *base = (len >= 2 && str[0] == '0') ? 1 : 10;
    }
    return 0;
}

// Value of a digit character in bases up to 36, or 36 for anything else.
static unsigned digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    // 36 is below no permitted base, so such a character ends the digit loop.
    return 36;
}

// Reads optional space, sign, prefix, digits and space in that order, and raises if anything is
// left over. The value is built up without its sign, which is applied at the end.
ov_obj_t ov_parse_num_integer(const char *str_in, size_t len, int base, ov_lexer_t *lex) {
    const char *str = str_in;
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d-%d"), OV_QSTR_base, 2, 36);
    }
    str = skip_space(str, top);
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        str++;
    }
    str += ov_parse_num_base(str, (size_t)(top - str), &base);

    const char *digits_start = str;
    bool have_digit = false;
    ov_obj_t ret = OV_OBJ_NULL;
    ov_int_t int_val = 0;
    for (; str < top; str++) {
        unsigned char c = (unsigned char)*str;
        // An underscore does not set have_digit, so "_" or "0x_" still ends in the error.
        if (c == '_') {
            continue;
        }
        unsigned dig = digit_value(c);
        if (dig >= (unsigned)base) {
            break;
        }
        have_digit = true;
        // Testing before multiplying keeps int_val from overflowing. If the limit were 127, base
        // 10 and digit 8 would give (127 - 8) / 10 = 11: 11 may grow to 118, while 12 would reach
        // 128 and switches to the big integer.
        if (int_val > (OV_SMALL_INT_MAX - (ov_int_t)dig) / base) {
            // Leaves the small-int range: parse the digits again as a big integer.
            const char *s = digits_start;
            // The sign is passed in here because the negation below is only for small results. The
            // scan then resumes from s, so the trailing-text check covers both routes.
            ret = ov_obj_new_int_from_str_len(&s, (size_t)(top - digits_start), neg, (unsigned)base);
            str = s;
            break;
        }
        int_val = int_val * base + (ov_int_t)dig;
    }
    if (ret == OV_OBJ_NULL) {
        ret = OV_OBJ_NEW_SMALL_INT(neg ? -int_val : int_val);
    }
    str = skip_space(str, top);
    // Catches "", "+" and "0x" through have_digit, and "12a" in base 10 through the leftover text.
    // The internal base 1 is reported as 0, the base that was asked for.
    if (!have_digit || str != top) {
        ov_obj_t exc = ov_obj_new_exception_msg_varg(
            &ov_type_ValueError, OV_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base);
        raise_exc(exc, lex);
    }
    return ret;
}

// ---- floats ----

// Above this the mantissa takes no more digits: 429496727 * 10 + 9 still fits 32 bits.
#define MANTISSA_FULL (429496727u)
// Exponent digits accumulate up to here and saturate beyond.
#define EXPONENT_SATURATE (107374180)

ov_float_t ov_decimal_exp(ov_float_t x, int k) {
    // Zero must leave early: with a huge k the power of 5 becomes infinity, and 0 times infinity
    // is NaN.
    if (k == 0 || x == 0.0f) {
        return x;
    }
    // x * 2^k with the exponent range handled properly (overflow to infinity, gradual underflow),
    // then the power of 5; exact powers of 5 up to 5^10 keep small negative exponents precise.
    x = scalbnf(x, k);
    // 5^10 = 9765625 fits the 24-bit float mantissa exactly, 5^11 does not. For 15 and k = -1: 15
    // * 2^-1 = 7.5, then 7.5 / 5 = 1.5.
    if (k > 0 || k < -10) {
        return x * powf(5.0f, (ov_float_t)k);
    }
    ov_float_t p = 1.0f;
    for (int i = 0; i < -k; i++) {
        p *= 5.0f;
    }
    return x / p;
}

// Collects mantissa * 10^k and returns the position after the number, str itself if there was no
// digit, or null, with *result unset, if the text ends at the exponent mark or its sign.
const char *ov_parse_float_internal(const char *str, size_t len, ov_float_t *result) {
    enum { PARSE_INT, PARSE_FRAC, PARSE_EXP } state = PARSE_INT;
    const char *start = str;
    const char *top = str + len;
    bool have_digit = false;
    uint32_t mantissa = 0;
    int exp_adj = 0;
    int exp_val = 0;
    bool exp_neg = false;
    uint32_t int_zeros = 0;
    uint32_t frac_zeros = 0;
    for (; str < top; str++) {
        unsigned char c = (unsigned char)*str;
        if (c == '_') {
            continue;
        }
        if (state != PARSE_EXP && c >= '0' && c <= '9') {
            unsigned dig = c - '0';
            have_digit = true;
            // Zeros are held back until a nonzero digit follows, so trailing ones use no mantissa
            // space: "1000" ends as mantissa 1 with int_zeros 3.
            if (dig == 0) {
                if (state == PARSE_INT) {
                    int_zeros++;
                } else {
                    frac_zeros++;
                }
                continue;
            }
            // Integer zeros go in before fraction zeros, matching their order in the text. "10.05"
            // takes the mantissa through 1, 10, 100 to 1005 with exp_adj -2.
            for (; int_zeros > 0; int_zeros--) {
                if (mantissa <= MANTISSA_FULL) {
                    mantissa *= 10;
                } else {
                    exp_adj++;
                }
            }
            for (; frac_zeros > 0; frac_zeros--) {
                if (mantissa <= MANTISSA_FULL) {
                    mantissa *= 10;
                    exp_adj--;
                }
            }
            // Once the mantissa is full, a dropped integer digit still raises the exponent, while
            // a dropped fraction digit changes nothing: "12345678912" becomes 1234567891 with
            // exp_adj 1.
            if (mantissa <= MANTISSA_FULL) {
                mantissa = mantissa * 10 + dig;
                if (state == PARSE_FRAC) {
                    exp_adj--;
                }
            } else if (state == PARSE_INT) {
                exp_adj++;
            }
        } else if (state == PARSE_INT && c == '.') {
            state = PARSE_FRAC;
        } else if (state != PARSE_EXP && have_digit && (c | 0x20) == 'e') {
            state = PARSE_EXP;
            if (str + 1 < top && (str[1] == '+' || str[1] == '-')) {
                exp_neg = str[1] == '-';
                str++;
            }
            if (str + 1 >= top) {
                return nullptr;  // a bare exponent mark
            }
        } else if (state == PARSE_EXP && c >= '0' && c <= '9') {
            // The largest result, 107374180 * 10 + 9, still fits an int; further digits are
            // consumed without effect.
            if (exp_val <= EXPONENT_SATURATE) {
                exp_val = exp_val * 10 + (int)(c - '0');
            }
        } else {
            break;
        }
    }
    if (!have_digit) {
        // "." or "e5" alone is no number: nothing consumed, so the caller reports it.
        *result = 0.0f;
        return start;
    }
    // Pending integer zeros still scale the value; pending fraction zeros do not.
    int64_t k = (int64_t)int_zeros + exp_adj + (exp_neg ? -(int64_t)exp_val : (int64_t)exp_val);
    // Clamping makes the narrowing to int harmless; both limits lie far outside the float range,
    // so the result is still infinity or zero.
    if (k > 100000) {
        k = 100000;
    } else if (k < -100000) {
        k = -100000;
    }
    *result = ov_decimal_exp((ov_float_t)mantissa, (int)k);
    return str;
}

static ov_float_t float_negate(ov_float_t f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    // Flipping the sign bit also works for zero and NaN: "-0" gives -0.0.
    bits ^= 0x80000000u;
    memcpy(&f, &bits, sizeof(bits));
    return f;
}

static bool starts_with_nocase(const char *str, const char *top, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(top - str) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        // Only the text is folded to lower case, so word must be given in lower case.
        if ((str[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

// Makes up to two passes, one per part. With force_complex, "1+2j" stores 1 in dec_real and
// returns complex(1, 2) on the second pass. Every break leads to the exception at the end.
ov_obj_t ov_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ov_lexer_t *lex) {
    const char *top = str + len;
    ov_float_t dec_real = 0.0f;
    bool have_real = false;
    for (int part = 0; part < 2; part++) {
        str = skip_space(str, top);
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            str++;
        }
        const char *start = str;
        ov_float_t dec_val;
        if (starts_with_nocase(str, top, "inf")) {
            dec_val = INFINITY;
            str += starts_with_nocase(str, top, "infinity") ? 8 : 3;
        } else if (starts_with_nocase(str, top, "nan")) {
            uint32_t nan_bits = 0x7FC00000u;
            memcpy(&dec_val, &nan_bits, sizeof(dec_val));
            str += 3;
        } else {
            str = ov_parse_float_internal(str, (size_t)(top - str), &dec_val);
            if (str == nullptr) {
                break;
            }
        }
        bool imag = false;
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            // Nothing was consumed before the j, so a bare "j" or "-j" counts as one imaginary
            // unit.
            if (str == start) {
                dec_val = 1.0f;
            }
            imag = true;
            str++;
        }
        if (str == start) {
            break;
        }
        if (neg) {
            dec_val = float_negate(dec_val);
        }
        str = skip_space(str, top);
        if (str == top) {
            if (imag) {
                return ov_obj_new_complex(dec_real, dec_val);
            }
            if (have_real) {
                break;  // a second part must be imaginary
            }
            if (force_complex) {
                return ov_obj_new_complex(dec_val, 0.0f);
            }
            return ov_obj_new_float(dec_val);
        }
        // Text remains, which is allowed only after a real first part under force_complex; "2j+1"
        // is refused.
        if (!force_complex || part != 0 || imag) {
            break;
        }
        dec_real = dec_val;
        have_real = true;
    }
    ov_obj_t exc = ov_obj_new_exception_msg(&ov_type_ValueError, OV_ERROR_TEXT("invalid syntax for number"));
    raise_exc(exc, lex);
}
