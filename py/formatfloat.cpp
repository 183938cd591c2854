// Float formatting by digit search: see formatfloat.h for the contract.
#include "py/formatfloat.h"

#include <math.h>
#include <string.h>

#include "py/parsenum.h"

namespace {

constexpr uint32_t pow10_table[10] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
};

// Significant digits computed at most; single precision needs 9 for a round trip.
constexpr int MAX_DIGITS = 9;
// The first attempt: as many digits as single-precision arithmetic gives reliably.
constexpr int FIRST_DIGITS = 6;
constexpr int MAX_TRIES = 12;

char *write_text(char *p, const char *lower, bool upper) {
    for (; *lower != 0; lower++) {
        *p++ = upper ? (char)(*lower - 32) : *lower;
    }
    return p;
}

// 10^e <= f < 10^(e+1) for a finite f > 0.
int decimal_exponent(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    int binexp = (int)((bits >> 23) & 0xFF) - 127;
    int e = (int)((float)binexp * 0.30103f);
    if (f >= 1.0f) {
        while (ov_decimal_exp(1.0f, e + 1) <= f) {
            e++;
        }
    } else {
        while (ov_decimal_exp(1.0f, e) > f) {
            e--;
        }
    }
    return e;
}

// f x 10^k rounded to an integer of n digits. Single precision holds about seven digits, so
// for longer mantissas the last digits start as zeros and the correction fills them in.
uint32_t scaled_mantissa(float f, int n, int k) {
    if (n <= FIRST_DIGITS || k <= 1) {
        return (uint32_t)(ov_decimal_exp(f, k) + 0.5f);
    }
    if (n == 7 || k == 2) {
        return (uint32_t)(ov_decimal_exp(f, k - 1) + 0.5f) * 10u;
    }
    return (uint32_t)(ov_decimal_exp(f, k - 2) + 0.5f) * 100u;
}

char *write_digits(char *p, uint32_t m, int count) {
    for (int i = count - 1; i >= 0; i--) {
        p[i] = (char)('0' + m % 10u);
        m /= 10u;
    }
    return p + count;
}

// The digit search's fixed inputs.
struct digit_plan {
    int total;        // significant digits of the budget (at most MAX_DIGITS)
    int extra_zeros;  // zero digits written past the budget's MAX_DIGITS
    int dec;          // the point follows digit dec; 255 when already written
    int kshift;       // scaling exponent for n digits is n + kshift
    int e;
    int pos_limit;   // "g": exponents below it are written positionally
    unsigned flags;  // style letter and OV_FORMAT_UPPER
};

size_t lay_out(const digit_plan &plan, uint32_t m, int n, char *buf, char *pos) {
    return ov_format_mantissa(m, pow10_table[n], buf, pos, n, plan.pos_limit, plan.total - n + plan.extra_zeros,
                              plan.dec, plan.e, plan.flags);
}

}  // namespace

size_t ov_format_mantissa(uint32_t m, uint32_t cap, char *buf, char *pos, int num_digits, int max_exp_zeros,
                          int trailing_zeros, int dec, int e, unsigned fmt_flags) {
    char kind = (char)(fmt_flags & 0xFF);
    bool upper = (fmt_flags & OV_FORMAT_UPPER) != 0;
    char *p = pos;

    // A mantissa rounded up to the cap (9.99 becoming 10.0) has one digit more.
    if (m >= cap) {
        if (kind == 'f') {
            if (dec != 255) {
                dec++;
            }
            num_digits++;
        } else {
            e++;
            m /= 10u;
        }
    }

    bool point_written = dec == 255;
    if (kind == 'g') {
        if (e > 0 && e < max_exp_zeros) {
            dec += e;
            e = 0;
        } else if (e < 0 && e >= -4) {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -e - 1; i++) {
                *p++ = '0';
            }
            point_written = true;
            dec = 255;
            e = 0;
        }
    }

    int digit_count = num_digits + trailing_zeros;
    if (!point_written && dec + 1 > digit_count) {
        // A positional integer part longer than the digits.
        trailing_zeros += dec + 1 - digit_count;
        digit_count = dec + 1;
    }
    bool with_point = !point_written && dec + 1 < digit_count;

    // Digits, then the zeros past the budget, with the point where the integer part ends.
    char digits[MAX_DIGITS + 1];
    write_digits(digits, m, num_digits);
    for (int i = 0; i < digit_count; i++) {
        *p++ = i < num_digits ? digits[i] : '0';
        if (with_point && i == dec) {
            *p++ = '.';
        }
    }

    if (kind == 'g' && (with_point || point_written)) {
        while (p[-1] == '0') {
            p--;
        }
        if (p[-1] == '.') {
            p--;
        }
    }

    if (kind != 'f' && (e != 0 || kind == 'e')) {
        *p++ = upper ? 'E' : 'e';
        unsigned ue = (unsigned)e;
        if (e < 0) {
            *p++ = '-';
            ue = (unsigned)-e;
        } else {
            *p++ = '+';
        }
        if (ue > 99) {
            *p++ = (char)('0' + ue / 100u);
            ue %= 100u;
        }
        *p++ = (char)('0' + ue / 10u);
        *p++ = (char)('0' + ue % 10u);
    }
    *p = 0;
    return (size_t)(p - buf);
}

