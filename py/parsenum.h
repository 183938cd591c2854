// Text to numbers, shared by the compiler and the int, float and complex constructors.
// With a lexer given, a malformed number becomes a SyntaxError at the lexer's current token line
// instead of a ValueError.
#pragma once

#include "py/obj.h"

struct _ov_lexer_t;

// An int object (small or big) from text in base 0 (automatic) or 2..36.
ov_obj_t ov_parse_num_integer(const char *str, size_t len, int base, struct _ov_lexer_t *lex);
// Consumes a "0x"/"0o"/"0b" prefix that agrees with *base; returns its length (0 or 2). With base 0
// and no prefix, *base becomes 10, or the internal base 1 (only zeros) for text with a leading 0.
size_t ov_parse_num_base(const char *str, size_t len, int *base);
// A float or complex object.
ov_obj_t ov_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              struct _ov_lexer_t *lex);
// Parses the digits, fraction and exponent of a float; returns where the number ends, or null
// for text ending in a bare exponent mark.
const char *ov_parse_float_internal(const char *str, size_t len, ov_float_t *result);
// x * 10^k in single precision, overflowing to infinity and underflowing through the subnormals.
ov_float_t ov_decimal_exp(ov_float_t x, int k);
