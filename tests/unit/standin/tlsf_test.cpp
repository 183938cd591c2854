// The TLSF allocator against a model: every live block keeps its contents, blocks never overlap,
// the walk accounts for every byte, and fit sizes are always satisfiable.
#include "rtos/tlsf.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

// Totals of one pass over the pool. The sizes are payload only; headers are accounted for through
// the number of blocks.
struct Walk {
    size_t used = 0, free_bytes = 0, blocks = 0, largest_free = 0;
};

// Called by tlsf_walk_pool for each block, used or free, with user pointing to the Walk being
// filled. Every payload must start on a multiple of 8.
void walker(void *ptr, size_t size, int used, void *user) {
    Walk *w = static_cast<Walk *>(user);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % 8, 0u);
    w->blocks++;
    (used ? w->used : w->free_bytes) += size;
    if (!used && size > w->largest_free) w->largest_free = size;
}

// Gives each test its own fresh 64 KiB pool. The allocator keeps its own data inside memory, so
// the vector must not be resized while tlsf is in use, and releasing it is all the cleanup needed.
class Tlsf : public ::testing::Test {
protected:
    void SetUp() override {
        memory.assign(64 * 1024, 0);
        tlsf = tlsf_create_with_pool(memory.data(), memory.size(), 0x70000);
        // A fatal failure in SetUp keeps the test body from running with a null allocator.
        ASSERT_NE(tlsf, nullptr);
    }
    Walk walk() {
        Walk w;
        tlsf_walk_pool(tlsf_get_pool(tlsf), walker, &w);
        return w;
    }
    std::vector<uint8_t> memory;
    tlsf_t tlsf = nullptr;
};

TEST_F(Tlsf, FreshPoolIsOneFreeBlockAndFreeingMergesBack) {
    Walk w0 = walk();
    EXPECT_EQ(w0.blocks, 1u);
    EXPECT_EQ(w0.used, 0u);
    void *a = tlsf_malloc(tlsf, 100), *b = tlsf_malloc(tlsf, 200), *c = tlsf_malloc(tlsf, 300);
    ASSERT_TRUE(a && b && c);
    EXPECT_GE(tlsf_block_size(a), 100u);
    // The three allocations plus the remaining free block.
    EXPECT_EQ(walk().blocks, 4u);
    // Both neighbours are still in use, so nothing merges yet. This order covers merging with the
    // block behind and then with both sides.
    tlsf_free(tlsf, b);
    tlsf_free(tlsf, a);  // merges with b
    tlsf_free(tlsf, c);  // merges with both and the rest
    Walk w1 = walk();
    EXPECT_EQ(w1.blocks, 1u);
    // Equal to the fresh pool, so the space of the split headers has been recovered as well.
    EXPECT_EQ(w1.free_bytes, w0.free_bytes);
}

TEST_F(Tlsf, EdgeRequests) {
    EXPECT_EQ(tlsf_malloc(tlsf, 0), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf, 1u << 20), nullptr);  // larger than the pool
    void *p = tlsf_malloc(tlsf, 1);
    ASSERT_NE(p, nullptr);
    // One byte is rounded up to the smallest payload, 8.
    EXPECT_EQ(tlsf_block_size(p), 8u);
    // After this p is gone and must not be freed again; the walk confirms that nothing is in use.
    EXPECT_EQ(tlsf_realloc(tlsf, p, 0), nullptr);  // realloc to 0 frees
    EXPECT_EQ(walk().used, 0u);
    // With a null block, realloc works like malloc.
    void *q = tlsf_realloc(tlsf, nullptr, 24);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(tlsf_realloc(tlsf, q, 1u << 20), nullptr);  // fails: the old block stays
    EXPECT_EQ(walk().used, tlsf_block_size(q));
    tlsf_free(tlsf, q);
    std::vector<uint8_t> tiny(64);
    // 64 bytes cannot hold the allocator's own tables, so creation must fail cleanly with null.
    EXPECT_EQ(tlsf_create_with_pool(tiny.data(), tiny.size(), 0x70000), nullptr);
}

TEST_F(Tlsf, ReallocGrowsInPlaceIntoFreeNeighbour) {
    void *a = tlsf_malloc(tlsf, 64);
    memset(a, 0x5a, 64);
    void *b = tlsf_realloc(tlsf, a, 4000);
    EXPECT_EQ(a, b);  // the rest of the pool follows it
    for (int i = 0; i < 64; i++) ASSERT_EQ(static_cast<uint8_t *>(b)[i], 0x5a);
    // Takes the space behind b, so the next growth cannot happen in place and has to copy the
    // contents.
    void *c = tlsf_malloc(tlsf, 16);  // now a block right behind b
    void *d = tlsf_realloc(tlsf, b, 8000);
    EXPECT_NE(d, b);  // had to move
    for (int i = 0; i < 64; i++) ASSERT_EQ(static_cast<uint8_t *>(d)[i], 0x5a);
    void *e = tlsf_realloc(tlsf, d, 100);  // shrinking stays in place
    EXPECT_EQ(e, d);
    tlsf_free(tlsf, c);
    tlsf_free(tlsf, e);
    // A single block at the end also shows that the move to d released the old block.
    EXPECT_EQ(walk().blocks, 1u);
}

