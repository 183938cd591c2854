// Big-integer arithmetic on 16-bit digits. The mpn_ helpers work on bare magnitudes
// (digit arrays, least significant first) and return the trimmed length of their result.
//
// The digits are 16 bits, but the long loops step through them two at a time as 32-bit words
// (a pair of little-endian 16-bit digits is the little-endian 32-bit word of the same value),
// with 64-bit intermediates: half the iterations and one 32x32->64 multiply per pair. A word may
// start at any digit, so the loads and stores go through memcpy (one unaligned access on both
// the host and the Cortex-M33).
#include "py/mpz.h"

#include <string.h>

#include "py/misc.h"
#include "py/services.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit pairs are read as 32-bit words");

#define DIG_BASE (0x10000u)

// ---- magnitudes ----

static inline uint32_t ld32(const mpz_dig_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline void st32(mpz_dig_t *p, uint32_t v) { memcpy(p, &v, sizeof(v)); }

static size_t mpn_trim(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        len--;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// The word loops below are written so that 32-bit compilers keep their state in registers: the
// carries of additions come from unsigned compares, products use one 32x32->64 multiply.

// dest[0..n) = a + (b or its complement) + carry (carry 0 or 1); returns the carry out.
// dest may alias a or b.
// x + y + *carry; the carry (0 or 1) is updated.
static inline uint32_t add_word(uint32_t x, uint32_t y, uint32_t *carry) {
    uint32_t s = x + *carry;
    uint32_t c = s < x;
    s += y;
    *carry = c + (s < y);
    return s;
}

// x - y - *borrow; the borrow (0 or 1) is updated.
static inline uint32_t sub_word(uint32_t x, uint32_t y, uint32_t *borrow) {
    uint32_t d = x - *borrow;
    uint32_t c = x < *borrow;
    *borrow = c + (d < y);
    return d - y;
}

// dest[0..n) = a + b + carry (carry 0 or 1); returns the carry out. dest may alias a or b.
__attribute__((noinline)) static uint32_t mpn_add_n(mpz_dig_t *dest, const mpz_dig_t *a, const mpz_dig_t *b, size_t n,
                                                    uint32_t carry) {
    for (const mpz_dig_t *end = a + (n & ~(size_t)3); a != end; a += 4, b += 4, dest += 4) {
        uint32_t s0 = add_word(ld32(a), ld32(b), &carry);
        uint32_t s1 = add_word(ld32(a + 2), ld32(b + 2), &carry);
        st32(dest, s0);
        st32(dest + 2, s1);
    }
    if ((n & 2) != 0) {
        st32(dest, add_word(ld32(a), ld32(b), &carry));
        a += 2;
        b += 2;
        dest += 2;
    }
    if ((n & 1) != 0) {
        uint32_t s = (uint32_t)*a + *b + carry;
        *dest = (mpz_dig_t)s;
        carry = s >> MPZ_DIG_SIZE;
    }
    return carry;
}

// dest[0..n) = a - b - borrow (borrow 0 or 1); returns the borrow out. dest may alias a or b.
__attribute__((noinline)) static uint32_t mpn_sub_n(mpz_dig_t *dest, const mpz_dig_t *a, const mpz_dig_t *b, size_t n,
                                                    uint32_t borrow) {
    for (const mpz_dig_t *end = a + (n & ~(size_t)3); a != end; a += 4, b += 4, dest += 4) {
        uint32_t d0 = sub_word(ld32(a), ld32(b), &borrow);
        uint32_t d1 = sub_word(ld32(a + 2), ld32(b + 2), &borrow);
        st32(dest, d0);
        st32(dest + 2, d1);
    }
    if ((n & 2) != 0) {
        st32(dest, sub_word(ld32(a), ld32(b), &borrow));
        a += 2;
        b += 2;
        dest += 2;
    }
    if ((n & 1) != 0) {
        uint32_t d = (uint32_t)*a - *b - borrow;
        *dest = (mpz_dig_t)d;
        borrow = (d >> MPZ_DIG_SIZE) & 1;
    }
    return borrow;
}

// dest = a + b with alen >= blen; dest has room for alen + 1 digits (may alias a).
static size_t mpn_add(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    uint32_t carry = mpn_add_n(dest, a, b, blen, 0);
    size_t i = blen;
    for (; carry != 0 && i < alen; i++) {
        uint32_t s = (uint32_t)a[i] + 1;
        dest[i] = (mpz_dig_t)s;
        carry = s >> MPZ_DIG_SIZE;
    }
    if (dest != a && i < alen) {
        memcpy(dest + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    if (carry != 0) {
        dest[alen++] = 1;
    }
    return alen;
}

// dest = a - b with |a| >= |b|; dest has room for alen digits (may alias a).
static size_t mpn_sub(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    uint32_t borrow = mpn_sub_n(dest, a, b, blen, 0);
    size_t i = blen;
    for (; borrow != 0 && i < alen; i++) {
        borrow = a[i] == 0;
        dest[i] = (mpz_dig_t)(a[i] - 1);
    }
    if (dest != a && i < alen) {
        memcpy(dest + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    return mpn_trim(dest, alen);
}

// dest[0..n) = a * m (m < 2^32); returns the carry out, the value of digits n and n + 1.
// dest may alias a.
__attribute__((noinline)) static uint32_t mpn_mul_1(mpz_dig_t *dest, const mpz_dig_t *a, size_t n, uint32_t m) {
    uint32_t carry = 0;
    for (const mpz_dig_t *end = a + (n & ~(size_t)3); a != end; a += 4, dest += 4) {
        uint64_t t0 = (uint64_t)ld32(a) * m;
        uint32_t lo0 = (uint32_t)t0 + carry;
        carry = (uint32_t)(t0 >> 32) + (lo0 < carry);
        uint64_t t1 = (uint64_t)ld32(a + 2) * m;
        uint32_t lo1 = (uint32_t)t1 + carry;
        carry = (uint32_t)(t1 >> 32) + (lo1 < carry);
        st32(dest, lo0);
        st32(dest + 2, lo1);
    }
    if ((n & 2) != 0) {
        uint64_t t = (uint64_t)ld32(a) * m;
        uint32_t lo = (uint32_t)t + carry;
        carry = (uint32_t)(t >> 32) + (lo < carry);
        st32(dest, lo);
        a += 2;
        dest += 2;
    }
    if ((n & 1) != 0) {
        // (2^16 - 1) * (2^32 - 1) + 2^32 - 1 < 2^48: the carry stays below 2^32.
        uint64_t t = (uint64_t)*a * m + carry;
        *dest = (mpz_dig_t)t;
        carry = (uint32_t)(t >> MPZ_DIG_SIZE);
    }
    return carry;
}

// dest[0..n) += a * m (m < 2^32); returns the carry out (below 2^32, and below m when m < 2^16).
__attribute__((noinline)) static uint32_t mpn_addmul_1(mpz_dig_t *dest, const mpz_dig_t *a, size_t n, uint32_t m) {
    uint32_t carry = 0;
    for (const mpz_dig_t *end = a + (n & ~(size_t)1); a != end; a += 2, dest += 2) {
        // (2^32 - 1)^2 + 2^32 - 1 < 2^64, and adding the destination word carries at most 1.
        uint64_t t = (uint64_t)ld32(a) * m + carry;
        uint32_t lo = (uint32_t)t;
        uint32_t x = ld32(dest) + lo;
        carry = (uint32_t)(t >> 32) + (x < lo);
        st32(dest, x);
    }
    if (n % 2 != 0) {
        uint64_t t = (uint64_t)*a * m + *dest + carry;
        *dest = (mpz_dig_t)t;
        carry = (uint32_t)(t >> MPZ_DIG_SIZE);
    }
    return carry;
}

// dest[0..n) -= a * m (m < 2^16); returns the amount still to subtract at digit n.
__attribute__((noinline)) static uint32_t mpn_submul_1(mpz_dig_t *dest, const mpz_dig_t *a, size_t n, uint32_t m) {
    uint32_t carry = 0;
    size_t words = n / 2;
    for (size_t i = 0; i < words; i++) {
        uint64_t t = (uint64_t)ld32(a + 2 * i) * m + carry;
        uint32_t lo = (uint32_t)t;
        uint32_t d = ld32(dest + 2 * i);
        st32(dest + 2 * i, d - lo);
        carry = (uint32_t)(t >> 32) + (d < lo);
    }
    if (n % 2 != 0) {
        uint32_t t = (uint32_t)a[n - 1] * m + carry;
        uint32_t lo = t & MPZ_DIG_MASK;
        uint32_t d = dest[n - 1];
        dest[n - 1] = (mpz_dig_t)(d - lo);
        carry = (t >> MPZ_DIG_SIZE) + (d < lo);
    }
    return carry;
}

// The amount mpn_submul_1 would leave to subtract at digit n, with nothing written.
__attribute__((noinline)) static uint32_t mpn_submul_1_borrow(const mpz_dig_t *d, const mpz_dig_t *a, size_t n,
                                                              uint32_t m) {
    uint32_t carry = 0;
    size_t words = n / 2;
    for (size_t i = 0; i < words; i++) {
        uint64_t t = (uint64_t)ld32(a + 2 * i) * m + carry;
        carry = (uint32_t)(t >> 32) + (ld32(d + 2 * i) < (uint32_t)t);
    }
    if (n % 2 != 0) {
        uint32_t t = (uint32_t)a[n - 1] * m + carry;
        carry = (t >> MPZ_DIG_SIZE) + (d[n - 1] < (t & MPZ_DIG_MASK));
    }
    return carry;
}

// dest (alen + blen digits, distinct from both operands, contents ignored) = a * b, alen >= blen,
// every digit written. The rows take two digits of b at a time; the background tasks still run
// once per digit.
static void mpn_mul_rows(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    size_t j = 0;
    if (blen >= 2) {
        st32(dest + alen, mpn_mul_1(dest, a, alen, ld32(b)));
        background_callback_run_all();
        background_callback_run_all();
        for (j = 2; j + 2 <= blen; j += 2) {
            st32(dest + j + alen, mpn_addmul_1(dest + j, a, alen, ld32(b + j)));
            background_callback_run_all();
            background_callback_run_all();
        }
        if (j < blen) {
            dest[j + alen] = (mpz_dig_t)mpn_addmul_1(dest + j, a, alen, b[j]);
            background_callback_run_all();
        }
    } else {
        dest[alen] = (mpz_dig_t)mpn_mul_1(dest, a, alen, b[0]);
        background_callback_run_all();
    }
}

// d[0..n) += a[0..m) (m <= n), the carry running on through d; returns the carry out of d[n - 1].
static uint32_t mpn_add_into(mpz_dig_t *d, size_t n, const mpz_dig_t *a, size_t m) {
    uint32_t carry = mpn_add_n(d, d, a, m, 0);
    for (size_t i = m; carry != 0 && i < n; i++) {
        uint32_t s = (uint32_t)d[i] + 1;
        d[i] = (mpz_dig_t)s;
        carry = s >> MPZ_DIG_SIZE;
    }
    return carry;
}

// d[0..n) -= a[0..m) (m <= n), the borrow running on through d.
static void mpn_sub_from(mpz_dig_t *d, size_t n, const mpz_dig_t *a, size_t m) {
    uint32_t borrow = mpn_sub_n(d, d, a, m, 0);
    for (size_t i = m; borrow != 0 && i < n; i++) {
        borrow = d[i] == 0;
        d[i] = (mpz_dig_t)(d[i] - 1);
    }
}

// Below this many digits of the shorter operand, rows beat splitting (measured on the host).
#define KARATSUBA_MIN_DIGITS (64)

// The scratch digits mpn_mul_split needs for an operand of alen digits (each level takes about
// twice its half and hands a half plus one down).
static size_t mpn_split_scratch(size_t alen) { return 4 * alen + 64 * 8; }

// dest[0..alen + blen) = a * b, alen >= blen, every digit written: Karatsuba's three half-size
// products (a0 b0, a1 b1, (a0 + a1)(b0 + b1)) while both operands are long, rows below.
static void mpn_mul_split(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen,
                          mpz_dig_t *scratch) {
    if (blen < KARATSUBA_MIN_DIGITS) {
        mpn_mul_rows(dest, a, alen, b, blen);
        return;
    }
    size_t h = (alen + 1) / 2;
    if (blen <= h) {
        // b is at most half as long: a in pieces of b's length, each product added in place
        memset(dest, 0, (alen + blen) * sizeof(mpz_dig_t));
        mpz_dig_t *t = scratch;
        for (size_t i = 0; i < alen; i += blen) {
            size_t n = alen - i < blen ? alen - i : blen;
            if (n == blen) {
                mpn_mul_split(t, a + i, n, b, blen, scratch + 2 * blen);
            } else {
                mpn_mul_split(t, b, blen, a + i, n, scratch + 2 * blen);
            }
            mpn_add_into(dest + i, alen + blen - i, t, n + blen);
        }
        return;
    }
    size_t a1len = alen - h, b1len = blen - h;  // 1 <= b1len <= a1len <= h
    size_t top = alen + blen - 2 * h;
    mpn_mul_split(dest, a, h, b, h, scratch);                          // a0 b0 at 0
    mpn_mul_split(dest + 2 * h, a + h, a1len, b + h, b1len, scratch);  // a1 b1 at 2h
    mpz_dig_t *sa = scratch, *sb = scratch + (h + 1), *mid = scratch + 2 * (h + 1);
    memcpy(sa, a, h * sizeof(mpz_dig_t));
    sa[h] = (mpz_dig_t)mpn_add_into(sa, h, a + h, a1len);
    memcpy(sb, b, h * sizeof(mpz_dig_t));
    sb[h] = (mpz_dig_t)mpn_add_into(sb, h, b + h, b1len);
    size_t midlen = 2 * (h + 1);
    mpn_mul_split(mid, sa, h + 1, sb, h + 1, mid + midlen);
    mpn_sub_from(mid, midlen, dest, 2 * h);
    mpn_sub_from(mid, midlen, dest + 2 * h, top);
    // mid = a0 b1 + a1 b0 fits below the product's top; its digits past it are zero
    size_t room = alen + blen - h;
    mpn_add_into(dest + h, room, mid, midlen < room ? midlen : room);
}

// dest (alen + blen digits, distinct from both operands, contents ignored) = a * b, alen >= blen.
// Long operands are split (with scratch from the heap; rows when there is none to spare).
static size_t mpn_mul(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dig_t *scratch = nullptr;
    if (blen >= KARATSUBA_MIN_DIGITS) {
        scratch = m_new_maybe(mpz_dig_t, mpn_split_scratch(alen));
    }
    if (scratch != nullptr) {
        mpn_mul_split(dest, a, alen, b, blen, scratch);
        m_free(scratch);
    } else {
        mpn_mul_rows(dest, a, alen, b, blen);
    }
    return mpn_trim(dest, alen + blen);
}

// dest = a << n bits; dest has room for alen + n / 16 + 1 digits (may alias a).
static size_t mpn_shl(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned part = n % MPZ_DIG_SIZE;
    size_t out_len = alen + whole + 1;
    // Work from the top down so that dest may alias a.
    dest[out_len - 1] = 0;
    for (size_t i = alen; i-- > 0;) {
        mpz_dbl_dig_t v = (mpz_dbl_dig_t)a[i] << part;
        dest[i + whole + 1] |= (mpz_dig_t)(v >> MPZ_DIG_SIZE);
        dest[i + whole] = (mpz_dig_t)v;
    }
    for (size_t i = 0; i < whole; i++) {
        dest[i] = 0;
    }
    return mpn_trim(dest, out_len);
}

// dest = a >> n bits; returns the length; *lost is set when any dropped bit was 1.
// dest has room for alen digits (may alias a).
static size_t mpn_shr(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, size_t n, bool *lost) {
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned part = n % MPZ_DIG_SIZE;
    *lost = false;
    if (whole >= alen) {
        *lost = alen > 0;
        return 0;
    }
    for (size_t i = 0; i < whole; i++) {
        if (a[i] != 0) {
            *lost = true;
        }
    }
    if (part != 0 && (a[whole] & ((1u << part) - 1)) != 0) {
        *lost = true;
    }
    size_t out_len = alen - whole;
    for (size_t i = 0; i < out_len; i++) {
        mpz_dbl_dig_t v = a[i + whole];
        if (i + whole + 1 < alen) {
            v |= (mpz_dbl_dig_t)a[i + whole + 1] << MPZ_DIG_SIZE;
        }
        dest[i] = (mpz_dig_t)(v >> part);
    }
    return mpn_trim(dest, out_len);
}

// Adds a small value to the magnitude in place; d has room for one more digit.
static size_t mpn_add_small(mpz_dig_t *d, size_t len, mpz_dbl_dig_t add) {
    size_t i = 0;
    while (add != 0) {
        if (i < len) {
            add += d[i];
        }
        d[i] = (mpz_dig_t)add;
        add >>= MPZ_DIG_SIZE;
        i++;
    }
    return i > len ? i : len;
}

// d = d / div in place (0 < div <= 2^16); returns the remainder.
static mpz_dig_t mpn_div_small(mpz_dig_t *d, size_t *len, mpz_dbl_dig_t div) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = *len; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | d[i];
        d[i] = (mpz_dig_t)(rem / div);
        rem %= div;
    }
    *len = mpn_trim(d, *len);
    return (mpz_dig_t)rem;
}

// Divides d (len digits) by 10^16 in one pass: four divisions by 10^4 chained on the digit stream
// (each stage takes the quotient digits of the one before as they come, top first), so a pass
// over memory yields sixteen decimal digits and the four stages' multiply-shift divisions overlap.
// r gets the four remainders, lowest first.
static void mpn_div_1e16(mpz_dig_t *d, size_t *len, uint32_t r[4]) {
    uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    for (size_t i = *len; i-- > 0;) {
        // each remainder is below 10^4, so every numerator stays below 10^4 * 2^16
        uint32_t x = (r0 << MPZ_DIG_SIZE) | d[i], q = x / 10000u;
        r0 = x - q * 10000u;
        x = (r1 << MPZ_DIG_SIZE) | q, q = x / 10000u;
        r1 = x - q * 10000u;
        x = (r2 << MPZ_DIG_SIZE) | q, q = x / 10000u;
        r2 = x - q * 10000u;
        x = (r3 << MPZ_DIG_SIZE) | q, q = x / 10000u;
        r3 = x - q * 10000u;
        d[i] = (mpz_dig_t)q;
    }
    *len = mpn_trim(d, *len);
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// dig[0..len) = dig[0..len) * mul + add, two digits (one 32-bit word) at a time. Needs room for
// len + 3 digits; returns the trimmed length.
static size_t mpn_mul_word_add(mpz_dig_t *dig, size_t len, uint32_t mul, uint32_t add) {
    if (len & 1) {
        dig[len++] = 0;
    }
    uint32_t carry = add;
    for (size_t i = 0; i < len; i += 2) {
        uint64_t t = (uint64_t)ld32(dig + i) * mul + carry;  // below 2^64: (2^32 - 1) * (mul + 1)
        st32(dig + i, (uint32_t)t);
        carry = (uint32_t)(t >> 32);
    }
    if (carry != 0) {
        st32(dig + len, carry);
        len += 2;
    }
    return mpn_trim(dig, len);
}

// The largest power of base that a digit division can take (at most 2^16), and its exponent.
static mpz_dbl_dig_t mpn_chunk(unsigned base, unsigned *count) {
    mpz_dbl_dig_t p = base;
    unsigned n = 1;
    while (p * base <= DIG_BASE) {
        p *= base;
        n++;
    }
    *count = n;
    return p;
}

// Digit k of x << s (x has len digits, those outside counted as zero; s < 16): the normalised
// digits the long division estimates with, read from the unshifted magnitude.
static inline mpz_dbl_dig_t mpn_norm_dig(const mpz_dig_t *x, size_t len, ptrdiff_t k, unsigned s) {
    mpz_dbl_dig_t hi = k >= 0 && (size_t)k < len ? x[k] : 0;
    mpz_dbl_dig_t lo = k >= 1 && (size_t)(k - 1) < len ? x[k - 1] : 0;
    return (((hi << MPZ_DIG_SIZE) | lo) >> (MPZ_DIG_SIZE - s)) & MPZ_DIG_MASK;
}

// A divisor of at least two digits as the estimates see it: shifted left until its top bit is set.
typedef struct _mpn_divisor_t {
    const mpz_dig_t *v;
    size_t vlen;
    unsigned shift;
    mpz_dbl_dig_t vtop, vnext;
} mpn_divisor_t;

static void mpn_divisor_init(mpn_divisor_t *d, const mpz_dig_t *v, size_t vlen) {
    d->v = v;
    d->vlen = vlen;
    d->shift = (unsigned)__builtin_clz((unsigned)v[vlen - 1]) - (32 - MPZ_DIG_SIZE);
    d->vtop = mpn_norm_dig(v, vlen, (ptrdiff_t)vlen - 1, d->shift);
    d->vnext = mpn_norm_dig(v, vlen, (ptrdiff_t)vlen - 2, d->shift);
}

// The quotient digit of the window u[j .. j + vlen] (u has len digits readable; the window is below
// the divisor times 2^16): exact or one too large (Knuth's estimate with the refinement by the
// next digit).
static mpz_dbl_dig_t mpn_estimate(const mpn_divisor_t *d, const mpz_dig_t *u, size_t len, size_t j) {
    ptrdiff_t top = (ptrdiff_t)(j + d->vlen);
    unsigned s = d->shift;
    // The normalised window's top digit is at most vtop, so the two-digit numerator fits 32 bits,
    // but the estimate itself can reach 0x10001: cap it to a digit.
    mpz_dbl_dig_t num = (mpn_norm_dig(u, len, top, s) << MPZ_DIG_SIZE) | mpn_norm_dig(u, len, top - 1, s);
    mpz_dbl_dig_t qhat = num / d->vtop;
    mpz_dbl_dig_t rhat = num % d->vtop;
    if (qhat > MPZ_DIG_MASK) {
        rhat += (qhat - MPZ_DIG_MASK) * d->vtop;
        qhat = MPZ_DIG_MASK;
    }
    // Refine while rhat is still one digit (so the products fit 32 bits).
    mpz_dbl_dig_t third = mpn_norm_dig(u, len, top - 2, s);
    while (rhat < DIG_BASE && qhat * d->vnext > ((rhat << MPZ_DIG_SIZE) | third)) {
        qhat--;
        rhat += d->vtop;
    }
    return qhat;
}

// Knuth's long division of magnitudes. u (ulen + 1 digits, u[ulen] == 0, ulen >= vlen >= 2,
// |u| > |v|) is the dividend on entry and holds the remainder (vlen digits, untrimmed) on return;
// quo gets ulen - vlen + 1 digits. The quotient digits are estimated from the top digits of u and
// v as if both were shifted left until v's top bit is set; since that shift multiplies u and v
// alike, the multiply-subtract works on the unshifted digits and the remainder needs no shift
// back.
static void mpn_divmod(mpz_dig_t *quo, mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen) {
    mpn_divisor_t d;
    mpn_divisor_init(&d, v, vlen);
    for (size_t j = ulen - vlen + 1; j-- > 0;) {
        mpz_dbl_dig_t qhat = mpn_estimate(&d, u, ulen + 1, j);
        if (qhat != 0) {
            uint32_t borrow = mpn_submul_1(u + j, v, vlen, qhat);
            if ((mpz_dbl_dig_t)u[j + vlen] < borrow) {
                // One too large (rare): add the divisor back; the window's top digit ends at 0.
                qhat--;
                mpn_add_n(u + j, u + j, v, vlen, 0);
            }
            u[j + vlen] = 0;
        }
        quo[j] = (mpz_dig_t)qhat;
    }
}

// The quotient of magnitudes when it is a single digit (the windows above the lowest give 0),
// found without writing anything: the estimate is exact or one too large, and a pass that only
// follows the borrow of u - qhat * v tells which. Returns false when the quotient is longer.
static bool mpn_div_one_digit(const mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen, mpz_dbl_dig_t *q) {
    mpn_divisor_t d;
    mpn_divisor_init(&d, v, vlen);
    for (size_t j = ulen - vlen; j > 0; j--) {
        if (mpn_estimate(&d, u, ulen, j) != 0) {
            return false;
        }
    }
    mpz_dbl_dig_t qhat = mpn_estimate(&d, u, ulen, 0);
    if (qhat != 0 && (mpz_dbl_dig_t)(vlen < ulen ? u[vlen] : 0) < mpn_submul_1_borrow(u, v, vlen, qhat)) {
        qhat--;
    }
    *q = qhat;
    return true;
}

// ---- construction ----

// Digit blocks hold no references, so the collector does not scan them.
static mpz_dig_t *mpz_dig_new(size_t n) {
    return (mpz_dig_t *)m_malloc_without_collect(m_checked_mul(n, sizeof(mpz_dig_t)));
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, int32_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, int32_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = dig_alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (z->dig == nullptr || z->alloc < need) {
        // A fixed buffer is sized by its user for the values it will hold.
        if (z->fixed_dig) {
            __builtin_trap();
        }
        if (need >= (1u << 30)) {
            m_malloc_fail(need * sizeof(mpz_dig_t));
        }
        // A reallocation keeps the block's unscanned state.
        z->dig = z->dig == nullptr ? mpz_dig_new(need) : m_renew(mpz_dig_t, z->dig, z->alloc, need);
        z->alloc = need;
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new_obj(mpz_t);
    z->neg = src->neg;
    z->fixed_dig = 0;
    z->alloc = src->alloc;
    z->len = src->len;
    if (src->dig == nullptr || src->alloc == 0) {
        z->dig = nullptr;
        z->alloc = 0;
    } else {
        z->dig = mpz_dig_new(src->alloc);
        memcpy(z->dig, src->dig, src->alloc * sizeof(mpz_dig_t));
    }
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del_obj(mpz_t, z);
    }
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->neg = src->neg;
    dest->len = src->len;
    if (src->len != 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

void mpz_set_from_int(mpz_t *z, int32_t val) { mpz_set_from_ll(z, val, true); }

void mpz_set_from_ll(mpz_t *z, int64_t val, bool is_signed) {
    uint64_t uval;
    if (is_signed && val < 0) {
        z->neg = 1;
        uval = -(uint64_t)val;
    } else {
        z->neg = 0;
        uval = (uint64_t)val;
    }
    // Four digits from two 32-bit halves (64-bit shifts are slow on 32-bit machines).
    uint32_t lo = (uint32_t)uval, hi = (uint32_t)(uval >> 32);
    mpz_dig_t d[MPZ_NUM_DIG_FOR_LL] = {(mpz_dig_t)lo, (mpz_dig_t)(lo >> MPZ_DIG_SIZE), (mpz_dig_t)hi,
                                       (mpz_dig_t)(hi >> MPZ_DIG_SIZE)};
    size_t n = mpn_trim(d, MPZ_NUM_DIG_FOR_LL);
    mpz_need_dig(z, n);
    memcpy(z->dig, d, n * sizeof(mpz_dig_t));
    z->len = n;
}

void mpz_set_from_float(mpz_t *z, float src) {
    uint32_t bits;
    memcpy(&bits, &src, sizeof(bits));
    unsigned exp = (bits >> 23) & 0xFF;
    bool neg = (bits >> 31) != 0;
    if (exp == 0xFF || exp < 127) {
        // NaN and infinity are excluded by the callers; |x| < 1 truncates to 0.
        z->len = 0;
        z->neg = 0;
        return;
    }
    if (exp == 127) {
        mpz_set_from_int(z, neg ? -1 : 1);
        return;
    }
    uint32_t frc = (bits & 0x7FFFFF) | 0x800000;
    int shift = (int)exp - 150;
    // Enough digits for the 24-bit significand shifted up by (exp - 150) bits.
    mpz_need_dig(z, ((size_t)exp - 111) / MPZ_DIG_SIZE + 1);
    if (shift <= 0) {
        mpz_set_from_int(z, (int32_t)(frc >> -shift));
    } else {
        mpz_set_from_int(z, (int32_t)frc);
        mpz_shl_inpl(z, z, (size_t)shift);
    }
    z->neg = neg && z->len != 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    mpz_need_dig(z, mpz_str_digits_bound(len, base));
    z->len = 0;
    z->neg = 0;
    // Digits are gathered into chunks below 2^32 (nine decimal digits) that one pass over the
    // magnitude, a word at a time, takes at once.
    unsigned chunk_digits = 1;
    for (uint64_t p = base; p * base <= 0xFFFFFFFFu; p *= base) {
        chunk_digits++;
    }
    uint32_t acc = 0, mul = 1;
    unsigned in_chunk = 0;
    const char *top = str + len;
    const char *cur = str;
    for (; cur < top; cur++) {
        unsigned c = (unsigned char)*cur;
        if (c == '_') {
            continue;
        }
        unsigned v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 10;
        } else {
            break;
        }
        if (v >= base) {
            break;
        }
        acc = acc * base + v;
        mul *= base;
        if (++in_chunk == chunk_digits) {
            z->len = mpn_mul_word_add(z->dig, z->len, mul, acc);
            acc = 0;
            mul = 1;
            in_chunk = 0;
        }
    }
    if (in_chunk != 0) {
        z->len = mpn_mul_word_add(z->dig, z->len, mul, acc);
    }
    z->neg = neg && z->len != 0;
    return (size_t)(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len + 1) / 2);
    z->neg = 0;
    size_t nd = (len + 1) / 2;
    for (size_t i = 0; i < nd; i++) {
        z->dig[i] = 0;
    }
    for (size_t i = 0; i < len; i++) {
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= (mpz_dig_t)(b << (8 * (i % 2)));
    }
    z->len = mpn_trim(z->dig, nd);
}

// ---- comparison and unary operations ----

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + (32 - __builtin_clz(z->dig[z->len - 1]));
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !z->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~x = -x - 1: for x >= 0 that is -(x + 1); for x < 0 it is |x| - 1.
    bool was_neg = z->neg;
    mpz_set(dest, z);
    if (was_neg) {
        mpz_dig_t one = 1;
        dest->len = mpn_sub(dest->dig, dest->dig, dest->len, &one, 1);
        dest->neg = 0;
    } else {
        mpz_need_dig(dest, dest->len + 1);
        dest->len = mpn_add_small(dest->dig, dest->len, 1);
        dest->neg = 1;
    }
}

// ---- addition, subtraction, multiplication, power ----

static void mpz_add_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    bool ls = lhs->neg;
    bool rs = subtract ? !rhs->neg : rhs->neg;
    // The operand with the larger magnitude comes first; its sign is the result's.
    const mpz_t *big = lhs, *small = rhs;
    bool bs = ls, ss = rs;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        big = rhs;
        small = lhs;
        bs = rs;
        ss = ls;
    }
    size_t blen = big->len, slen = small->len;
    const mpz_dig_t *bdig = big->dig, *sdig = small->dig;
    size_t need = blen + 1;
    // dest may alias an operand: write into it directly only when it needs no reallocation.
    mpz_dig_t *tmp = nullptr;
    mpz_dig_t *out;
    bool alias = dest == lhs || dest == rhs;
    if (alias && (dest->dig == nullptr || dest->alloc < need)) {
        tmp = mpz_dig_new(need);
        out = tmp;
    } else {
        mpz_need_dig(dest, need);
        out = dest->dig;
    }
    size_t len;
    if (bs == ss) {
        len = mpn_add(out, bdig, blen, sdig, slen);
    } else {
        len = mpn_sub(out, bdig, blen, sdig, slen);
    }
    if (tmp != nullptr) {
        mpz_deinit(dest);
        dest->dig = tmp;
        dest->alloc = need;
    }
    dest->len = len;
    dest->neg = bs && len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_add_sub(dest, lhs, rhs, false); }

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_add_sub(dest, lhs, rhs, true); }

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    bool neg = lhs->neg ^ rhs->neg;
    // The longer operand runs in the inner loop: one row (and one background check) per digit of
    // the shorter, so a big number times a small one is a single pass.
    const mpz_t *a = lhs, *b = rhs;
    if (a->len < b->len) {
        a = rhs;
        b = lhs;
    }
    size_t need = a->len + b->len;
    if (dest == lhs || dest == rhs) {
        // The product cannot overwrite an operand it still reads: build it in a new block.
        size_t alloc = need < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : need;
        mpz_dig_t *out = mpz_dig_new(alloc);
        size_t len = mpn_mul(out, a->dig, a->len, b->dig, b->len);
        if (dest->fixed_dig) {
            mpz_need_dig(dest, len);
            memcpy(dest->dig, out, len * sizeof(mpz_dig_t));
            m_del(mpz_dig_t, out, alloc);
        } else {
            mpz_deinit(dest);
            dest->dig = out;
            dest->alloc = alloc;
        }
        dest->len = len;
    } else {
        mpz_need_dig(dest, need);
        dest->len = mpn_mul(dest->dig, a->dig, a->len, b->dig, b->len);
    }
    dest->neg = neg && dest->len != 0;
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (rhs->neg || lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_set_from_int(dest, 1);
    while (n->len > 0) {
        if ((n->dig[0] & 1) != 0) {
            mpz_mul_inpl(dest, dest, x);
        }
        bool lost;
        n->len = mpn_shr(n->dig, n->dig, n->len, 1, &lost);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

// ---- bitwise operations (infinite two's complement for negative values) ----

enum { BITOP_AND, BITOP_OR, BITOP_XOR };

static void mpz_bitop(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, int op) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    bool res_neg;
    switch (op) {
        case BITOP_AND: res_neg = lneg && rneg; break;
        case BITOP_OR: res_neg = lneg || rneg; break;
        default: res_neg = lneg != rneg; break;
    }
    size_t n = lhs->len > rhs->len ? lhs->len : rhs->len;
    if (lneg || rneg) {
        n++;
    }
    // Built straight into dest: digit i of each operand is read before digit i of dest is written,
    // so dest may be an operand (mpz_need_dig keeps an operand's digits when it regrows them).
    mpz_need_dig(dest, n);
    mpz_dig_t *out = dest->dig;
    mpz_dbl_dig_t lc = 1, rc = 1, oc = 1;
    for (size_t i = 0; i < n; i++) {
        mpz_dbl_dig_t l = i < lhs->len ? lhs->dig[i] : 0;
        mpz_dbl_dig_t r = i < rhs->len ? rhs->dig[i] : 0;
        if (lneg) {
            lc += (~l) & MPZ_DIG_MASK;
            l = lc & MPZ_DIG_MASK;
            lc >>= MPZ_DIG_SIZE;
        }
        if (rneg) {
            rc += (~r) & MPZ_DIG_MASK;
            r = rc & MPZ_DIG_MASK;
            rc >>= MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_t o;
        switch (op) {
            case BITOP_AND: o = l & r; break;
            case BITOP_OR: o = l | r; break;
            default: o = l ^ r; break;
        }
        if (res_neg) {
            oc += (~o) & MPZ_DIG_MASK;
            o = oc & MPZ_DIG_MASK;
            oc >>= MPZ_DIG_SIZE;
        }
        out[i] = (mpz_dig_t)o;
    }
    size_t len = mpn_trim(out, n);
    dest->len = len;
    dest->neg = res_neg && len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, BITOP_AND); }

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, BITOP_OR); }

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, BITOP_XOR); }

