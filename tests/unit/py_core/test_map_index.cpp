// The key index of large tables: the same work under every index policy leaves the same tables
// (same slots, same iteration order, same answers) as a model says.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "py_core_fixture.h"

namespace {

struct MapIndex : PyCore {
    size_t heap_bytes() const override { return 4 * 1024 * 1024; }
    void TearDown() override {
        ov_map_index_policy = 0;
        PyCore::TearDown();
    }
};

ov_obj_t I(int v) { return OV_OBJ_NEW_SMALL_INT(v); }

// A key of kind 0 (small int), 1 (str object, a fresh one every time), 2 (interned name) or 3
// (float, which the index cannot hold) for key number k.
ov_obj_t make_key(int kind, int k) {
    if (kind == 0) {
        return I(k * 7919);
    }
    if (kind == 3) {
        return ov_obj_new_float((float)k + 0.5f);
    }
    std::string t = "key_" + std::to_string(k);
    if (kind == 2) {
        return OV_OBJ_NEW_QSTR(qstr_from_str(t.c_str()));
    }
    return ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)t.data(), t.size());
}

// The keys and values of every slot, keys as text or number so that str objects compare by value.
std::vector<std::string> layout(const ov_map_t *m) {
    std::vector<std::string> out;
    for (size_t i = 0; i < m->alloc; i++) {
        ov_obj_t k = m->table[i].key;
        if (k == OV_OBJ_NULL || k == OV_OBJ_SENTINEL) {
            out.push_back(k == OV_OBJ_NULL ? "-" : "x");
            continue;
        }
        out.push_back(print_to_string(k, PRINT_REPR) + ":" + print_to_string(m->table[i].value, PRINT_REPR));
    }
    return out;
}

struct ChurnRun {
    std::vector<std::string> final_layout;
    std::vector<int> answers;
};