TEST_F(Tlsf, FitSizeOfLargestFreeBlockIsAlwaysGranted) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<void *> live;
    for (int round = 0; round < 300; round++) {
        // Allocates in about two of three rounds, and whenever nothing is live, so the pool fills
        // up and fragments. A refused allocation is simply not recorded.
        if (live.empty() || rng() % 3) {
            if (void *p = tlsf_malloc(tlsf, 1 + rng() % 3000)) live.push_back(p);
        } else {
            size_t i = rng() % live.size();
            tlsf_free(tlsf, live[i]);
            live.erase(live.begin() + long(i));
        }
        // TLSF rounds a request up to a size class when it searches, so asking for exactly the
        // largest free size can fail. The fit size is the amount that must be granted.
        size_t fit = tlsf_fit_size(tlsf, walk().largest_free);
        EXPECT_LE(fit, walk().largest_free);
        if (fit == 0) continue;
        void *p = tlsf_malloc(tlsf, fit);
        ASSERT_NE(p, nullptr) << "fit " << fit;
        // Freed at once, so that the probe does not use up space the next rounds need.
        tlsf_free(tlsf, p);
    }
    for (void *p : live) tlsf_free(tlsf, p);
}

TEST_F(Tlsf, RandomRunKeepsContentsAndAccounts) {
    std::mt19937 rng(1234);
    // Ordered by address, which the overlap check below depends on.
    std::map<uint8_t *, std::pair<size_t, uint8_t>> model;  // block -> (size asked, fill byte)
    // Stays constant however the pool is split: each block costs an 8-byte header, so cutting one
    // block of F bytes leaves F - 8 of payload and 16 of headers.
    const size_t total = walk().free_bytes + 8;             // payload plus header of the one free block
    auto check = [&](uint8_t *p) {
        auto [size, fill] = model[p];
        for (size_t i = 0; i < size; i++) ASSERT_EQ(p[i], fill) << "block corrupted";
    };
    for (int step = 0; step < 4000; step++) {
        // Of ten values, 0 to 4 allocate, 5 to 7 free and 8 to 9 reallocate. An empty model forces
        // an allocation.
        unsigned op = rng() % 10;
        if (op < 5 || model.empty()) {
            // Mostly 1 to 200 bytes, with one in four up to 6000, to mix small and large blocks.
            size_t size = 1 + (rng() % 4 == 0 ? rng() % 6000 : rng() % 200);
            uint8_t *p = static_cast<uint8_t *>(tlsf_malloc(tlsf, size));
            if (!p) continue;
            uint8_t fill = uint8_t(rng());
            memset(p, fill, size);
            model[p] = {size, fill};
        } else {
            auto it = std::next(model.begin(), long(rng() % model.size()));
            uint8_t *p = it->first;
            check(p);
            if (op < 8) {
                tlsf_free(tlsf, p);
                model.erase(it);
            } else {
                size_t size = 1 + rng() % 5000;
                uint8_t *q = static_cast<uint8_t *>(tlsf_realloc(tlsf, p, size));
                if (!q) continue;  // the old block stays valid
                // Copied out, because the entry is erased next and the new block may have the same
                // address or another.
                auto [old_size, fill] = it->second;
                model.erase(it);
                // Only the smaller of the two sizes is preserved; bytes gained by growing have no
                // defined content.
                for (size_t i = 0; i < std::min(old_size, size); i++) ASSERT_EQ(q[i], fill);
                uint8_t refill = uint8_t(rng());
                // Fills the whole requested size, so a block that reached into a neighbour would
                // be caught by that neighbour's check.
                memset(q, refill, size);
                model[q] = {size, refill};
            }
        }
        if (step % 200 == 0) {
            size_t used = 0;
            uint8_t *end = nullptr;
            for (auto &[p, info] : model) {
                // In address order, each block must start at or after the end of the one before.
                ASSERT_GE(p, end) << "blocks overlap";
                end = p + tlsf_block_size(p);
                ASSERT_GE(tlsf_block_size(p), info.first);
                used += tlsf_block_size(p);
            }
            Walk w = walk();
            // Equal sums mean that the pool holds no used block the model does not know about.
            EXPECT_EQ(w.used, used);
            EXPECT_EQ(w.used + w.free_bytes + 8 * w.blocks, total) << "walk lost bytes";
        }
    }
    for (auto &[p, info] : model) {
        check(p);
        tlsf_free(tlsf, p);
    }
    EXPECT_EQ(walk().blocks, 1u);
}

}  // namespace
