// Hash maps, ordered maps, constant maps and sets.
#include <random>
#include <string>
#include <vector>

#include "py_core_fixture.h"

namespace {

// Adds nothing to the shared fixture; the separate name only groups the tests below under their
// own suite.
struct Map : PyCore {};

// Equal small ints have equal object words, so the tests can compare keys and values with plain
// ==, which would not do for ints kept on the heap.
ov_obj_t I(int v) { return OV_OBJ_NEW_SMALL_INT(v); }

TEST_F(Map, HashedGrowthSequence) {
    ov_map_t m;
    ov_map_init(&m, 0);
    std::vector<size_t> sizes;
    for (int k = 1; k <= 17; k++) {
        ov_map_lookup(&m, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k * 10);
        if (sizes.empty() || sizes.back() != m.alloc) {
            sizes.push_back(m.alloc);
        }
        // At these counts the last add took the final free slot, and the capacity still equals the
        // count. Only the next add makes the table larger, for example the 13th key moves it from
        // 12 slots to 17.
        if (k == 2 || k == 4 || k == 12) {
            EXPECT_EQ(m.alloc, (size_t)k);  // the table fills completely before it grows
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17}));
    EXPECT_EQ(m.used, 17u);
    // Six growths have moved the entries by now, so each key must still lead to its own value in
    // the final, completely full table.
    for (int k = 1; k <= 17; k++) {
        ASSERT_EQ(ov_map_lookup(&m, I(k), OV_MAP_LOOKUP)->value, I(k * 10));
    }
    EXPECT_FALSE(m.all_keys_are_qstrs);
    // Large sizes are computed as one and a half times the request, made odd: 54908 + 27454 =
    // 82362, and setting the low bit gives 82363.
    EXPECT_EQ(ov_map_table_size_for(54908), (size_t)((54908 + 54908 / 2) | 1));
}

TEST_F(Map, RemovalMarksAndDeletedSlotReuse) {
    ov_map_t m;
    ov_map_init(&m, 4);
    // keys 0, 4, 8 all start probing at slot 0
    for (int k : {0, 4, 8}) {
        // With four slots, 0 lands in slot 0, 4 moves on to slot 1 and 8 to slot 2. Slot 3 stays
        // empty.
        ov_map_lookup(&m, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
    }
    // Removal replaces the key but leaves the value in the returned slot, so the caller can still
    // read what was removed.
    ov_map_elem_t *removed = ov_map_lookup(&m, I(4), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->value, I(4));
    // A plain empty slot here would end the probe for key 8 before it reached slot 2, and a stored
    // key would seem missing.
    EXPECT_EQ(m.table[1].key, OV_OBJ_SENTINEL);  // the next slot is in use: deleted marker
    ov_map_lookup(&m, I(8), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.table[2].key, OV_OBJ_NULL);  // the next slot is empty: plain empty
    EXPECT_EQ(m.used, 1u);
    EXPECT_EQ(ov_map_lookup(&m, I(8), OV_MAP_LOOKUP), nullptr);
    // 12 also starts at slot 0. The probe has to go past the deleted slot 1 to the empty slot 2
    // before it knows the key is absent; only then is slot 1 reused, without growth.
    ov_map_lookup(&m, I(12), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(12);
    EXPECT_EQ(m.table[1].key, I(12));  // its probe passed the deleted slot and took it
    EXPECT_EQ(m.alloc, 4u);
}

TEST_F(Map, OrderedMapKeepsOrderOnRemoval) {
    ov_map_t m;
    ov_map_init(&m, 0);
    // The flag is set while the map is still empty, before any entry has been placed by hash.
    m.is_ordered = 1;
    qstr keys[] = {OV_QSTR_append, OV_QSTR_extend, OV_QSTR_insert, OV_QSTR_remove, OV_QSTR_index};
    std::vector<size_t> sizes;
    for (int i = 0; i < 5; i++) {
        ov_map_lookup(&m, OV_OBJ_NEW_QSTR(keys[i]), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
        sizes.push_back(m.alloc);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 4, 4, 8}));
    // The entries behind the removed one move down by one, and the removed value is parked in the
    // slot this frees: index 4 once the count falls from 5 to 4.
    ov_map_elem_t *e = ov_map_lookup(&m, OV_OBJ_NEW_QSTR(OV_QSTR_extend), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &m.table[4]);  // just past the end
    EXPECT_EQ(e->key, OV_OBJ_NULL);
    EXPECT_EQ(e->value, I(1));
    ASSERT_EQ(m.used, 4u);
    qstr left[] = {OV_QSTR_append, OV_QSTR_insert, OV_QSTR_remove, OV_QSTR_index};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.table[i].key, OV_OBJ_NEW_QSTR(left[i]));
    }
    EXPECT_TRUE(m.all_keys_are_qstrs);
}