// ---- shifts ----

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    if (rhs / MPZ_DIG_SIZE >= (1u << 29)) {
        m_malloc_fail(rhs / 8);
    }
    size_t need = lhs->len + rhs / MPZ_DIG_SIZE + 1;
    bool neg = lhs->neg;
    mpz_set(dest, lhs);  // no-op when aliased
    mpz_need_dig(dest, need);
    dest->len = mpn_shl(dest->dig, dest->dig, dest->len, rhs);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    bool neg = lhs->neg;
    mpz_set(dest, lhs);
    mpz_need_dig(dest, dest->len + 1);
    bool lost;
    dest->len = mpn_shr(dest->dig, dest->dig, dest->len, rhs, &lost);
    if (neg && lost) {
        // Round toward minus infinity: -(|x| >> n) - 1 when bits were dropped.
        dest->len = mpn_add_small(dest->dig, dest->len, 1);
    }
    dest->neg = neg && dest->len != 0;
}

// ---- division ----

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        mpz_set_from_int(dest_quo, 0);
        mpz_set(dest_rem, lhs);
    } else if (c == 0) {
        mpz_set_from_int(dest_quo, 1);
        mpz_set_from_int(dest_rem, 0);
    } else if (rhs->len == 1) {
        mpz_set(dest_quo, lhs);
        size_t qlen = dest_quo->len;
        mpz_dig_t r = mpn_div_small(dest_quo->dig, &qlen, rhs->dig[0]);
        dest_quo->len = qlen;
        mpz_set_from_int(dest_rem, r);
    } else {
        // The remainder starts as the dividend with one spare digit and is reduced in place.
        size_t ulen = lhs->len, vlen = rhs->len, qlen = ulen - vlen + 1;
        mpz_need_dig(dest_rem, ulen + 1);
        memcpy(dest_rem->dig, lhs->dig, ulen * sizeof(mpz_dig_t));
        dest_rem->dig[ulen] = 0;
        mpz_need_dig(dest_quo, qlen);
        mpn_divmod(dest_quo->dig, dest_rem->dig, ulen, rhs->dig, vlen);
        dest_quo->len = mpn_trim(dest_quo->dig, qlen);
        dest_rem->len = mpn_trim(dest_rem->dig, vlen);
    }
    // Magnitudes done: the remainder keeps the dividend's sign, the quotient is negative
    // when the signs differ, then both are moved to floor semantics.
    bool lneg = lhs->neg, rneg = rhs->neg;
    dest_quo->neg = 0;
    dest_rem->neg = lneg && dest_rem->len != 0;
    if (lneg != rneg) {
        dest_quo->neg = dest_quo->len != 0;
        if (dest_rem->len != 0) {
            // quo -= 1 (its magnitude grows), rem += rhs (taking the divisor's sign).
            mpz_need_dig(dest_quo, dest_quo->len + 1);
            dest_quo->len = mpn_add_small(dest_quo->dig, dest_quo->len, 1);
            dest_quo->neg = 1;
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
    }
}

