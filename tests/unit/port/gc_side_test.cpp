// The port layer's and background queue's dealings with the collected heap.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"

namespace {

class WithHeap : public ::testing::Test {
protected:
    void SetUp() override {
        port_heap_init();
        ov_stack_set_top(port_stack_get_top());  // the collector scans this thread's stack
        area = static_cast<char *>(port_malloc(32 * 1024, false));
        gc_init(area, area + 32 * 1024);
    }
    void TearDown() override {
        gc_deinit();
        port_free(area);
    }
    char *area = nullptr;
};

TEST_F(WithHeap, FreeObjReturnsBuffersToTheirOwnHeap) {
    fenlock_free_obj(ov_const_none);  // ignored
    void *on_gc = gc_alloc(64, 0);
    ASSERT_TRUE(gc_ptr_on_heap(on_gc));
    fenlock_free_obj(OV_OBJ_FROM_PTR(on_gc));
    EXPECT_EQ(gc_nbytes(on_gc), 0u);  // freed on the collected heap
    size_t used = port_heap_get_used();
    void *on_port = port_malloc(64, false);
    EXPECT_GT(port_heap_get_used(), used);
    fenlock_free_obj(OV_OBJ_FROM_PTR(on_port));
    EXPECT_EQ(port_heap_get_used(), used);
}

int runs;
void count(void *) { runs++; }

TEST_F(WithHeap, ResetDropsWorkThatLivesOnTheCollectedHeap) {
    static background_callback_t kept_static, static_with_heap_data;
    auto *on_heap = static_cast<background_callback_t *>(gc_alloc(sizeof(background_callback_t), 0));
    memset(on_heap, 0, sizeof *on_heap);
    void *heap_data = gc_alloc(16, 0);
    runs = 0;
    background_callback_add(on_heap, count, nullptr);
    background_callback_add(&kept_static, count, nullptr);
    background_callback_add(&static_with_heap_data, count, heap_data);
    background_callback_reset();
    EXPECT_EQ(on_heap->next, nullptr);
    EXPECT_EQ(on_heap->prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(runs, 1);  // only the static record with static data survived
    background_callback_add(&static_with_heap_data, count, nullptr);  // can be queued again
    background_callback_run_all();
    EXPECT_EQ(runs, 2);
}

TEST_F(WithHeap, CollectionKeepsTheDataOfQueuedWork) {
    static background_callback_t queued;
    void *data = gc_alloc(32, 0);
    void *unreferenced = gc_alloc(32, 0);
    background_callback_add(&queued, count, data);
    gc_collect_start();  // the C stack is not scanned here: only the roots given
    background_callback_gc_collect();
    gc_collect_end();
    EXPECT_GT(gc_nbytes(data), 0u);
    EXPECT_EQ(gc_nbytes(unreferenced), 0u);
    background_callback_reset();  // its data is on the heap: dropped
    EXPECT_TRUE(background_callback_pending_none());
}

// Overwrites the stack below the caller, so that dead pointers of finished calls are gone.
__attribute__((noinline)) void scrub_stack() {
    volatile char buf[8192];
    for (size_t i = 0; i < sizeof(buf); i++) buf[i] = 0;
}

background_callback_t heap_work;  // a static record: not a root itself
uintptr_t dropped_key;            // an unqueued block's address, hidden from the collector
bool data_intact;

void check_pattern(void *data) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    data_intact = true;
    for (int i = 0; i < 48; i++) data_intact = data_intact && p[i] == (uint8_t)(i * 7 + 1);
}

// The data's only reference is the queued record; the control block's is nowhere.
__attribute__((noinline)) void queue_work_with_heap_data() {
    auto *data = static_cast<uint8_t *>(gc_alloc(48, 0));
    for (int i = 0; i < 48; i++) data[i] = (uint8_t)(i * 7 + 1);
    background_callback_add(&heap_work, check_pattern, data);
    dropped_key = reinterpret_cast<uintptr_t>(gc_alloc(48, 0)) ^ 0x5A5A5A5Au;
}

// Data reached only through a queued background callback survives every collection (in the
// stress build also the one before each allocation), until the callback has run.
TEST_F(WithHeap, EveryCollectionKeepsTheDataOfQueuedWork) {
    queue_work_with_heap_data();
    scrub_stack();
    for (int i = 0; i < 200; i++) {
        void *junk = gc_alloc(16 * (1 + i % 5), 0);
        memset(junk, 0xEE, 16);
        if (i % 50 == 0) gc_collect();
    }
    gc_collect();
    EXPECT_GT(gc_nbytes(heap_work.data), 0u);
    EXPECT_EQ(gc_nbytes(reinterpret_cast<void *>(dropped_key ^ 0x5A5A5A5Au)), 0u);  // the control went
    data_intact = false;
    background_callback_run_all();
    EXPECT_TRUE(data_intact);
    heap_work.data = nullptr;
}

}  // namespace
