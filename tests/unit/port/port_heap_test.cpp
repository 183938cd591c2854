// The port heap over the board's RAM region, its C library fallback, and RTOS error reporting.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "py/gc.h"
#include "py/runtime.h"
#include "rtos/board.h"
#include "supervisor/port.h"
#include "tw_standin.h"

namespace {

std::string logged;
// Appends, because one log line may arrive in several pieces; tests clear the string before the
// output they want to compare.
void capture(const char *text, size_t length) { logged.append(text, length); }

// The pool is set up once and shared by all tests of this suite, so each test gives back what it
// takes. Log output is captured only around that set-up, which lets the first test examine it
// later.
class PortHeap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        logged.clear();
        tw_log_set_sink(capture);
        port_heap_init();
        tw_log_set_sink(nullptr);
    }
};

TEST_F(PortHeap, InitLogsTheRegionOnce) {
    EXPECT_NE(logged.find("Init heap at "), std::string::npos) << logged;
    // 458752 bytes are 448 * 1024, the whole region.
    EXPECT_NE(logged.find("with size 458752"), std::string::npos) << logged;
    // The held block makes a second set-up visible: a pool laid afresh would count its space as
    // free and report a different largest size.
    void *held = port_malloc(100, false);
    size_t largest = port_heap_get_largest_free_size();
    port_heap_init();  // a second call must not lay a new pool over the live one
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    port_free(held);
}

// Takes 4 KiB blocks until one comes from outside the pool, which proves the fallback without
// knowing the pool's overhead. Ownership is decided by address, so free and realloc can send each
// block back to the heap it came from.
TEST_F(PortHeap, FullPoolFallsBackToTheCLibraryHeapAndFreesThere) {
    std::vector<void *> pool_blocks;
    size_t used_before = port_heap_get_used();
    for (;;) {
        void *p = port_malloc(4096, false);
        ASSERT_NE(p, nullptr);
        if (!port_heap_owns(p)) {  // the pool had no room: this one is the C library's
            // Read while the fallback block is live: the pool's count must not change when that
            // block is freed.
            size_t used = port_heap_get_used();
            memset(p, 0xa5, 4096);
            port_free(p);  // back to the C library, not into the pool
            EXPECT_EQ(port_heap_get_used(), used);
            void *bigger = port_realloc(nullptr, 100000, false);  // realloc of null is malloc
            ASSERT_NE(bigger, nullptr);
            EXPECT_FALSE(port_heap_owns(bigger));
            bigger = port_realloc(bigger, 200000, false);  // a C library block stays with it
            ASSERT_NE(bigger, nullptr);
            EXPECT_FALSE(port_heap_owns(bigger));
            port_free(bigger);
            break;
        }
        pool_blocks.push_back(p);
    }
    // 448 KiB hold at most 112 blocks of 4 KiB, and bookkeeping takes some of that, so the test
    // asks for more than 100.
    EXPECT_GT(pool_blocks.size(), 100u);  // most of the 448 KiB came from the pool
    // The pool blocks are still held here, so this agrees with the request that the pool has just
    // failed to serve.
    EXPECT_LT(port_heap_get_largest_free_size(), 4096u);
    for (void *p : pool_blocks) port_free(p);
    EXPECT_EQ(port_heap_get_used(), used_before);
    port_free(nullptr);
}

TEST_F(PortHeap, LargestFreeSizeShrinksAsBlocksAreTaken) {
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, 400u * 1024);
    EXPECT_LE(largest, 448u * 1024);
    std::vector<void *> taken;
    for (int i = 0; i < 4; i++) {
        void *p = port_malloc(32 * 1024, false);
        ASSERT_TRUE(port_heap_owns(p));
        taken.push_back(p);
        size_t now = port_heap_get_largest_free_size();
        EXPECT_LT(now, largest);
        largest = now;
    }
    // The reported size must already exclude the pool's own overhead, otherwise a request for
    // exactly this many bytes would land in the C library heap.
    void *fits = port_malloc(largest, false);  // the reported size can be had from the pool
    EXPECT_TRUE(port_heap_owns(fits));
    port_free(fits);
    for (void *p : taken) port_free(p);
}

