/*
 * Checks the byte ring buffer first with small hand-traced cases and then with a long random run
 * against a std::deque. Each test hands its own stack array to ringbuf_init, which must come
 * before any other call on the ring. Single puts and gets signal full or empty with -1, while the
 * bulk calls return how many bytes they moved.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <random>

#include "py/ringbuf.h"

namespace {

TEST(Ringbuf, FullAndEmptyUseEveryByte) {
    uint8_t storage[4];
    ringbuf_t r;
    ASSERT_TRUE(ringbuf_init(&r, storage, sizeof storage));
    EXPECT_EQ(ringbuf_get(&r), -1);
    // All four bytes can be filled; no slot is kept free to tell full from empty.
    for (int i = 0; i < 4; i++) EXPECT_EQ(ringbuf_put(&r, uint8_t(i)), 0);
    EXPECT_EQ(ringbuf_put(&r, 9), -1);
    EXPECT_EQ(ringbuf_num_empty(&r), 0u);
    EXPECT_EQ(ringbuf_num_filled(&r), 4u);
    // 0xFF is a byte like any other, not the end marker.
    ringbuf_clear(&r);
    ringbuf_put(&r, 0xFF);
    EXPECT_EQ(ringbuf_get(&r), 255);
}

TEST(Ringbuf, PartialBulkOperationsAndWrap) {
    uint8_t storage[4];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof storage);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ringbuf_put(&r, 0);
    // One byte is already in, so only 1, 2 and 3 of the ten fit.
    EXPECT_EQ(ringbuf_put_n(&r, ten, 10), 3u);
    uint8_t out[8];
    EXPECT_EQ(ringbuf_get_n(&r, out, 2), 2u);
    // Two bytes were read, so 6 and 7 fit and 8 is left out. The ring then holds 2, 3, 6, 7.
    EXPECT_EQ(ringbuf_put_n(&r, ten + 5, 3), 2u);  // wraps around the end of the storage
    EXPECT_EQ(ringbuf_get_n(&r, out, 8), 4u);
    const uint8_t expect[4] = {2, 3, 6, 7};
    EXPECT_EQ(0, memcmp(out, expect, 4));
    EXPECT_FALSE(ringbuf_init(&r, nullptr, 4));
}

TEST(Ringbuf, RandomOperationsMatchAQueue) {
    // Seven is not a power of two, so wrapping by a bit mask would fail here.
    uint8_t storage[7];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof storage);
    std::deque<uint8_t> model;
    // The fixed seed makes a failing step repeatable.
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; step++) {
        if (rng() % 2) {
            uint8_t b = uint8_t(rng());
            int expect = model.size() == sizeof storage ? -1 : 0;
            ASSERT_EQ(ringbuf_put(&r, b), expect);
            if (expect == 0) model.push_back(b);
        } else {
            int expect = model.empty() ? -1 : model.front();
            ASSERT_EQ(ringbuf_get(&r), expect);
            if (!model.empty()) model.pop_front();
        }
        ASSERT_EQ(ringbuf_num_filled(&r), model.size());
        // The write position always follows from the read position and the fill count, which also
        // tells full from empty when both positions are equal.
        ASSERT_EQ(r.next_write, (r.next_read + r.used) % r.size);
    }
}

}  // namespace

// The collected heap is not part of this test program.
void *m_malloc_without_collect(size_t num_bytes) { return malloc(num_bytes); }