void mpz_floor_div_inpl(mpz_t *dest_quo, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_dbl_dig_t q;
    if (lhs->neg == rhs->neg && rhs->len >= 2 && lhs->len >= rhs->len &&
        mpn_div_one_digit(lhs->dig, lhs->len, rhs->dig, rhs->len, &q)) {
        // Same signs: the floor is the truncated quotient, and no remainder is needed.
        mpz_set_from_int(dest_quo, (int32_t)q);
        return;
    }
    mpz_t rem;
    mpz_init_zero(&rem);
    mpz_divmod_inpl(dest_quo, &rem, lhs, rhs);
    mpz_deinit(&rem);
}

// ---- conversions ----

int32_t mpz_hash(const mpz_t *z) {
    uint32_t v = 0;
    for (size_t i = z->len < 2 ? z->len : 2; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (int32_t)(z->neg ? -v : v);
}

bool mpz_as_int_checked(const mpz_t *z, int32_t *value) {
    if (z->len > 2 || (z->len == 2 && (z->dig[1] & 0x8000u) != 0)) {
        return false;
    }
    uint32_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -(int32_t)v : (int32_t)v;
    return true;
}

float mpz_as_float(const mpz_t *z) {
    float v = 0.0f;
    for (size_t i = z->len; i-- > 0;) {
        v = v * 65536.0f + (float)z->dig[i];
    }
    return z->neg ? -v : v;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    uint8_t *b = big_endian ? buf + len : buf;
    mpz_dbl_dig_t carry = 1;
    size_t written = 0;
    bool ok = true;
    for (size_t i = 0; i < z->len; i++) {
        mpz_dbl_dig_t d = z->dig[i];
        if (z->neg) {
            carry += (~d) & MPZ_DIG_MASK;
            d = carry & MPZ_DIG_MASK;
            carry >>= MPZ_DIG_SIZE;
        }
        for (int k = 0; k < 2; k++) {
            uint8_t byte = (uint8_t)(d >> (8 * k));
            if (written < len) {
                if (big_endian) {
                    *--b = byte;
                } else {
                    *b++ = byte;
                }
                written++;
            } else if (byte != (z->neg ? 0xFF : 0x00)) {
                ok = false;
            }
        }
    }
    uint8_t fill = z->neg ? 0xFF : 0x00;
    while (written < len) {
        if (big_endian) {
            *--b = fill;
        } else {
            *b++ = fill;
        }
        written++;
    }
    if (ok && as_signed && len > 0) {
        // The sign bit of the field must agree with the value's sign.
        uint8_t top = big_endian ? buf[0] : buf[len - 1];
        ok = ((top & 0x80) != 0) == (z->neg != 0);
        if (z->len == 0) {
            ok = true;
        }
    }
    return ok;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char separator,
                       char *str) {
    size_t ilen = z->len;
    char *s = str;
    if (ilen == 0) {
        if (prefix != nullptr) {
            while (*prefix) {
                *s++ = *prefix++;
            }
        }
        *s++ = '0';
        return (size_t)(s - str);
    }
    // Digits are produced from the right into str, then the whole text is reversed. Each pass
    // over the magnitude divides by the largest power of the base a digit division takes and
    // yields that many text digits from the remainder.
    unsigned chunk_digits;
    mpz_dbl_dig_t chunk = mpn_chunk(base, &chunk_digits);
    mpz_dig_t *dig = mpz_dig_new(ilen);
    memcpy(dig, z->dig, ilen * sizeof(mpz_dig_t));
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    const bool decimal = base == 10;  // four chunks of 10^4 per pass
    while (ilen > 0) {
        uint32_t r[4];
        unsigned n_chunks = 1;
        if (decimal) {
            mpn_div_1e16(dig, &ilen, r);
            n_chunks = 4;
        } else {
            r[0] = mpn_div_small(dig, &ilen, chunk);
        }
        if (ilen == 0) {
            while (n_chunks > 1 && r[n_chunks - 1] == 0) {
                n_chunks--;  // nothing above: no leading zeros
            }
        }
        for (unsigned c = 0; c < n_chunks; c++) {
            mpz_dbl_dig_t rc = r[c];
            // The last chunk stops at its top non-zero digit.
            bool last = ilen == 0 && c == n_chunks - 1;
            for (unsigned k = 0; k < chunk_digits && (!last || rc != 0); k++) {
                unsigned d;
                if (decimal) {
                    d = (unsigned)(rc % 10);
                    rc /= 10;
                } else {
                    d = (unsigned)(rc % base);
                    rc /= base;
                }
                if (separator != 0 && in_group == group) {
                    *s++ = separator;
                    in_group = 0;
                }
                *s++ = d < 10 ? (char)('0' + d) : (char)(base_char + d - 10);
                in_group++;
            }
        }
    }
    m_del(mpz_dig_t, dig, z->len);
    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        for (size_t i = plen; i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *a = str, *b = s - 1; a < b; a++, b--) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    return (size_t)(s - str);
}
