// Big-integer arithmetic on 16-bit digits. The mpn_ helpers work on bare magnitudes
// (digit arrays, least significant first) and return the trimmed length of their result.
#include "py/mpz.h"

#include <string.h>

#include "py/misc.h"
#include "py/ovprint.h"   // background_callback_run_all

#define DIG_BASE (0x10000u)

// ---- magnitudes ----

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

// dest = a + b with alen >= blen; dest has room for alen + 1 digits (may alias a).
static size_t mpn_add(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        dest[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; i++) {
        carry += a[i];
        dest[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        dest[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// dest = a - b with |a| >= |b|; dest has room for alen digits (may alias a).
static size_t mpn_sub(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        dest[i] = (mpz_dig_t)borrow;
        borrow = borrow < 0 ? -1 : 0;
    }
    for (; i < alen; i++) {
        borrow += a[i];
        dest[i] = (mpz_dig_t)borrow;
        borrow = borrow < 0 ? -1 : 0;
    }
    return mpn_trim(dest, alen);
}

// dest (zeroed, alen + blen digits, distinct from both operands) = a * b.
static size_t mpn_mul(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
                      size_t blen) {
    for (size_t j = 0; j < blen; j++) {
        mpz_dbl_dig_t carry = 0;
        mpz_dbl_dig_t bj = b[j];
        for (size_t i = 0; i < alen; i++) {
            // (2^16-1)^2 + 2 * (2^16-1) < 2^32: the row never overflows 32 bits.
            carry += (mpz_dbl_dig_t)dest[i + j] + (mpz_dbl_dig_t)a[i] * bj;
            dest[i + j] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        dest[alen + j] = (mpz_dig_t)carry;
        background_callback_run_all();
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

// d = d * mul + add in place (mul, add < 2^16); d has room for one more digit.
static size_t mpn_mul_small_add(mpz_dig_t *d, size_t len, mpz_dbl_dig_t mul, mpz_dbl_dig_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < len; i++) {
        carry += (mpz_dbl_dig_t)d[i] * mul;
        d[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        d[len++] = (mpz_dig_t)carry;
    }
    return mpn_trim(d, len);
}

// d = d / div in place (div < 2^16, not zero); returns the remainder.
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

// Knuth's long division of magnitudes: quo (room ulen - vlen + 1, zeroed) and rem (room vlen).
// u is the dividend (ulen >= vlen >= 2, |u| > |v|); uses a scratch copy of u and of v.
static void mpn_divmod(mpz_dig_t *quo, size_t *quo_len, mpz_dig_t *rem, size_t *rem_len,
                       const mpz_dig_t *u_in, size_t ulen, const mpz_dig_t *v_in, size_t vlen) {
    unsigned shift = 0;
    for (mpz_dig_t top = v_in[vlen - 1]; (top & 0x8000u) == 0; top <<= 1) {
        shift++;
    }
    mpz_dig_t *u = m_new(mpz_dig_t, ulen + 1);
    mpz_dig_t *v = m_new(mpz_dig_t, vlen + 1);
    memset(u, 0, (ulen + 1) * sizeof(mpz_dig_t));
    memset(v, 0, (vlen + 1) * sizeof(mpz_dig_t));
    // Normalise: the divisor's top digit gets its top bit set; u gains one digit.
    {
        mpz_dbl_dig_t c = 0;
        for (size_t i = 0; i < vlen; i++) {
            c |= (mpz_dbl_dig_t)v_in[i] << shift;
            v[i] = (mpz_dig_t)c;
            c >>= MPZ_DIG_SIZE;
        }
        c = 0;
        for (size_t i = 0; i < ulen; i++) {
            c |= (mpz_dbl_dig_t)u_in[i] << shift;
            u[i] = (mpz_dig_t)c;
            c >>= MPZ_DIG_SIZE;
        }
        u[ulen] = (mpz_dig_t)c;
    }
    const mpz_dbl_dig_t vtop = v[vlen - 1];
    const mpz_dbl_dig_t vnext = v[vlen - 2];
    for (size_t j = ulen - vlen + 1; j-- > 0;) {
        // u[j + vlen] <= vtop holds here, so the two-digit numerator fits 32 bits, but the
        // estimate itself can reach 0x10001: cap it to a digit before multiplying.
        mpz_dbl_dig_t num = ((mpz_dbl_dig_t)u[j + vlen] << MPZ_DIG_SIZE) | u[j + vlen - 1];
        mpz_dbl_dig_t qhat = num / vtop;
        mpz_dbl_dig_t rhat = num % vtop;
        if (qhat > MPZ_DIG_MASK) {
            rhat += (qhat - MPZ_DIG_MASK) * vtop;
            qhat = MPZ_DIG_MASK;
        }
        // Refine with the next digit while rhat is still one digit (so the products fit 32 bits).
        while (rhat < DIG_BASE && qhat * vnext > ((rhat << MPZ_DIG_SIZE) | u[j + vlen - 2])) {
            qhat--;
            rhat += vtop;
        }
        // Multiply and subtract qhat * v from u[j .. j + vlen].
        mpz_dbl_dig_t mul_carry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < vlen; i++) {
            mul_carry += qhat * v[i];
            borrow += (mpz_dbl_dig_signed_t)u[i + j] - (mpz_dbl_dig_signed_t)(mul_carry & MPZ_DIG_MASK);
            mul_carry >>= MPZ_DIG_SIZE;
            u[i + j] = (mpz_dig_t)borrow;
            borrow >>= MPZ_DIG_SIZE;  // arithmetic: 0 or -1
        }
        borrow += (mpz_dbl_dig_signed_t)u[j + vlen] - (mpz_dbl_dig_signed_t)mul_carry;
        u[j + vlen] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
        if (borrow < 0) {
            // The estimate was one too large (rare): add the divisor back.
            qhat--;
            mpz_dbl_dig_t c = 0;
            for (size_t i = 0; i < vlen; i++) {
                c += (mpz_dbl_dig_t)u[i + j] + v[i];
                u[i + j] = (mpz_dig_t)c;
                c >>= MPZ_DIG_SIZE;
            }
            u[j + vlen] = (mpz_dig_t)(u[j + vlen] + c);
        }
        quo[j] = (mpz_dig_t)qhat;
    }
    *quo_len = mpn_trim(quo, ulen - vlen + 1);
    // Remainder: the low vlen digits of u, shifted back.
    for (size_t i = 0; i < vlen; i++) {
        mpz_dbl_dig_t w = u[i];
        w |= (mpz_dbl_dig_t)u[i + 1] << MPZ_DIG_SIZE;
        rem[i] = (mpz_dig_t)(w >> shift);
    }
    *rem_len = mpn_trim(rem, vlen);
    m_del(mpz_dig_t, u, ulen + 1);
    m_del(mpz_dig_t, v, vlen + 1);
}

// ---- construction ----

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
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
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
        z->dig = m_new(mpz_dig_t, src->alloc);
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

void mpz_set_from_int(mpz_t *z, int32_t val) {
    mpz_set_from_ll(z, val, true);
}

void mpz_set_from_ll(mpz_t *z, int64_t val, bool is_signed) {
    uint64_t uval;
    if (is_signed && val < 0) {
        z->neg = 1;
        uval = -(uint64_t)val;
    } else {
        z->neg = 0;
        uval = (uint64_t)val;
    }
    size_t n = 0;
    for (uint64_t t = uval; t != 0; t >>= MPZ_DIG_SIZE) {
        n++;
    }
    mpz_need_dig(z, n);
    z->len = 0;
    while (uval != 0) {
        z->dig[z->len++] = (mpz_dig_t)uval;
        uval >>= MPZ_DIG_SIZE;
    }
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
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    z->neg = 0;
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
        z->len = mpn_mul_small_add(z->dig, z->len, base, v);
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
        tmp = m_new(mpz_dig_t, need);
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

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, true);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    mpz_t *lclone = nullptr, *rclone = nullptr;
    if (lhs == dest) {
        lclone = mpz_clone(lhs);
        if (rhs == dest) {
            rhs = lclone;
        }
        lhs = lclone;
    } else if (rhs == dest) {
        rclone = mpz_clone(rhs);
        rhs = rclone;
    }
    size_t need = lhs->len + rhs->len;
    mpz_need_dig(dest, need);
    memset(dest->dig, 0, need * sizeof(mpz_dig_t));
    // The longer operand runs in the inner loop: one row (and one background check) per digit of
    // the shorter, so a big number times a small one is a single pass.
    if (lhs->len >= rhs->len) {
        dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        dest->len = mpn_mul(dest->dig, rhs->dig, rhs->len, lhs->dig, lhs->len);
    }
    dest->neg = (lhs->neg ^ rhs->neg) && dest->len != 0;
    mpz_free(lclone);
    mpz_free(rclone);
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
    mpz_dig_t *out = m_new(mpz_dig_t, n < 2 ? 2 : n);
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
    mpz_need_dig(dest, len);
    if (len != 0) {
        memcpy(dest->dig, out, len * sizeof(mpz_dig_t));
    }
    dest->len = len;
    dest->neg = res_neg && len != 0;
    m_del(mpz_dig_t, out, n);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, BITOP_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, BITOP_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, BITOP_XOR);
}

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
        mpz_need_dig(dest_quo, lhs->len - rhs->len + 1);
        memset(dest_quo->dig, 0, (lhs->len - rhs->len + 1) * sizeof(mpz_dig_t));
        mpz_need_dig(dest_rem, rhs->len);
        size_t qlen, rlen;
        mpn_divmod(dest_quo->dig, &qlen, dest_rem->dig, &rlen, lhs->dig, lhs->len, rhs->dig,
                   rhs->len);
        dest_quo->len = qlen;
        dest_rem->len = rlen;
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

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
                       char separator, char *str) {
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
    // Digits are produced from the right into str, then the whole text is reversed.
    mpz_dig_t *dig = m_new(mpz_dig_t, ilen);
    memcpy(dig, z->dig, ilen * sizeof(mpz_dig_t));
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    while (ilen > 0) {
        mpz_dig_t d = mpn_div_small(dig, &ilen, base);
        if (separator != 0 && in_group == group) {
            *s++ = separator;
            in_group = 0;
        }
        *s++ = d < 10 ? (char)('0' + d) : (char)(base_char + d - 10);
        in_group++;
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
