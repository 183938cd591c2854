// Stand-in for the number parser's float reading until it is on main: the same digit,
// pending-zero and exponent rules, so the formatter's read-back sees what the firmware's parser
// gives.
#include <math.h>
#include <stddef.h>
#include <stdint.h>

// Decimal text becomes a float in two steps: the parser gathers the digits into a 32-bit integer
// mantissa and a power of ten, then the scaler applies that power once at the end. The scaler
// splits 10^k into 2^k, done by changing the exponent, and 5^k. Keeping the digits in an integer
// leaves rounding to the last few float operations.
float ov_decimal_exp(float x, int k) {
    if (k == 0 || x == 0.0f) {
        return x;
    }
    // Powers of five up to 5^10 are exact in a float, so small negative exponents cost one rounded
    // division: 15 with k = -1 becomes 7.5, then 1.5.
    static const float pow5[11] = {1.0f, 5.0f, 25.0f, 125.0f, 625.0f, 3125.0f, 15625.0f,
                                   78125.0f, 390625.0f, 1953125.0f, 9765625.0f};
    x = scalbnf(x, k);
    if (k > 0 || k < -10) {
        return x * powf(5.0f, (float)k);
    }
    return x / pow5[-k];
}

// Returns where reading stopped, or nullptr with *result untouched when the text ends right after
// the exponent mark or its sign. A leading sign is not consumed.
const char *ov_parse_float_internal(const char *str, size_t len, float *result) {
    const char *p = str, *end = str + len;
    uint32_t mant = 0;
    int pend_int = 0, pend_frac = 0, adj = 0, exp_val = 0;
    bool in_frac = false, exp_neg = false;
    for (; p < end; p++) {
        char c = *p;
        if (c == '_') {
            continue;
        }
        if (c >= '0' && c <= '9') {
            int d = c - '0';
            // Zeros wait until a nonzero digit follows. Trailing integer zeros then go to the
            // exponent and trailing fraction zeros vanish: "1.50" gives mantissa 15 and adj -1.
            if (d == 0) {
                (in_frac ? pend_frac : pend_int)++;
                continue;
            }
            for (; pend_int > 0; pend_int--) {
                // Above this limit another digit might overflow 32 bits. Further integer digits
                // then just raise the exponent, and fraction digits are dropped.
                if (mant > 429496727u) {
                    adj++;
                } else {
                    mant *= 10u;
                }
            }
            for (; pend_frac > 0; pend_frac--) {
                if (mant <= 429496727u) {
                    mant *= 10u;
                    adj--;
                }
            }
            if (mant <= 429496727u) {
                mant = mant * 10u + (uint32_t)d;
                adj -= in_frac;
            } else if (!in_frac) {
                adj++;
            }
        } else if (c == '.' && !in_frac) {
            in_frac = true;
        } else if (c == 'e' || c == 'E') {
            p++;
            if (p < end && (*p == '+' || *p == '-')) {
                exp_neg = *p == '-';
                p++;
            }
            if (p >= end) {
                return nullptr;
            }
            for (; p < end; p++) {
                if (*p == '_') {
                    continue;
                }
                if (*p < '0' || *p > '9') {
                    break;
                }
                // Stops accumulating before int overflows, while the remaining digits are still
                // consumed.
                if (exp_val <= 107374180) {
                    exp_val = exp_val * 10 + (*p - '0');
                }
            }
            break;
        } else {
            break;
        }
    }
    *result = ov_decimal_exp((float)mant, pend_int + adj + (exp_neg ? -exp_val : exp_val));
    return p;
}
