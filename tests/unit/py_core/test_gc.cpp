// The collected heap: blocks, growth by areas, marking, finalisers, exhaustion, the Python stack
// and the C-stack depth check.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "py/objexcept.h"
#include "py_core_fixture.h"

extern std::string test_console;

namespace {

// Overwrites the stack below the caller, so that dead pointers of finished calls are gone.
__attribute__((noinline)) void scrub_stack() {
    volatile char buf[8192];
    for (size_t i = 0; i < sizeof(buf); i++) {
        buf[i] = 0;
    }
}

struct Heap : PyCore {
    size_t heap_bytes() const override { return 8192; }
};

TEST_F(Heap, BlocksComeZeroedAndRounded) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(m_malloc(0), nullptr);
    uint8_t *p = (uint8_t *)gc_alloc(17, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u);
    memset(p, 0xFF, 32);
    gc_free(p);
    uint8_t *q = (uint8_t *)gc_alloc(32, 0);
    EXPECT_EQ(q, p);  // the search starts from the freed block again
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(q[i], 0) << i;
    }
    EXPECT_EQ((uintptr_t)q % 16, 0u);
    EXPECT_TRUE(gc_ptr_on_heap(q));
    EXPECT_FALSE(gc_ptr_on_heap(&q));
}

TEST_F(Heap, ReallocInPlaceShrinkAndMove) {
    uint8_t *a = (uint8_t *)m_malloc(16);
    memset(a, 7, 16);
    uint8_t *grown = (uint8_t *)gc_realloc(a, 48, false);  // the blocks after it are free
    EXPECT_EQ(grown, a);
    EXPECT_EQ(gc_nbytes(a), 48u);
    EXPECT_EQ(a[15], 7);
    EXPECT_EQ(a[16], 0);
    uint8_t *b = (uint8_t *)m_malloc(16);          // right after a
    EXPECT_EQ(gc_realloc(a, 64, false), nullptr);  // blocked, and no move allowed
    uint8_t *moved = (uint8_t *)gc_realloc(a, 64, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(moved[0], 7);
    EXPECT_EQ(gc_nbytes(a), 0u);  // the old one is free
    EXPECT_EQ(gc_realloc(moved, 16, true), moved);
    EXPECT_EQ(gc_nbytes(moved), 16u);
    EXPECT_EQ(gc_realloc(b, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(b), 0u);
}

// Random allocations, frees and shrinks of 1 to 24 blocks: every answer is the lowest run that is
// long enough, as a block-by-block model of the heap sees it (everything below the first
// allocation is taken, everything above the model's blocks is free).
TEST_F(Heap, AllocationIsFirstFitAgainstAModel) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    test_max_new_split = 0;
    gc_info_t info;
    gc_info(&info);
    constexpr size_t SPAN = 320;
    ASSERT_GE(info.free, SPAN * 16);
    uint8_t *base = (uint8_t *)gc_alloc(16, 0);
    ASSERT_NE(base, nullptr);
    gc_free(base);
    std::vector<int> owner(SPAN, -1);  // model: which allocation holds each block
    struct Live {
        uint8_t *p;
        size_t at, n;
    };
    std::vector<Live> live;
    std::mt19937 rng(99);
    size_t used = 0;
    for (int step = 0; step < 3000; step++) {
        unsigned op = rng() % 8;
        if (op < 4 && used < 150) {
            size_t n = 1 + rng() % (rng() % 4 == 0 ? 24 : 4);
            size_t at = 0, run = 0;
            for (size_t b = 0; b < SPAN; b++) {
                run = owner[b] < 0 ? run + 1 : 0;
                if (run == n) {
                    at = b + 1 - n;
                    break;
                }
            }
            ASSERT_EQ(run, n);
            uint8_t *p = (uint8_t *)gc_alloc(n * 16, 0);
            ASSERT_EQ(p, base + at * 16) << "step " << step << ": " << n << " blocks";
            for (size_t b = at; b < at + n; b++) {
                owner[b] = (int)live.size();
            }
            live.push_back({p, at, n});
            used += n;
        } else if (!live.empty()) {
            size_t i = rng() % live.size();
            Live &l = live[i];
            size_t keep = op < 6 || l.n == 1 ? 0 : 1 + rng() % (l.n - 1);
            if (keep == 0) {
                gc_free(l.p);
            } else {
                ASSERT_EQ(gc_realloc(l.p, keep * 16, false), l.p);
            }
            for (size_t b = l.at + keep; b < l.at + l.n; b++) {
                owner[b] = -1;
            }
            used -= l.n - keep;
            l.n = keep;
            if (keep == 0) {
                live[i] = live.back();
                live.pop_back();
                for (size_t b = live.size() > i ? live[i].at : 0; live.size() > i && b < live[i].at + live[i].n; b++) {
                    owner[b] = (int)i;
                }
            }
        }
    }
}

TEST_F(Heap, GrowthAsksForAsMuchAgainCappedByThePortHeap) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    size_t collections = gc_collect_count();
    gc_info_t info;
    gc_info(&info);
    size_t first_pool = info.total;
    // fill the first area with live blocks held by a scanned table
    void **keep = (void **)m_malloc(600 * sizeof(void *));
    size_t n = 0;
    while (OV_STATE_MEM(area).next == nullptr) {
        keep[n++] = m_malloc(64);
        ASSERT_LT(n, 600u);
    }
    ov_state_mem_area_t *extra = OV_STATE_MEM(area).next;
    size_t region = (size_t)(extra->gc_pool_end - (uint8_t *)extra);
    // about the heap's size again: room for as many blocks as the heap had
    size_t extra_pool = (size_t)(extra->gc_pool_end - extra->gc_pool_start);
    EXPECT_GE(extra_pool, first_pool - 64);
    EXPECT_LE(extra_pool, first_pool + 128);
    EXPECT_GT(region, extra_pool);
    EXPECT_EQ(gc_area_count(), 2u);
    EXPECT_EQ(gc_collect_count(), collections);  // automatic collection off: grown without collecting

    // now cap it: the port heap has only 3000 bytes to give
    test_max_new_split = 3000;
    while (OV_STATE_MEM(area).next->next == nullptr) {
        ASSERT_LT(n, 600u);
        void *p = m_malloc_maybe(64);
        ASSERT_NE(p, nullptr);
        keep[n++] = p;
    }
    ov_state_mem_area_t *third = OV_STATE_MEM(area).next->next;
    EXPECT_LE((size_t)(third->gc_pool_end - (uint8_t *)third), 3000u);
    EXPECT_GE((size_t)(third->gc_pool_end - (uint8_t *)third), 3000u - 15);
    // a request that does not fit even a fresh area fails, without raising for the _maybe form
    test_max_new_split = 2000;
    EXPECT_EQ(m_malloc_maybe(4000), nullptr);
    EXPECT_EQ(gc_area_count(), 3u);
}

