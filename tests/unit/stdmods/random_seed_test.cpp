// The random generator's first-use seeding: from the hardware random source, or from the
// millisecond clock when that source fails (the stand-in's entropy switch), and seed(n) replacing
// either. The generator state is process-wide, so the first test must be the first use.
#include <gtest/gtest.h>

#include "shared-bindings/random/__init__.h"
#include "shared-bindings/time/__init__.h"
#include "tw_standin.h"

namespace {

// The published yasmarang steps, written out apart from the firmware's code.
struct Model {
    uint32_t pad, n = 69, d = 233, dat = 0;
    explicit Model(uint32_t seed) : pad(seed) {}
    uint32_t next() {
        uint32_t t = pad + n * d + dat;
        pad = (t << 3) | (t >> 29);
        n = pad | 2;
        d ^= (t << 2) | (t >> 30);
        dat = (dat ^ (d >> 8) ^ pad ^ 1) & 0xFF;
        return pad ^ (pad >> 18) ^ (d << 5) ^ (dat << 1);
    }
};

TEST(RandomSeeding, FirstUseFallsBackToTheClockWhenTheRandomSourceFails) {
    tw_entropy_set_failing(true);
    uint64_t before = common_hal_time_monotonic_ms();
    uint32_t first = shared_modules_random_getrandbits(32);
    uint32_t second = shared_modules_random_getrandbits(32);
    uint64_t after = common_hal_time_monotonic_ms();
    tw_entropy_set_failing(false);
    bool matched = false;
    for (uint64_t ms = before; ms <= after && !matched; ms++) {
        Model model{uint32_t(ms)};
        matched = model.next() == first && model.next() == second;
    }
    EXPECT_TRUE(matched) << "outputs " << first << " " << second << " not seeded by a clock value in [" << before
                         << ", " << after << "]";
}

TEST(RandomSeeding, SeedReplacesTheFirstUseSeeding) {
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
        shared_modules_random_seed(seed);
        Model model(seed);
        for (int i = 0; i < 100; i++) {
            ASSERT_EQ(shared_modules_random_getrandbits(32), model.next()) << "seed " << seed << " output " << i;
        }
    }
}

// Ranges whose count, start + step x r or b + 1 do not fit 32 bits stay inside the range.
TEST(RandomRange, WideRangesStayInside) {
    struct {
        int64_t start, stop, step;
    } cases[] = {
        {INT32_MIN, INT32_MAX, 1},       {INT32_MIN, INT64_C(2147483648), 1},  // randint(-2**31, 2**31 - 1)
        {INT32_MIN, INT32_MAX, 1 << 30}, {INT32_MAX, INT32_MIN, -(1 << 30)},  {INT32_MAX, INT32_MIN, -3}, {-5, 5, 3},
    };
    shared_modules_random_seed(7);
    for (const auto &c : cases) {
        bool low_half = false, high_half = false;
        for (int i = 0; i < 400; i++) {
            int64_t v = shared_modules_random_randrange(c.start, c.stop, c.step);
            int64_t lo = c.step > 0 ? c.start : c.stop + 1;
            int64_t hi = c.step > 0 ? c.stop - 1 : c.start;
            ASSERT_TRUE(v >= lo && v <= hi) << v;
            ASSERT_EQ((v - c.start) % c.step, 0) << v;
            int64_t mid = lo + (hi - lo) / 2;
            (v <= mid ? low_half : high_half) = true;
        }
        EXPECT_TRUE(low_half && high_half) << c.start << " " << c.stop << " " << c.step;
    }
}

}  // namespace