int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    char *s = buf;
    if (signbit(f) && !isnan(f)) {
        *s++ = '-';
        f = -f;
    } else if (sign != 0) {
        *s++ = sign;
    }
    int room = (int)buf_size - (int)(s - buf);
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char kind = (char)(fmt | 0x20);
    if (kind != 'e' && kind != 'f') {
        kind = 'g';
    }

    if (isinf(f) || isnan(f)) {
        s = write_text(s, isinf(f) ? "inf" : "nan", upper);
        *s = 0;
        return (int)(s - buf);
    }

    int digit_room = room - 3;
    int pos_limit;
    if (prec < 0) {
        prec = 6;
        pos_limit = digit_room < 6 ? digit_room : 6;
    } else if (prec == OV_FLOAT_PREC_ROUND_TRIP) {
        prec = MAX_DIGITS;
        pos_limit = 16;
    } else {
        pos_limit = prec < digit_room ? prec : digit_room;
    }

    int e = f == 0.0f ? 0 : decimal_exponent(f);
    char *digits_at = s;
    digit_plan plan{};
    plan.e = e;
    plan.pos_limit = pos_limit;
    char layout_kind = kind;
    int budget;
    if (kind == 'f') {
        if (prec >= room - 2) {
            prec = digit_room;
        }
        if (e > 0 && e + 1 + prec > digit_room) {
            // Too wide for the buffer with every decimal: the "g" style with as many digits.
            layout_kind = 'g';
            budget = prec + 1;
            plan.dec = 0;
            plan.kshift = -e - 1;
        } else if (e >= 0) {
            budget = e + 1 + prec;
            plan.dec = e;
            plan.kshift = -e - 1;
        } else if (e >= -2 || prec <= 2) {
            budget = prec + 1;  // the first digit is the units 0
            plan.dec = 0;
            plan.kshift = -1;
        } else {
            int z = (-e < prec ? -e : prec) - 2;
            *digits_at++ = '0';
            *digits_at++ = '.';
            for (int i = 0; i < z; i++) {
                *digits_at++ = '0';
            }
            budget = prec - z;
            plan.dec = 255;
            plan.kshift = z;
        }
    } else {
        budget = kind == 'e' ? prec + 1 : (prec == 0 ? 1 : prec);
        plan.dec = 0;
        plan.kshift = -e - 1;
    }
    plan.flags = (unsigned char)layout_kind | (upper ? OV_FORMAT_UPPER : 0u);

    plan.total = budget < MAX_DIGITS ? budget : MAX_DIGITS;
    if (budget > MAX_DIGITS) {
        int used = (int)(digits_at - s);
        int fit = room - used - MAX_DIGITS - (layout_kind == 'f' ? 3 : 7);
        int want = budget - MAX_DIGITS;
        plan.extra_zeros = want < fit ? want : (fit > 0 ? fit : 0);
    }

    int n = plan.total < FIRST_DIGITS ? plan.total : FIRST_DIGITS;
    uint32_t best_m = 0;
    int best_n = 0;
    float best_diff = 0.0f;
    bool have_best = false;
    for (;;) {
        uint32_t m = scaled_mantissa(f, n, n + plan.kshift);
        size_t len = lay_out(plan, m, n, buf, digits_at);
        uint32_t step = n <= FIRST_DIGITS ? 1u : 1u << (3 * n - 18);
        for (int tries = 0;; tries++) {
            float back = 0.0f;
            ov_parse_float_internal(s, len - (size_t)(s - buf), &back);
            if (ov_float_same_30(back, f)) {
                return (int)len;
            }
            float diff = fabsf(back - f);
            if (!have_best || diff < best_diff || (diff == best_diff && m % 10u == 0 && best_m % 10u != 0)) {
                best_m = m;
                best_n = n;
                best_diff = diff;
                have_best = true;
            }
            if (tries == MAX_TRIES) {
                return (int)len;
            }
            if (step == 0) {
                break;
            }
            if (back < f) {
                m += step;
            } else if (m >= step) {
                m -= step;
            }
            step /= 2u;
            len = lay_out(plan, m, n, buf, digits_at);
        }
        if (n < plan.total) {
            n++;
            continue;
        }
        return (int)lay_out(plan, best_m, best_n, buf, digits_at);
    }
}