TEST_F(PortHeap, PoolReallocKeepsContentsAndCountsBytes) {
    size_t before = port_heap_get_used();
    char *p = static_cast<char *>(port_malloc(100, false));
    ASSERT_TRUE(port_heap_owns(p));
    strcpy(p, "kept across realloc");
    char *q = static_cast<char *>(port_realloc(p, 10000, false));
    ASSERT_TRUE(port_heap_owns(q));
    EXPECT_STREQ(q, "kept across realloc");
    EXPECT_GE(port_heap_get_used(), before + 10000);
    // 16 MiB can never fit in the 448 KiB pool. The result is null and not a C library block, so a
    // pool block does not change heaps when it grows.
    EXPECT_EQ(port_realloc(q, 1u << 24, false), nullptr);  // no room: null, old block kept
    EXPECT_STREQ(q, "kept across realloc");
    port_free(q);
    EXPECT_EQ(port_heap_get_used(), before);
    void *r = port_malloc(64, false);
    EXPECT_EQ(port_realloc(r, 0, false), nullptr);  // frees, and the count follows
    EXPECT_EQ(port_heap_get_used(), before);
}

// Two threads (as the main and USB mass-storage threads do) allocate, grow and free at once;
// each block keeps its checksum.
TEST_F(PortHeap, RandomRunAgainstAModelFromTwoThreads) {
    // The model maps each live address to its size and checksum. A step allocates, frees or
    // reallocates, and a block's checksum is verified before it is given up, so a write by the
    // other thread or by the allocator into a live block shows up. Each thread has its own model,
    // generator and result flag; only the heap is shared.
    auto run = [](unsigned seed, bool *ok) {
        std::mt19937 rng(seed);
        std::map<uint8_t *, std::pair<size_t, uint32_t>> live;
        auto sum = [](const uint8_t *p, size_t n) {
            uint32_t s = 0;
            // Order matters in this sum: bytes 1, 2 give 1 * 31 + 2 = 33, while 2, 1 give 63.
            // Overflow wraps, which is well defined for unsigned values.
            for (size_t i = 0; i < n; i++) s = s * 31 + p[i];
            return s;
        };
        auto fill = [&](uint8_t *p, size_t n) {
            for (size_t i = 0; i < n; i++) p[i] = uint8_t(rng());
            return sum(p, n);
        };
        *ok = true;
        for (int step = 0; step < 3000 && *ok; step++) {
            unsigned op = rng() % 3;
            // An empty model must allocate, since the pick below takes a remainder by its size.
            if (op == 0 || live.empty()) {
                // About one request in eight may reach 20000 bytes and the rest stay within 300,
                // which mixes large and small blocks.
                size_t n = 1 + rng() % (rng() % 8 == 0 ? 20000 : 300);
                uint8_t *p = static_cast<uint8_t *>(port_malloc(n, false));
                if (!p) continue;
                live[p] = {n, fill(p, n)};
                continue;
            }
            auto it = std::next(live.begin(), long(rng() % live.size()));
            uint8_t *p = it->first;
            auto [n, s] = it->second;
            if (sum(p, n) != s) *ok = false;
            // The entry goes before the block does, because a realloc may return another address.
            live.erase(it);
            if (op == 1) {
                port_free(p);
            } else {
                size_t m = 1 + rng() % 30000;
                // The old block may not be read after a successful realloc, so its contents are
                // copied beforehand.
                std::vector<uint8_t> old(p, p + n);
                uint8_t *q = static_cast<uint8_t *>(port_realloc(p, m, false));
                if (!q) {
                    // A failed realloc leaves the old block valid and owned by the caller, so it
                    // returns to the model to be checked and freed later.
                    live[p] = {n, s};
                    continue;
                }
                // Only the smaller of the two sizes is preserved: going from 300 to 100 bytes,
                // just the first 100 are compared.
                if (memcmp(q, old.data(), std::min(n, m)) != 0) *ok = false;
                live[q] = {m, fill(q, m)};
            }
        }
        for (auto &[p, info] : live) {
            if (sum(p, info.first) != info.second) *ok = false;
            port_free(p);
        }
    };
    size_t before = port_heap_get_used();
    bool ok_main = false, ok_other = false;
    // Different fixed seeds give the threads different sequences, each the same on every run.
    std::thread other(run, 99u, &ok_other);
    run(5u, &ok_main);
    other.join();
    EXPECT_TRUE(ok_main);
    EXPECT_TRUE(ok_other);
    EXPECT_EQ(port_heap_get_used(), before);
}

