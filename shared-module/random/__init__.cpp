// The yasmarang generator and the algorithms of the random module.
#pragma GCC diagnostic warning "-Wdouble-promotion"
#include "shared-bindings/random/__init__.h"

#include <string.h>

#include "shared-bindings/os/__init__.h"
#include "shared-bindings/time/__init__.h"

// The initial pad doubles as the "never seeded" mark.
static constexpr uint32_t YASMARANG_UNSEEDED = 0xEDA4BABA;

// These four values are the whole generator state, shared by every function below; there is one
// sequence, not one for each caller.
static uint32_t yasmarang_pad = YASMARANG_UNSEEDED;
static uint32_t yasmarang_n = 69;
static uint32_t yasmarang_d = 233;
static uint8_t yasmarang_dat = 0;

// k must be 1 to 31, since a shift by 32 is undefined for a 32-bit value.
static uint32_t rotl(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

// The first draw without a seed takes its pad from the system's random source, or from the
// millisecond clock if that fails.
static uint32_t yasmarang(void) {
    if (yasmarang_pad == YASMARANG_UNSEEDED) {
        uint8_t bytes[4];
        if (common_hal_os_urandom(bytes, sizeof bytes)) {
            memcpy(&yasmarang_pad, bytes, sizeof bytes);
        } else {
            yasmarang_pad = uint32_t(common_hal_time_monotonic_ms());
        }
    }
    // The sums wrap modulo 2^32, which the mixing relies on.
    uint32_t t = yasmarang_pad + yasmarang_n * yasmarang_d + yasmarang_dat;
    yasmarang_pad = rotl(t, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotl(t, 2);
    yasmarang_dat = uint8_t(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ (uint32_t(yasmarang_dat) << 1);
}

// Resets all four values, so that equal seeds repeat the same sequence.
void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_modules_random_getrandbits(uint8_t n) {
    // n of 32 or more is split off because that shift would be undefined; n = 0 gives mask 0 and
    // so the result 0.
    uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << n) - 1;
    return yasmarang() & mask;
}

// Rejection sampling under the smallest all-ones mask that covers count: no modulo bias.
int64_t shared_modules_random_randrange(int64_t start, int64_t stop, int64_t step) {
    // Counts the values, rounding up: 0 to 10 by 3 gives 12 / 3 = 4 (0, 3, 6, 9). The range must
    // not be empty and step must not be 0.
    uint64_t count = step > 0 ? uint64_t(stop - start + step - 1) / uint64_t(step)
                              : uint64_t(start - stop - step - 1) / uint64_t(-step);
    uint64_t mask = 1;
    while (mask < count) {
        mask = (mask << 1) | 1;
    }
    uint64_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= count);
    return start + step * int64_t(r);
}

// 23 random mantissa bits under the exponent of [1.0, 2.0), then shifted down to [0.0, 1.0).
ov_float_t shared_modules_random_random(void) {
    uint32_t bits = 0x3F800000u | (yasmarang() & 0x007FFFFFu);
    ov_float_t f;
    memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

ov_float_t shared_modules_random_uniform(ov_float_t a, ov_float_t b) {
    return a + (b - a) * shared_modules_random_random();
}