// Interned keys added, looked up, removed and added again in hashed and ordered maps, several at
// once (lookups remember where keys were found): every answer is the model's.
TEST_F(Map, ChurnOfInternedKeysAgainstAModel) {
    constexpr int MAPS = 4, KEYS = 24;
    ov_map_t *maps = (ov_map_t *)m_malloc(MAPS * sizeof(ov_map_t));  // scanned: tables stay alive
    for (int i = 0; i < MAPS; i++) {
        ov_map_init(&maps[i], 0);
        maps[i].is_ordered = i % 2;
    }
    std::vector<qstr> keys;
    for (int k = 0; k < KEYS; k++) {
        keys.push_back(qstr_from_str(("churn_key_" + std::to_string(k)).c_str()));
    }
    // -1 stands for an absent key. Stored values are step numbers, from 0 up and never repeated,
    // so an answer from an outdated slot shows up as a wrong value.
    std::vector<std::vector<int>> model(MAPS, std::vector<int>(KEYS, -1));
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; step++) {
        int i = (int)(rng() % MAPS), k = (int)(rng() % KEYS);
        ov_obj_t key = OV_OBJ_NEW_QSTR(keys[k]);
        // 0 adds or overwrites, 1 removes, and both 2 and 3 look up, so about half of the steps
        // test remembered positions after the tables have changed.
        unsigned op = rng() % 4;
        if (op == 0) {
            ov_map_lookup(&maps[i], key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(step);
            model[i][k] = step;
        } else if (op == 1) {
            ov_map_elem_t *e = ov_map_lookup(&maps[i], key, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
            ASSERT_EQ(e != nullptr, model[i][k] >= 0) << "step " << step;
            if (e != nullptr) {
                EXPECT_EQ(e->value, I(model[i][k]));
            }
            model[i][k] = -1;
        } else {
            ov_map_elem_t *e = ov_map_lookup(&maps[i], key, OV_MAP_LOOKUP);
            ASSERT_EQ(e != nullptr, model[i][k] >= 0) << "step " << step;
            if (e != nullptr) {
                // A remembered position may by now hold another key, so the slot's key is checked
                // as well as its value.
                ASSERT_EQ(e->key, key);
                ASSERT_EQ(e->value, I(model[i][k])) << "step " << step;
            }
        }
    }
}

// str keys of one length and one hash, in a dict-like map, found by new str objects (whose hash
// is not computed yet) and by the interned word of the same text; other texts are not found.
TEST_F(Map, TextKeysOfOneHashStayApart) {
    std::vector<std::string> texts;
    for (int i = 0; i < 10000 && texts.size() < 12; i++) {
        std::string t = "k" + std::to_string(1000 + i);
        if (qstr_compute_hash((const uint8_t *)t.data(), t.size()) == 201) {
            texts.push_back(t);
        }
    }
    ASSERT_EQ(texts.size(), 12u);
    ov_map_t *m = (ov_map_t *)m_malloc(sizeof(ov_map_t));
    ov_map_init(m, 0);
    // Only the even-numbered texts are stored. The odd ones share their length and hash, so only
    // comparing the characters can tell that they are absent.
    for (size_t i = 0; i < texts.size(); i += 2) {
        ov_obj_t key = ov_obj_new_str(texts[i].data(), texts[i].size());
        ASSERT_FALSE(ov_obj_is_qstr(key));
        ov_map_lookup(m, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I((int)i);
    }
    ASSERT_FALSE(m->all_keys_are_qstrs);
    for (size_t i = 0; i < texts.size(); i++) {
        ov_map_elem_t *e = ov_map_lookup(m, ov_obj_new_str(texts[i].data(), texts[i].size()), OV_MAP_LOOKUP);
        if (i % 2 == 0) {
            ASSERT_NE(e, nullptr) << texts[i];
            EXPECT_EQ(e->value, I((int)i));
        } else {
            EXPECT_EQ(e, nullptr) << texts[i];
        }
    }
    // texts[4] was stored as a str object, so the interned word must match it by content, not by
    // identity; texts[5] was never stored.
    ov_obj_t word = OV_OBJ_NEW_QSTR(qstr_from_str(texts[4].c_str()));
    ov_map_elem_t *e = ov_map_lookup(m, word, OV_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(4));
    EXPECT_EQ(ov_map_lookup(m, OV_OBJ_NEW_QSTR(qstr_from_str(texts[5].c_str())), OV_MAP_LOOKUP), nullptr);
}

static const ov_rom_map_elem_t test_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_INT(2)},
};
static OV_DEFINE_CONST_MAP(test_const_map, test_table);