TEST_F(Heap, EmptiedExtraAreaReturnsToThePortHeap) {
    test_max_new_split = 16384;
    struct Run {
        static __attribute__((noinline)) void fill() {
            for (int i = 0; i < 300; i++) {
                m_malloc(48);  // garbage, but enough to need a second area between collections
            }
        }
    };
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    Run::fill();
    EXPECT_GE(gc_area_count(), 2u);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(gc_area_count(), 1u);  // the first area stays, the others went back
    EXPECT_TRUE(gc_alloc_possible());
}

struct BigHeap : PyCore {
    size_t heap_bytes() const override { return 512 * 1024; }
};

struct Node {
    Node *next;
    uint32_t value;
    uint32_t check;
    uint32_t pad;
};

TEST_F(BigHeap, TenThousandNodesSurviveCollections) {
    Node *head = nullptr;
    for (uint32_t i = 0; i < 10000; i++) {
        Node *n = (Node *)m_malloc(sizeof(Node));
        n->next = head;
        n->value = i;
        n->check = i * 2654435761u;
        head = n;
        if (i % 1000 == 0) {
            gc_collect();
        }
    }
    // a wide node: more children than the mark stack holds, so marking overflows and rescans
    Node **fan = (Node **)m_malloc(500 * sizeof(Node *));
    for (int i = 0; i < 500; i++) {
        fan[i] = (Node *)m_malloc(sizeof(Node));
        fan[i]->value = 77000 + i;
        fan[i]->next = (Node *)m_malloc(sizeof(Node));
        fan[i]->next->value = 88000 + i;
    }
    for (int round = 0; round < 3; round++) {
        scrub_stack();
        gc_collect();
        uint32_t expect = 9999;
        for (Node *n = head; n != nullptr; n = n->next, expect--) {
            ASSERT_EQ(n->value, expect);
            ASSERT_EQ(n->check, expect * 2654435761u);
            ASSERT_EQ(gc_nbytes(n), 16u);
        }
        EXPECT_EQ(expect, UINT32_MAX);
        for (int i = 0; i < 500; i++) {
            ASSERT_EQ(fan[i]->value, 77000u + i);
            ASSERT_EQ(fan[i]->next->value, 88000u + i);
        }
    }
}