TEST(ZephyrError, LogsTheErrorNameOrNumber) {
    struct Case {
        int err;
        const char *line;
    };
    const Case cases[] = {
        {-22, "EINVAL\n"},      {-5, "EIO\n"},     {-134, "ENOTSUP\n"},       {-128, "ENOTCONN\n"},
        {-112, "EADDRINUSE\n"}, {-88, "ENOSYS\n"}, {-9, "Zephyr error -9\n"}, {-116, "Zephyr error -116\n"},
    };
    tw_log_set_sink(capture);
    // Codes with a known name log just the name; -9 and -116 have none here and are logged as
    // signed numbers.
    for (const Case &c : cases) {
        logged.clear();
        zephyr_error_log(c.err);
        EXPECT_EQ(logged, c.line) << c.err;
    }
    logged.clear();
    raise_zephyr_error(0);  // success: nothing logged, returns
    EXPECT_EQ(logged, "");
    tw_log_set_sink(nullptr);
}

TEST(ZephyrError, RaisesOSErrorWithThePositiveNumber) {
    static char heap[16 * 1024] __attribute__((aligned(16)));
    // Must come before anything is allocated on the collected heap, as an allocation may start a
    // collection.
    ov_stack_set_top(port_stack_get_top());  // the collector scans this thread's stack
    gc_init(heap, heap + sizeof heap);
    tw_log_set_sink(capture);
    for (int err : {-22, -9}) {
        logged.clear();
        nlr_buf_t nlr;
        // Stays null if the call returns without raising, and the assertion after the handler then
        // reports it.
        ov_obj_t raised = OV_OBJ_NULL;
        if (nlr_push(&nlr) == 0) {
            raise_zephyr_error(err);
            nlr_pop();
        } else {
            raised = OV_OBJ_FROM_PTR(nlr.ret_val);
        }
        ASSERT_NE(raised, OV_OBJ_NULL) << err;
        EXPECT_TRUE(
            ov_obj_is_subclass_fast(OV_OBJ_FROM_PTR(ov_obj_get_type(raised)), OV_OBJ_FROM_PTR(&ov_type_OSError)));
        // The exception carries the positive number: -22 becomes 22. The unnamed -9 is raised in
        // the same way, as 9.
        EXPECT_EQ(ov_obj_exception_get_value(raised), OV_OBJ_NEW_SMALL_INT(-err));
        EXPECT_EQ(logged, err == -22 ? "EINVAL\n" : "Zephyr error -9\n");
    }
    tw_log_set_sink(nullptr);
    gc_deinit();
}

TEST(PortLayer, FixedHooksAndStackBounds) {
    EXPECT_EQ(port_get_saved_word(), 0u);
    port_set_saved_word(0x1234);
    // Still 0 after the set: this port does not keep the word.
    EXPECT_EQ(port_get_saved_word(), 0u);
    EXPECT_FALSE(port_boot_button_pressed());
    EXPECT_TRUE(stack_ok(true));
    EXPECT_FALSE(stack_ok(false));
    int local;
    uint32_t *limit = port_stack_get_limit(), *top = port_stack_get_top();
    // The stack grows downwards, so the limit is the low end and a local variable lies between the
    // two bounds.
    EXPECT_LT(static_cast<void *>(limit), static_cast<void *>(&local));
    EXPECT_GT(static_cast<void *>(top), static_cast<void *>(&local));
    EXPECT_EQ(port_init(), SAFE_MODE_NONE);
    EXPECT_EQ(k_thread_priority_get(k_current_get()), 14);
}

}  // namespace
