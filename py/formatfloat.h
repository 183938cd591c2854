// Float to text: the one formatter behind repr, str, "%" and format() of floats.
//
// Floats are single precision and an object word keeps 30 significant bits of them, so two
// floats count as the same value when they are equal with their two lowest bits cleared. The
// formatter computes the digits as an integer mantissa, lays them out, parses the text back and
// nudges the mantissa until the text is the one closest to the value that the digit budget
// allows (for the shortest round-trip form: the first text that reads back as the same value).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Precision asking for the shortest text that reads back as the same 30-bit value.
#define OV_FLOAT_PREC_ROUND_TRIP (99)

// Writes f to buf in the style fmt ("e", "E", "f", "F", "g" or "G"; the letter's case sets the
// case of "e", "inf" and "nan") with precision prec (negative: the default 6), after the sign
// character sign for non-negative values (0 for none). buf_size must be at least 19; the text
// always fits. Returns the number of characters written; a NUL follows them.
int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// Layout of an integer mantissa m (num_digits digits, zero-padded; cap = 10^num_digits) at pos:
// the point after digit dec (255: already written), trailing_zeros more zero digits, and the
// exponent e. max_exp_zeros is the "g" style's positional limit: exponents 1..max_exp_zeros-1
// are written positionally. fmt_flags: the style letter ('e', 'f' or 'g') in the low byte, and
// OV_FORMAT_UPPER. Returns the length of the whole text from buf; NUL-terminates.
#define OV_FORMAT_UPPER (0x100)
size_t ov_format_mantissa(uint32_t m, uint32_t cap, char *buf, char *pos, int num_digits, int max_exp_zeros,
                          int trailing_zeros, int dec, int e, unsigned fmt_flags);

// Whether a and b hold the same 30-bit value.
static inline bool ov_float_same_30(float a, float b) {
    uint32_t ua, ub;
    __builtin_memcpy(&ua, &a, 4);
    __builtin_memcpy(&ub, &b, 4);
    return (ua & ~3u) == (ub & ~3u);
}