TEST_F(Map, ConstantMapByNonInternedString) {
    ov_map_t *m = (ov_map_t *)&test_const_map;
    EXPECT_TRUE(m->is_fixed && m->is_ordered && m->all_keys_are_qstrs);
    // Built by copying, so it is a separate heap object even though the same word is interned.
    // Comparing object words alone would miss the entry.
    ov_obj_t heap_str = ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)"extend", 6);
    ASSERT_FALSE(ov_obj_is_qstr(heap_str));
    ov_map_elem_t *e = ov_map_lookup(m, heap_str, OV_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(2));
    EXPECT_EQ(ov_map_lookup(m, I(5), OV_MAP_LOOKUP), nullptr);  // no string can't match: no probing
    // the same in a hashed map of interned keys
    ov_map_t h;
    ov_map_init(&h, 0);
    ov_map_lookup(&h, OV_OBJ_NEW_QSTR(OV_QSTR_extend), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(7);
    EXPECT_EQ(ov_map_lookup(&h, heap_str, OV_MAP_LOOKUP)->value, I(7));
    EXPECT_EQ(ov_map_lookup(&h, I(5), OV_MAP_LOOKUP), nullptr);
}

// Keys whose __hash__ can be made to raise after a number of calls.
static int hash_calls_left = -1;
static ov_obj_t raising_hash_unary(ov_unary_op_t op, ov_obj_t o) {
    if (op != OV_UNARY_OP_HASH) {
        return OV_OBJ_NULL;
    }
    if (hash_calls_left == 0) {
        ov_raise_msg_str(&ov_type_ValueError, "hash failed");
    }
    if (hash_calls_left > 0) {
        hash_calls_left--;
    }
    // The hash comes from the object's address, so it stays the same for as long as the key lives.
    return OV_OBJ_NEW_SMALL_INT((ov_int_t)((o >> 4) & 0xFFFF));
}
OV_DEFINE_CONST_OBJ_TYPE(test_type_hashed, OV_QSTR_object, OV_TF_NONE, unary_op, raising_hash_unary);

static ov_obj_t new_key() { return OV_OBJ_FROM_PTR(ov_obj_malloc_helper(sizeof(ov_obj_base_t), &test_type_hashed)); }