// Random adds, removals, lookups and pops on one dict-like map of the given key kinds, up to n
// keys, checked against a model as it goes.
ChurnRun churn(int policy, int n, std::vector<int> kinds, unsigned seed) {
    ov_map_index_policy = policy;
    ChurnRun r;
    ov_map_t *m = (ov_map_t *)m_malloc(sizeof(ov_map_t));
    ov_map_init(m, 0);
    std::map<std::pair<int, int>, int> model;
    std::mt19937 rng(seed);
    for (int step = 0; step < n * 6; step++) {
        int kind = kinds[rng() % kinds.size()];
        int k = (int)(rng() % (unsigned)n);
        ov_obj_t key = make_key(kind == 2 ? 1 : kind, k);  // interned and str keys are one key space
        if (kind == 2) {
            key = make_key(2, k);
        }
        auto mk = std::make_pair(kind == 2 ? 1 : kind, k);
        unsigned op = step < n * 2 ? 0 : rng() % 5;  // fill first, then churn
        if (op <= 1) {
            ov_map_lookup(m, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(step);
            model[mk] = step;
        } else if (op == 2) {
            ov_map_elem_t *e = ov_map_lookup(m, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
            EXPECT_EQ(e != nullptr, model.count(mk) == 1) << "step " << step;
            if (e != nullptr) {
                EXPECT_EQ(e->value, I(model[mk]));
            }
            model.erase(mk);
            r.answers.push_back(e != nullptr);
        } else {
            ov_map_elem_t *e = ov_map_lookup(m, key, OV_MAP_LOOKUP);
            EXPECT_EQ(e != nullptr, model.count(mk) == 1) << "step " << step;
            if (e != nullptr) {
                EXPECT_EQ(e->value, I(model[mk])) << "step " << step;
                r.answers.push_back((int)(e - m->table));
            } else {
                r.answers.push_back(-1);
            }
        }
        EXPECT_EQ(m->used, model.size());
    }
    r.final_layout = layout(m);
    return r;
}

// Small and large maps, int, str and interned keys, with and without keys the index cannot hold:
// every policy gives the same slots, answers and final table.
TEST_F(MapIndex, EveryPolicyGivesTheSameTables) {
    struct Case {
        int n;
        std::vector<int> kinds;
    } cases[] = {
        {10, {0}}, {100, {1}}, {200, {0}}, {1000, {1, 2}}, {3000, {1}}, {3000, {0}}, {600, {0, 1, 3}},
    };
    for (const Case &c : cases) {
        ChurnRun off = churn(2, c.n, c.kinds, 11);
        ChurnRun on = churn(1, c.n, c.kinds, 11);
        ChurnRun automatic = churn(0, c.n, c.kinds, 11);
        EXPECT_EQ(off.answers, on.answers) << c.n;
        EXPECT_EQ(off.answers, automatic.answers) << c.n;
        EXPECT_EQ(off.final_layout, on.final_layout) << c.n;
        EXPECT_EQ(off.final_layout, automatic.final_layout) << c.n;
    }
}

// Sets: adds, removals, toggles and pops agree across the policies slot for slot.
TEST_F(MapIndex, SetsAgreeAcrossPolicies) {
    auto run = [](int policy) {
        ov_map_index_policy = policy;
        ov_set_t *s = (ov_set_t *)m_malloc(sizeof(ov_set_t));
        ov_set_init(s, 0);
        std::mt19937 rng(5);
        std::vector<ov_obj_t> seen;
        for (int step = 0; step < 12000; step++) {
            ov_obj_t key = make_key(rng() % 2, (int)(rng() % 2500));
            unsigned op = step < 4000 ? 0 : rng() % 4;
            ov_map_lookup_kind_t kind = op == 0   ? OV_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                        : op == 1 ? OV_MAP_LOOKUP_REMOVE_IF_FOUND
                                        : op == 2 ? OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND
                                                  : OV_MAP_LOOKUP;
            if (step % 997 == 0) {
                ov_set_remove_first(s);
            }
            seen.push_back(ov_set_lookup(s, key, kind) != OV_OBJ_NULL);
        }
        std::vector<std::string> slots;
        for (size_t i = 0; i < s->alloc; i++) {
            ov_obj_t k = s->table[i];
            slots.push_back(k == OV_OBJ_NULL         ? "-"
                            : k == OV_OBJ_SENTINEL   ? "x"
                            : ov_obj_is_small_int(k) ? std::to_string(OV_OBJ_SMALL_INT_VALUE(k))
                                                     : std::string(ov_obj_str_get_str(k)));
        }
        return std::make_pair(seen, slots);
    };
    auto off = run(2);
    EXPECT_EQ(off, run(1));
    EXPECT_EQ(off, run(0));
}

// With the heap full, building an index fails and lookups, adds and removals still work by
// probing; once memory is back, the index serves again.
struct MapIndexSmallHeap : MapIndex {
    size_t heap_bytes() const override { return 256 * 1024; }
};

TEST_F(MapIndexSmallHeap, FailedIndexAllocationFallsBackToProbing) {
    ov_map_index_policy = 2;
    ov_map_t *m = (ov_map_t *)m_malloc(sizeof(ov_map_t));
    ov_map_init(m, 0);
    for (int k = 0; k < 1000; k++) {
        ov_map_lookup(m, I(k * 3), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
    }
    // fill the heap, which may not grow (the blocks stay reachable from one scanned array)
    test_max_new_split = 0;
    constexpr size_t HOLD = 2048;
    void **hold = (void **)m_malloc(HOLD * sizeof(void *));
    size_t held = 0;
    for (size_t size = 4096; size >= 8 && held < HOLD; size /= 2) {
        while (held < HOLD && (hold[held] = m_malloc_maybe(size)) != nullptr) {
            held++;
        }
    }
    ASSERT_LT(held, HOLD);
    ov_map_index_policy = 1;
    for (int k = 0; k < 1000; k++) {
        ASSERT_EQ(ov_map_lookup(m, I(k * 3), OV_MAP_LOOKUP)->value, I(k));
    }
    ov_map_lookup(m, I(1), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(-1);  // a free slot is left
    ov_map_lookup(m, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(ov_map_lookup(m, I(1), OV_MAP_LOOKUP), nullptr);
    memset(hold, 0, HOLD * sizeof(void *));
    gc_collect();
    for (int k = 0; k < 1000; k += 7) {
        ASSERT_EQ(ov_map_lookup(m, I(k * 3), OV_MAP_LOOKUP)->value, I(k));
    }
    EXPECT_EQ(m->used, 1000u);
}

}  // namespace