// Fans of fans spread over several areas: the mark stack overflows in more than one area and
// again while the overflow is being rescanned; every leaf must still be kept.
TEST_F(Heap, WideFansOverSeveralAreasSurviveMarkStackOverflows) {
    constexpr int W = 80;
    Node ***root = (Node ***)m_malloc(W * sizeof(Node **));
    for (int i = 0; i < W; i++) {
        root[i] = (Node **)m_malloc(W * sizeof(Node *));
        for (int j = 0; j < W; j++) {
            root[i][j] = (Node *)m_malloc(sizeof(Node));
            root[i][j]->value = (uint32_t)(i * W + j);
        }
    }
    EXPECT_GE(gc_area_count(), 3u);
    for (int round = 0; round < 2; round++) {
        scrub_stack();
        gc_collect();
        m_malloc(sizeof(Node) * 8);  // reuses whatever was wrongly freed
        for (int i = 0; i < W; i++) {
            ASSERT_EQ(gc_nbytes(root[i]), (size_t)W * sizeof(Node *));
            for (int j = 0; j < W; j++) {
                ASSERT_EQ(gc_nbytes(root[i][j]), sizeof(Node)) << i << "," << j;
                ASSERT_EQ(root[i][j]->value, (uint32_t)(i * W + j));
            }
        }
    }
}