TEST_F(Map, RaisingHashMidRehashLosesNothing) {
    ov_map_t m;
    ov_map_init(&m, 0);
    std::vector<ov_obj_t> keys;
    hash_calls_left = -1;
    for (int i = 0; i < 12; i++) {  // exactly full at 12 slots
        keys.push_back(new_key());
        ov_map_lookup(&m, keys.back(), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
    }
    ASSERT_EQ(m.alloc, 12u);
    // An unchanged table pointer after the failure shows that the old table stays in place until
    // every entry has been hashed again.
    ov_map_elem_t *table_before = m.table;
    ov_obj_t extra = new_key();
    hash_calls_left = 6;  // the new key's own hash, then five entries re-added, then a failure
    ov_obj_t exc = catch_exc([&] { ov_map_lookup(&m, extra, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    EXPECT_EQ(exc_text(exc), "ValueError: hash failed");
    // The counter is stuck at 0 after the failure, so without this reset the lookups below would
    // raise too.
    hash_calls_left = -1;
    EXPECT_EQ(m.alloc, 12u);
    EXPECT_EQ(m.used, 12u);
    EXPECT_EQ(m.table, table_before);
    for (int i = 0; i < 12; i++) {
        ov_map_elem_t *e = ov_map_lookup(&m, keys[i], OV_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->value, I(i));
    }
    ov_map_lookup(&m, extra, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(99);
    EXPECT_EQ(m.alloc, 17u);
    EXPECT_EQ(m.used, 13u);
}

TEST_F(Map, SetsAddRemoveToggleAndRaisingRehash) {
    ov_set_t s;
    ov_set_init(&s, 0);
    EXPECT_EQ(ov_set_remove_first(&s), OV_OBJ_NULL);
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP), OV_OBJ_NULL);
    for (int k = 1; k <= 6; k++) {
        EXPECT_EQ(ov_set_lookup(&s, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(k));
    }
    EXPECT_EQ(s.alloc, 6u);
    EXPECT_EQ(ov_set_lookup(&s, I(3), OV_MAP_LOOKUP_REMOVE_IF_FOUND), I(3));
    EXPECT_EQ(ov_set_lookup(&s, I(3), OV_MAP_LOOKUP), OV_OBJ_NULL);
    // toggle: present -> removed, absent -> added
    EXPECT_EQ(ov_set_lookup(&s, I(4), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(4));
    EXPECT_EQ(ov_set_lookup(&s, I(4), OV_MAP_LOOKUP), OV_OBJ_NULL);
    EXPECT_EQ(ov_set_lookup(&s, I(4), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(4));
    EXPECT_EQ(ov_set_lookup(&s, I(4), OV_MAP_LOOKUP), I(4));
    // Copied first because every pop lowers s.used. Six keys were added, 3 was removed and 4 went
    // out and came back, which leaves five.
    size_t n = s.used;
    EXPECT_EQ(n, 5u);
    for (size_t i = 0; i < n; i++) {
        EXPECT_NE(ov_set_remove_first(&s), OV_OBJ_NULL);
    }
    EXPECT_EQ(ov_set_remove_first(&s), OV_OBJ_NULL);

    ov_set_t r;
    ov_set_init(&r, 0);
    std::vector<ov_obj_t> keys;
    for (int i = 0; i < 4; i++) {
        keys.push_back(new_key());
        ov_set_lookup(&r, keys.back(), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    ASSERT_EQ(r.alloc, 4u);
    // Growing the full set means hashing its four members again, so three allowed calls run out
    // before the growth can finish.
    hash_calls_left = 3;
    ov_obj_t extra = new_key();
    EXPECT_NE(catch_exc([&] { ov_set_lookup(&r, extra, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND); }), OV_OBJ_NULL);
    hash_calls_left = -1;
    EXPECT_EQ(r.alloc, 4u);
    EXPECT_EQ(r.used, 4u);
    for (ov_obj_t k : keys) {
        EXPECT_EQ(ov_set_lookup(&r, k, OV_MAP_LOOKUP), k);
    }
}

}  // namespace
