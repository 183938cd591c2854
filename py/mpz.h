// Arbitrary-precision integers in sign-magnitude form with 16-bit digits.
//
// Guarantees:
// - The magnitude is stored least significant digit first; the top digit in use is never zero
//   (len is trimmed after every operation), so len == 0 is exactly the value 0 and zero is
//   never negative.
// - A fixed_dig mpz works on a caller's buffer that is never reallocated or freed (used with two
//   stack digits for small-int operands); growing it past alloc is a programming error.
// - Results are sized exactly: no spare capacity is kept. Digits live on the collected heap.
// - Division uses 32-bit intermediates throughout: the one-digit quotient estimate is capped at
//   0xFFFF before the multiply-subtract, so no operand pattern can overflow it.
// - Multiplication runs the background tasks after every row so long products stay responsive.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xFFFFu)

typedef struct _mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
} mpz_t;

static_assert(sizeof(mpz_t) == 12, "mpz_t is three words");

// Digits needed for a machine int (used for fixed stack buffers).
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (4)

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, int32_t val);
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, int32_t val);
void mpz_deinit(mpz_t *z);

mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);
void mpz_need_dig(mpz_t *z, size_t need);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, int32_t val);
void mpz_set_from_ll(mpz_t *z, int64_t val, bool is_signed);
void mpz_set_from_float(mpz_t *z, float src);
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// The digits mpz_set_from_str asks of z for len characters in base (enough for the value and
// the parser's working room).
static inline size_t mpz_str_digits_bound(size_t len, unsigned int base) {
    size_t bits_per_char = base <= 2 ? 1 : 32 - (size_t)__builtin_clz(base - 1);
    return (len * bits_per_char + 15) / 16 + 3;
}
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
int mpz_cmp(const mpz_t *a, const mpz_t *b);
// Number of bits of the magnitude (0 for zero).
size_t mpz_bit_length(const mpz_t *z);
// Upper bound on the bits of the magnitude: 16 x len.
static inline size_t mpz_max_num_bits(const mpz_t *z) { return z->len * MPZ_DIG_SIZE; }

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// Floor division: quo rounds toward minus infinity, rem takes the divisor's sign.
// rhs must not be zero. quo and rem must be distinct from each other and from the operands.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);
// The floor quotient alone, the same as mpz_divmod_inpl's; a one-digit quotient of operands of the
// same sign is found without building the remainder.
void mpz_floor_div_inpl(mpz_t *dest_quo, const mpz_t *lhs, const mpz_t *rhs);

int32_t mpz_hash(const mpz_t *z);
bool mpz_as_int_checked(const mpz_t *z, int32_t *value);
float mpz_as_float(const mpz_t *z);
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// Writes the text into str (sized by ov_int_format_size); returns its length (no NUL written).
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char separator,
                       char *str);