// Finalisers: a type whose __del__ counts, and one whose __del__ raises.
static int del_calls;
static ov_obj_t counting_del(ov_obj_t self) {
    del_calls++;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(counting_del_obj, counting_del);
static const ov_rom_map_elem_t counting_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&counting_del_obj)},
};
static OV_DEFINE_CONST_DICT(counting_locals, counting_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(test_type_finalised, OV_QSTR_object, OV_TF_NONE, locals_dict, &counting_locals);

static ov_obj_t raising_del(ov_obj_t self) {
    del_calls++;
    ov_raise_msg_str(&ov_type_ValueError, "from __del__");
}
static OV_DEFINE_CONST_FUN_OBJ_1(raising_del_obj, raising_del);
static const ov_rom_map_elem_t raising_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&raising_del_obj)},
};
static OV_DEFINE_CONST_DICT(raising_locals, raising_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(test_type_raising_del, OV_QSTR_object, OV_TF_NONE, locals_dict, &raising_locals);

__attribute__((noinline)) void make_finalised(const ov_obj_type_t *type, int n) {
    for (int i = 0; i < n; i++) {
        ov_obj_malloc_with_finaliser_helper(sizeof(ov_obj_base_t), type);
    }
}

TEST_F(Heap, FinalisersRunOnCollectionAndAtTeardown) {
    del_calls = 0;
    make_finalised(&test_type_finalised, 3);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(del_calls, 3);
    gc_collect();
    EXPECT_EQ(del_calls, 3);  // once only

    test_console.clear();
    make_finalised(&test_type_raising_del, 1);
    scrub_stack();
    gc_collect();
    EXPECT_EQ(del_calls, 4);
    // printed, not raised; its message text could not be allocated during the collection
    EXPECT_EQ(test_console.rfind("ValueError", 0), 0u) << test_console;

    void *live = ov_obj_malloc_with_finaliser_helper(sizeof(ov_obj_base_t), &test_type_finalised);
    EXPECT_TRUE(gc_has_finaliser(live));
    gc_deinit();  // every allocation dies, its finaliser with it
    EXPECT_EQ(del_calls, 5);
    EXPECT_FALSE(gc_alloc_possible());
}

TEST_F(Heap, ExhaustionRaisesMemoryError) {
    test_max_new_split = 0;
    ov_obj_t exc = catch_exc([] { m_malloc(100000); });
    EXPECT_EQ(exc_text(exc), "MemoryError: memory allocation failed, allocating 100000 bytes");
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    ov_obj_t locked = catch_exc([] { m_malloc_fail(16); });
    gc_unlock();
    // a locked heap cannot hold the message text either: the exception comes without arguments
    EXPECT_EQ(exc_text(locked), "MemoryError: ");
    // sizes that do not fit 32 bits raise instead of wrapping
    EXPECT_EQ(exc_text(catch_exc([] { m_new(uint32_t, 0x40000001u); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    EXPECT_EQ(m_tracked_calloc(0x10000, 0x10001), nullptr);
    EXPECT_EQ(gc_alloc(SIZE_MAX - 3, 0), nullptr);
}

TEST_F(Heap, ExceptionStillRaisedWhenTheHeapIsFull) {
    test_max_new_split = 0;
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    void **keep = (void **)m_malloc(1024 * sizeof(void *));
    for (int i = 0; i < 1024; i++) {
        keep[i] = m_malloc_maybe(16);
    }
    ASSERT_EQ(m_malloc_maybe(16), nullptr);
    ov_obj_t exc = catch_exc([] { ov_raise_ValueError(OV_MSG("Invalid argument")); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_TRUE(ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_ValueError)));
    EXPECT_EQ(exc, OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_emergency_exception_obj)));
    EXPECT_EQ(exc_text(exc), "ValueError: ");  // no arguments: the message could not be kept
    ov_obj_exception_add_traceback(exc, OV_QSTR__x3C_stdin_x3E_, 1, OV_QSTR__x3C_module_x3E_);
    EXPECT_EQ(((ov_obj_exception_t *)OV_OBJ_TO_PTR(exc))->traceback, &OV_STATE_VM(ov_emergency_traceback_obj));
}

TEST_F(Heap, TrackedCallocSurvivesAndUnlinks) {
    uint8_t *a = (uint8_t *)m_tracked_calloc(3, 10);
    uint8_t *b = (uint8_t *)m_tracked_calloc(1, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    memset(a, 1, 30);
    memset(b, 2, 100);
    uintptr_t ka = (uintptr_t)a ^ 0x5555, kb = (uintptr_t)b ^ 0x5555;  // no plain copies on the stack
    a = b = nullptr;
    scrub_stack();
    gc_collect();
    a = (uint8_t *)(ka ^ 0x5555);
    b = (uint8_t *)(kb ^ 0x5555);
    EXPECT_EQ(a[29], 1);
    EXPECT_EQ(b[99], 2);
    EXPECT_GT(gc_nbytes(a - 8), 0u);
    m_tracked_free(a);
    m_tracked_free(b);
    EXPECT_EQ(OV_STATE_VM(m_tracked_head), nullptr);
}

TEST_F(Heap, PreallocatedGeneratorExitKeepsItsTraceback) {
    ov_obj_t gen_exit = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_generator_exit_obj));
    ov_obj_exception_add_traceback(gen_exit, OV_QSTR__x3C_stdin_x3E_, 12, OV_QSTR__x3C_module_x3E_);
    ov_obj_traceback_t *tb = OV_STATE_VM(ov_generator_exit_obj).traceback;
    ASSERT_TRUE(gc_ptr_on_heap(tb));
    uintptr_t key = (uintptr_t)tb ^ 0xA0A0;
    tb = nullptr;
    scrub_stack();
    gc_collect();
    tb = (ov_obj_traceback_t *)(key ^ 0xA0A0);
    EXPECT_GT(gc_nbytes(tb), 0u);
    EXPECT_GT(gc_nbytes(tb->data), 0u);
    EXPECT_EQ(tb->data[1], 12u);
    ov_obj_exception_clear_traceback(gen_exit);
}

TEST_F(Heap, PystackRoundsAndIsBounded) {
    uint8_t *start = OV_STATE_CTX(pystack_cur);
    void *p = ov_pystack_alloc(1);
    EXPECT_EQ(p, start);
    EXPECT_EQ(OV_STATE_CTX(pystack_cur), start + 8);
    ov_pystack_free(p);
    EXPECT_EQ(ov_pystack_usage(), 0u);
    ov_obj_t exc = catch_exc([] { ov_pystack_alloc(4096); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "RuntimeError: pystack exhausted");
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    EXPECT_EQ(e->args->items[0], OV_OBJ_NEW_QSTR(OV_QSTR_pystack_x20_exhausted));
    // a size that would wrap the pointer around is refused too
    EXPECT_NE(catch_exc([] { ov_pystack_alloc(SIZE_MAX - 3); }), OV_OBJ_NULL);
    EXPECT_EQ(ov_pystack_usage(), 0u);
}

__attribute__((noinline)) int recurse(int depth) {
    ov_cstack_check();
    volatile char frame[64];
    frame[0] = (char)depth;
    if (depth == 1 << 30) return 0;  // never reached: the stack check raises first
    return recurse(depth + 1) + frame[0];
}

TEST_F(Heap, DeepRecursionRaisesInsteadOfCrashing) {
    ov_obj_t exc = catch_exc([] { recurse(0); });
    EXPECT_EQ(exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_LT(ov_stack_usage(), 65536u);
}

// Random allocate / resize / free / collect against a model of what must be there.
struct RandomRun : PyCore {
    size_t heap_bytes() const override { return 16 * 1024; }
};

TEST_F(RandomRun, AgainstAModel) {
    test_max_new_split = 48 * 1024;
    constexpr int SLOTS = 96;
    uint8_t **live = (uint8_t **)m_malloc(SLOTS * sizeof(uint8_t *));  // scanned: keeps them alive
    std::vector<size_t> size(SLOTS, 0);
    std::vector<uint8_t> fill(SLOTS, 0);
    std::mt19937 rng(1234);
    auto check = [&](int i) {
        if (live[i] == nullptr) {
            return;
        }
        ASSERT_GE(gc_nbytes(live[i]), size[i]);
        for (size_t k = 0; k < size[i]; k++) {
            ASSERT_EQ(live[i][k], fill[i]) << "slot " << i << " byte " << k;
        }
    };
    for (int step = 0; step < 6000; step++) {
        int i = (int)(rng() % SLOTS);
        unsigned op = rng() % 10;
        if (op < 4 && live[i] == nullptr) {
            size[i] = 1 + rng() % 400;
            fill[i] = (uint8_t)(1 + rng() % 200);
            unsigned flags = (rng() % 3 == 0) ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0;
            live[i] = (uint8_t *)gc_alloc(size[i], flags);
            if (live[i] != nullptr) {
                for (size_t k = 0; k < size[i]; k++) {
                    ASSERT_EQ(live[i][k], 0);
                }
                memset(live[i], fill[i], size[i]);
            }
        } else if (op < 6 && live[i] != nullptr) {
            check(i);
            size_t n = 1 + rng() % 600;
            uint8_t *r = (uint8_t *)gc_realloc(live[i], n, rng() % 2 == 0);
            if (r != nullptr) {
                live[i] = r;
                if (n > size[i]) {
                    memset(r + size[i], fill[i], n - size[i]);
                }
                size[i] = n;
            }
            check(i);
        } else if (op < 8 && live[i] != nullptr) {
            check(i);
            gc_free(live[i]);
            live[i] = nullptr;
        } else if (op == 9) {
            gc_collect();
            for (int j = 0; j < SLOTS; j++) {
                check(j);
            }
        }
    }
    // no two live allocations overlap
    for (int a = 0; a < SLOTS; a++) {
        for (int b = a + 1; b < SLOTS; b++) {
            if (live[a] && live[b]) {
                ASSERT_TRUE(live[a] + size[a] <= live[b] || live[b] + size[b] <= live[a]);
            }
        }
    }
}

}  // namespace
