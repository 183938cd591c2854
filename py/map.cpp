// Hash maps (open addressing, linear probing), ordered maps and sets.
#include "py/map.h"

#include <string.h>

#include "py/misc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/speedcache.h"

// Above 12 the sizes are primes, so that hash values with common factors still spread.
static const uint16_t hash_allocation_sizes[] = {
    0,   2,   4,   6,   8,   10,  12,   17,   23,   29,   37,   47,   59,    73,    97,    127,   167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(OV_ARRAY_SIZE(hash_allocation_sizes) == 34, "table sizes");

size_t ov_map_table_size_for(size_t x) {
    for (size_t i = 0; i < OV_ARRAY_SIZE(hash_allocation_sizes); i++) {
        if (hash_allocation_sizes[i] >= x) {
            return hash_allocation_sizes[i];
        }
    }
    return (x + x / 2) | 1;
}

static inline bool key_is_empty(ov_obj_t k) { return k == OV_OBJ_NULL; }

#define slot_guess ov_map_slot_guess
#define slot_guess_index ov_map_slot_guess_index
static inline bool key_is_deleted(ov_obj_t k) { return k == OV_OBJ_SENTINEL; }

// Tables up to this many slots are searched by a plain scan when only words are compared.
#define SMALL_TABLE_SLOTS (16)

// ---- the key index of large hashed tables ----
//
// A hashed table of at least INDEX_MIN_ALLOC slots carries one hidden entry past its last slot
// (never a slot: nothing iterates past alloc). Its last word points at the table's key index, or
// is null (none built yet) or NO_INDEX (the table holds a key the index cannot hold). The index is
// only a cache of where each key sits: it never decides a slot. A key is found at the slot that
// probing would find, and a new key goes to the first slot at or after hash % alloc that holds no
// live key, exactly as probing places it; the live-slot bitmap finds that slot a word at a time.
//
// The index holds keys whose equality is their word or their text: small ints, interned names and
// exact str objects. Other kinds (floats, bools, big ints, tuples, instances with their own __eq__)
// are looked up by probing; adding one drops the index. A change made by probing while an index
// exists drops it too, so the index never disagrees with the table. Lookups build it once a probe
// walks past INDEX_BUILD_PROBES slots; growth of an indexed table builds the new table's index
// as it places the keys, so growth is linear. When allocating it fails, probing serves.
#define INDEX_MIN_ALLOC (128)
#define INDEX_BUILD_PROBES (8)
#define NO_INDEX ((ov_obj_t)1)

int ov_map_index_policy;

typedef struct _key_index_t {
    uint32_t alloc;   // slots of the table it serves
    uint32_t mask;    // entries - 1 (a power of two minus one)
    uint32_t used;    // entries holding a slot
    uint32_t dead;    // entries holding a tombstone
    uint32_t bits[];  // (alloc + 31) / 32 words of live-slot bits, then mask + 1 entries
} key_index_t;

// Entry values: 0 empty, all ones a removed key, otherwise the slot number plus one.
static inline bool index_wide(const key_index_t *ix) { return ix->alloc > 0xFFFEu; }
static inline size_t index_bitmap_words(size_t alloc) { return (alloc + 31) / 32; }
static inline uint32_t index_tomb(const key_index_t *ix) { return index_wide(ix) ? 0xFFFFFFFFu : 0xFFFFu; }
static inline uint32_t index_get(const key_index_t *ix, size_t i) {
    const uint32_t *e = ix->bits + index_bitmap_words(ix->alloc);
    return index_wide(ix) ? e[i] : ((const uint16_t *)e)[i];
}
static inline void index_set(key_index_t *ix, size_t i, uint32_t v) {
    uint32_t *e = ix->bits + index_bitmap_words(ix->alloc);
    if (index_wide(ix)) {
        e[i] = v;
    } else {
        ((uint16_t *)e)[i] = (uint16_t)v;
    }
}

static inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
static inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A 32-bit hash of a text's bytes (four at a time), equal for an interned name and a str of the
// same text.
static uint32_t text_hash32(const uint8_t *d, size_t n) {
    uint32_t h = 0x9747B28Cu ^ (uint32_t)n;
    for (; n >= 4; d += 4, n -= 4) {
        uint32_t k;
        memcpy(&k, d, 4);
        k *= 0xCC9E2D51u;
        k = rotl32(k, 15) * 0x1B873593u;
        h = rotl32(h ^ k, 13) * 5 + 0xE6546B64u;
    }
    uint32_t k = 0;
    for (size_t i = 0; i < n; i++) {
        k |= (uint32_t)d[i] << (8 * i);
    }
    h ^= rotl32(k * 0xCC9E2D51u, 15) * 0x1B873593u;
    return fmix32(h);
}

// The text of an interned name or an exact str object.
static inline bool index_text(ov_obj_t k, const uint8_t **d, size_t *n) {
    if (ov_obj_is_qstr(k)) {
        *d = qstr_data(OV_OBJ_QSTR_VALUE(k), n);
        return true;
    }
    if (ov_obj_is_exact_type(k, &ov_type_str)) {
        const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(k);
        *d = s->data;
        *n = s->len;
        return true;
    }
    return false;
}

// The key's index hash, or false when the index cannot hold the key.
static inline bool index_hash(ov_obj_t k, uint32_t *h) {
    if (ov_obj_is_small_int(k)) {
        *h = fmix32((uint32_t)k);
        return true;
    }
    const uint8_t *d;
    size_t n;
    if (!index_text(k, &d, &n)) {
        return false;
    }
    *h = text_hash32(d, n);
    return true;
}

// Equality of two keys the index holds: the same word, or two texts with the same bytes.
static inline bool index_keys_equal(ov_obj_t a, ov_obj_t b) {
    if (a == b) {
        return true;
    }
    if (ov_obj_is_small_int(a) || ov_obj_is_small_int(b) || (ov_obj_is_qstr(a) && ov_obj_is_qstr(b))) {
        return false;
    }
    const uint8_t *da = nullptr, *db = nullptr;
    size_t na = 0, nb = 0;
    index_text(a, &da, &na);
    index_text(b, &db, &nb);
    return na == nb && memcmp(da, db, na) == 0;
}

// A key table seen by the index: maps keep a key every two words, sets every word.
typedef struct _key_table_t {
    ov_obj_t *words;
    size_t stride;
    size_t alloc;
} key_table_t;
static inline ov_obj_t key_at(const key_table_t *t, size_t slot) { return t->words[slot * t->stride]; }
static inline ov_obj_t *hidden_word(const key_table_t *t) { return &t->words[t->alloc * t->stride + t->stride - 1]; }
static inline key_index_t *index_of(const key_table_t *t) {
    ov_obj_t w = *hidden_word(t);
    return w == OV_OBJ_NULL || w == NO_INDEX ? nullptr : (key_index_t *)(uintptr_t)w;
}
static inline bool slot_is_live(ov_obj_t k) { return k != OV_OBJ_NULL && k != OV_OBJ_SENTINEL; }

static inline void bit_set(key_index_t *ix, size_t slot) { ix->bits[slot / 32] |= 1u << (slot % 32); }
static inline void bit_clear(key_index_t *ix, size_t slot) { ix->bits[slot / 32] &= ~(1u << (slot % 32)); }

// The first slot at or after start (cyclically) that holds no live key; the table has one.
static size_t index_first_free(const key_index_t *ix, size_t start) {
    size_t words = index_bitmap_words(ix->alloc);
    size_t w = start / 32;
    uint32_t free_bits = ~ix->bits[w] & (0xFFFFFFFFu << (start % 32));
    for (size_t n = 0; free_bits == 0 && n <= words; n++) {
        w = w + 1 == words ? 0 : w + 1;
        free_bits = ~ix->bits[w];
    }
    return w * 32 + (size_t)__builtin_ctz(free_bits);
}

// Where key k (hash h) is in the index: *entry is its entry, or (not found) the entry a new key
// takes. Returns the slot, or SIZE_MAX when the key is not there.
static size_t index_find(const key_index_t *ix, const key_table_t *t, ov_obj_t k, uint32_t h, size_t *entry) {
    uint32_t tomb = index_tomb(ix);
    size_t first_tomb = SIZE_MAX;
    for (size_t i = h & ix->mask;; i = (i + 1) & ix->mask) {
        uint32_t v = index_get(ix, i);
        if (v == 0) {
            *entry = first_tomb != SIZE_MAX ? first_tomb : i;
            return SIZE_MAX;
        }
        if (v == tomb) {
            if (first_tomb == SIZE_MAX) {
                first_tomb = i;
            }
        } else if (index_keys_equal(key_at(t, v - 1), k)) {
            *entry = i;
            return v - 1;
        }
    }
}

// The block of an index for alloc slots with every entry empty and no slot live, or null.
static key_index_t *index_alloc(size_t alloc) {
    size_t entries = 8;
    while (entries < alloc + alloc / 4 + 1) {
        entries *= 2;
    }
    size_t words = index_bitmap_words(alloc);
    size_t entry_bytes = alloc > 0xFFFEu ? 4 : 2;
    size_t bytes = sizeof(key_index_t) + words * 4 + entries * entry_bytes;
    key_index_t *ix = (key_index_t *)m_malloc_maybe(bytes);
    if (ix == nullptr) {
        return nullptr;
    }
    memset(ix, 0, bytes);
    ix->alloc = (uint32_t)alloc;
    ix->mask = (uint32_t)(entries - 1);
    if (alloc % 32 != 0) {
        ix->bits[words - 1] = 0xFFFFFFFFu << (alloc % 32);  // past the last slot: never free
    }
    return ix;
}

// Records key k (hash h) at slot, in the entry index_find gave.
static void index_add(key_index_t *ix, size_t entry, size_t slot) {
    if (index_get(ix, entry) != 0) {
        ix->dead--;
    }
    index_set(ix, entry, (uint32_t)slot + 1);
    ix->used++;
    bit_set(ix, slot);
}

static void index_drop_entry(key_index_t *ix, size_t entry, size_t slot) {
    index_set(ix, entry, index_tomb(ix));
    ix->used--;
    ix->dead++;
    bit_clear(ix, slot);
}

// Builds the index of a table from its live keys; false (and NO_INDEX recorded) when one of them
// cannot be held, false alone when memory is short or the table changed meanwhile.
static bool index_build(key_table_t t, const ov_map_t *map, const ov_set_t *set) {
    for (size_t i = 0; i < t.alloc; i++) {
        uint32_t h = 0;
        ov_obj_t k = key_at(&t, i);
        if (slot_is_live(k) && !index_hash(k, &h)) {
            *hidden_word(&t) = NO_INDEX;
            return false;
        }
    }
    key_index_t *ix = index_alloc(t.alloc);
    // the allocation may have collected, and a finaliser may have changed the map
    const void *table_now = map != nullptr ? (const void *)map->table : (const void *)set->table;
    size_t alloc_now = map != nullptr ? map->alloc : set->alloc;
    if (ix == nullptr || table_now != (const void *)t.words || alloc_now != t.alloc) {
        return false;
    }
    for (size_t i = 0; i < t.alloc; i++) {
        ov_obj_t k = key_at(&t, i);
        uint32_t h = 0;
        if (!slot_is_live(k)) {
            continue;
        }
        if (!index_hash(k, &h)) {
            *hidden_word(&t) = NO_INDEX;
            return false;
        }
        size_t entry;
        index_find(ix, &t, k, h, &entry);
        index_add(ix, entry, i);
    }
    *hidden_word(&t) = (ov_obj_t)(uintptr_t)ix;
    return true;
}

// Too many tombstones make misses slow: drop the index, the next long probe rebuilds it.
static inline void index_check_dead(const key_table_t *t, key_index_t *ix) {
    if (ix->used + ix->dead > ix->mask - ix->mask / 8) {
        *hidden_word(t) = OV_OBJ_NULL;
    }
}

static inline bool map_has_hidden(const ov_map_t *map) {
    return !map->is_fixed && !map->is_ordered && map->alloc >= INDEX_MIN_ALLOC;
}
static inline key_table_t map_keys(const ov_map_t *map) { return key_table_t{(ov_obj_t *)map->table, 2, map->alloc}; }
static inline key_table_t set_keys(const ov_set_t *set) { return key_table_t{set->table, 1, set->alloc}; }
static inline bool set_has_hidden(const ov_set_t *set) { return set->alloc >= INDEX_MIN_ALLOC; }
static inline key_index_t *map_index(const ov_map_t *map) {
    key_table_t t = map_keys(map);
    return map_has_hidden(map) ? index_of(&t) : nullptr;
}
static inline key_index_t *set_index(const ov_set_t *set) {
    key_table_t t = set_keys(set);
    return set_has_hidden(set) ? index_of(&t) : nullptr;
}

size_t ov_map_table_words(size_t alloc) { return alloc >= INDEX_MIN_ALLOC ? alloc + 1 : alloc; }

// A change made by probing: the index no longer knows the table (NO_INDEX when the new key is one
// it cannot hold).
static inline void index_forget(const key_table_t *t, bool unindexable_key) {
    ov_obj_t *w = hidden_word(t);
    if (unindexable_key) {
        *w = NO_INDEX;
    } else if (*w != NO_INDEX) {
        *w = OV_OBJ_NULL;
    }
}

// A new key in a map that may be a class dictionary can shadow or supply a class attribute.
static inline void note_new_key(const ov_map_t *map) {
    if (ov_map_may_be_class_dict(map)) {
        ov_map_class_epoch++;
    }
}

void ov_map_init(ov_map_t *map, size_t n) {
    map->alloc = n;
    map->table = n == 0 ? nullptr : m_new0(ov_map_elem_t, ov_map_table_words(n));
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void ov_map_init_fixed_table(ov_map_t *map, size_t n, const ov_rom_map_elem_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (ov_map_elem_t *)table;
}

ov_map_t *ov_map_new(size_t n) {
    ov_map_t *map = m_new(ov_map_t, 1);
    ov_map_init(map, n);
    return map;
}

void ov_map_deinit(ov_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->table = nullptr;
    map->used = 0;
    map->alloc = 0;
}

void ov_map_free(ov_map_t *map) {
    ov_map_deinit(map);
    m_free(map);
}

void ov_map_clear(ov_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->table = nullptr;
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

static size_t obj_hash(ov_obj_t key) {
    if (ov_obj_is_qstr(key)) {
        return qstr_hash(OV_OBJ_QSTR_VALUE(key));
    }
    return (size_t)(uint32_t)OV_OBJ_SMALL_INT_VALUE(ov_unary_op(OV_UNARY_OP_HASH, key));
}

// Grows an indexed table: every key goes straight to the slot probing would give it (the first
// free one at or after its hash), found in the new index's bitmap, so growth is linear. False
// (nothing changed) when a key cannot be indexed, memory is short or the map changed meanwhile.
static bool map_rehash_indexed(ov_map_t *map, size_t new_alloc) {
    size_t old_alloc = map->alloc;
    ov_map_elem_t *old_table = map->table;
    for (size_t i = 0; i < old_alloc; i++) {
        uint32_t h = 0;
        if (slot_is_live(old_table[i].key) && !index_hash(old_table[i].key, &h)) {
            return false;
        }
    }
    ov_map_elem_t *table = m_new_maybe(ov_map_elem_t, ov_map_table_words(new_alloc));
    key_index_t *ix = table == nullptr ? nullptr : index_alloc(new_alloc);
    if (ix == nullptr || map->table != old_table || map->alloc != old_alloc) {
        m_free(table);
        return false;
    }
    memset(table, 0, ov_map_table_words(new_alloc) * sizeof(ov_map_elem_t));
    key_table_t t = {(ov_obj_t *)table, 2, new_alloc};
    bool qstrs = true;
    for (size_t i = 0; i < old_alloc; i++) {
        ov_obj_t k = old_table[i].key;
        if (!slot_is_live(k)) {
            continue;
        }
        uint32_t h = 0;
        index_hash(k, &h);
        size_t pos = index_first_free(ix, obj_hash(k) % new_alloc);
        size_t entry;
        index_find(ix, &t, k, h, &entry);
        table[pos] = old_table[i];
        index_add(ix, entry, pos);
        qstrs = qstrs && ov_obj_is_qstr(k);
    }
    *hidden_word(&t) = (ov_obj_t)(uintptr_t)ix;
    map->alloc = new_alloc;
    map->table = table;
    map->all_keys_are_qstrs = qstrs;
    m_free(old_table);
    return true;
}

// Grows a hashed table. The new table is filled on the side and swapped in only when every entry
// is in it: a __hash__ that raises (or Ctrl-C, or MemoryError) midway leaves the map unchanged.
void ov_map_rehash(ov_map_t *map) {
    size_t old_alloc = map->alloc;
    ov_map_elem_t *old_table = map->table;
    size_t new_alloc = ov_map_table_size_for(old_alloc + 1);
    if (new_alloc >= INDEX_MIN_ALLOC && ov_map_index_policy != 2 && !map->is_ordered && !map->is_fixed &&
        (ov_map_index_policy == 1 || map_index(map) != nullptr) && map_rehash_indexed(map, new_alloc)) {
        return;
    }
    ov_map_t fresh;
    ov_map_init(&fresh, new_alloc);
    for (size_t i = 0; i < old_alloc; i++) {
        ov_obj_t k = old_table[i].key;
        if (!key_is_empty(k) && !key_is_deleted(k)) {
            ov_map_lookup(&fresh, k, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
    map->alloc = fresh.alloc;
    map->table = fresh.table;
    map->used = fresh.used;
    map->all_keys_are_qstrs = fresh.all_keys_are_qstrs;
    m_free(old_table);
}

static ov_map_elem_t *ordered_lookup(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t kind, bool words_only) {
    ov_map_elem_t *top = map->table + map->used;
    for (ov_map_elem_t *elem = map->table; elem < top; elem++) {
        if (elem->key == index || (!words_only && ov_obj_equal(elem->key, index))) {
            if (!(kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND)) {
                return elem;
            }
            ov_obj_t value = elem->value;
            memmove(elem, elem + 1, (size_t)(top - elem - 1) * sizeof(*elem));
            map->used--;
            ov_map_elem_t *past_end = map->table + map->used;
            past_end->key = OV_OBJ_NULL;
            past_end->value = value;
            return past_end;
        }
    }
    if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = m_checked_add(map->alloc, 4);
        map->table = m_renew(ov_map_elem_t, map->table, map->alloc, new_alloc);
        memset(map->table + map->alloc, 0, 4 * sizeof(ov_map_elem_t));
        map->alloc = new_alloc;
    }
    ov_map_elem_t *elem = map->table + map->used++;
    note_new_key(map);
    elem->key = index;
    elem->value = OV_OBJ_NULL;
    if (!ov_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// The text of an interned-string word or of an exact str object, with its 8-bit hash (0 when a
// str has not computed it yet).
static inline bool key_text(ov_obj_t o, const uint8_t **data, size_t *len, size_t *hash) {
    if (ov_obj_is_qstr(o)) {
        qstr q = OV_OBJ_QSTR_VALUE(o);
        *data = qstr_data(q, len);
        *hash = qstr_hash(q);
        return true;
    }
    if (ov_obj_is_exact_type(o, &ov_type_str)) {
        const ov_obj_str_t *str = (const ov_obj_str_t *)OV_OBJ_TO_PTR(o);
        *data = str->data;
        *len = str->len;
        *hash = str->hash;
        return true;
    }
    return false;
}

// Whether key k, when it is a text, equals the text (data, len) of hash h (never 0): 1 equal, 0 not
// equal, -1 k is not a text. A str that has not stored its hash yet is compared by bytes.
static inline int text_key_equals(ov_obj_t k, const uint8_t *data, size_t len, size_t h) {
    const uint8_t *kd;
    size_t kl, kh;
    if (ov_obj_is_exact_type(k, &ov_type_str)) {
        const ov_obj_str_t *str = (const ov_obj_str_t *)OV_OBJ_TO_PTR(k);
        kd = str->data;
        kl = str->len;
        kh = str->hash;
    } else if (!key_text(k, &kd, &kl, &kh)) {
        return -1;
    }
    if (kl != len || (kh != 0 && kh != h)) {
        return 0;
    }
    return memcmp(kd, data, len) == 0 ? 1 : 0;
}

static ov_map_elem_t *take_slot(ov_map_t *map, ov_map_elem_t *slot, ov_obj_t index) {
    slot->key = index;
    slot->value = OV_OBJ_NULL;
    map->used++;
    note_new_key(map);
    if (!ov_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

// A lookup of a key the index can hold, in a table with an index.
static ov_map_elem_t *indexed_map_lookup(ov_map_t *map, key_index_t *ix, ov_obj_t index, uint32_t h,
                                         ov_map_lookup_kind_t kind, bool use_guess) {
    key_table_t t = map_keys(map);
    ov_map_elem_t *table = map->table;
    size_t entry;
    size_t slot = index_find(ix, &t, index, h, &entry);
    if (slot != SIZE_MAX) {
        if (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
            map->used--;
            size_t after = slot + 1 == map->alloc ? 0 : slot + 1;
            table[slot].key = key_is_empty(table[after].key) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
            index_drop_entry(ix, entry, slot);
            index_check_dead(&t, ix);
        } else if (use_guess) {
            slot_guess[slot_guess_index(table, index)] = (uint16_t)slot;
        }
        return &table[slot];
    }
    if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (map->used >= map->alloc) {
        ov_map_rehash(map);
        return ov_map_lookup_full(map, index, kind);
    }
    size_t pos = index_first_free(ix, obj_hash(index) % map->alloc);
    take_slot(map, &table[pos], index);
    index_add(ix, entry, pos);
    index_check_dead(&t, ix);
    return &table[pos];
}

// The index of a table that can carry one, built now when the policy asks (null when there is
// none).
static key_index_t *map_index_for_lookup(ov_map_t *map, bool build) {
    if (!map_has_hidden(map) || ov_map_index_policy == 2) {
        return nullptr;
    }
    key_table_t t = map_keys(map);
    key_index_t *ix = index_of(&t);
    if (ix == nullptr && build && *hidden_word(&t) == OV_OBJ_NULL && index_build(t, map, nullptr)) {
        ix = map_index(map);
    }
    return ix;
}

// A slot taken by probing: an index of the table no longer knows it.
static ov_map_elem_t *map_take_probed(ov_map_t *map, ov_map_elem_t *slot, ov_obj_t index, bool indexable) {
    if (map_has_hidden(map)) {
        key_table_t t = map_keys(map);
        index_forget(&t, !indexable);
    }
    return take_slot(map, slot, index);
}

ov_map_elem_t *ov_map_lookup_full(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t kind) {
    bool words_only = false;
    if (map->all_keys_are_qstrs) {
        if (ov_obj_is_qstr(index)) {
            words_only = true;
        } else if (!ov_obj_is_exact_type(index, &ov_type_str) && !(ov_obj_get_type(index)->flags & OV_TF_CLASS) &&
                   !(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            // No interned key can equal a value that is not a string (an instance of a class,
            // a str subclass or one with its own __eq__, may).
            return nullptr;
        }
    }
    if (words_only && kind == OV_MAP_LOOKUP && !map->is_ordered && map->alloc <= SMALL_TABLE_SLOTS) {
        // A small table is read through without hashing: the key is in it iff some slot holds its
        // word, and a miss need not probe up to an empty slot (a table may be full).
        ov_map_elem_t *table = map->table;
        for (size_t i = 0, n = map->alloc; i < n; i++) {
            if (table[i].key == index) {
                slot_guess[slot_guess_index(table, index)] = (uint16_t)i;
                return &table[i];
            }
        }
        return nullptr;
    }
    size_t guess_at = 0;
    // str objects get guesses too: a dict of str keys is mostly looked up with its own key objects
    bool use_guess = (ov_obj_is_qstr(index) || ov_obj_is_exact_type(index, &ov_type_str)) &&
                     !(kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) && map->table != nullptr;
    if (use_guess) {
        guess_at = slot_guess_index(map->table, index);
    }
    if (map->is_ordered) {
        ov_map_elem_t *elem = ordered_lookup(map, index, kind, words_only);
        if (use_guess && elem != nullptr && elem->key == index) {
            slot_guess[slot_guess_index(map->table, index)] = (uint16_t)(elem - map->table);
        }
        return elem;
    }
    if (map->alloc == 0) {
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return nullptr;
        }
        ov_map_rehash(map);
    }
    uint32_t h32 = 0;
    bool indexable = map_has_hidden(map) && index_hash(index, &h32);
    if (indexable) {
        key_index_t *ix = map_index_for_lookup(map, ov_map_index_policy == 1);
        if (ix != nullptr) {
            return indexed_map_lookup(map, ix, index, h32, kind, use_guess);
        }
    }
    size_t hash = obj_hash(index);
    size_t probes = 0;
    // The index's text, read once: keys that are texts compare by hash, length and bytes without
    // the generic equality.
    const uint8_t *idata = nullptr;
    size_t ilen = 0, ihash = 0;
    bool itext = !words_only && key_text(index, &idata, &ilen, &ihash);
    if (itext) {
        ihash = hash;  // the same text hash, computed when a str had not stored it yet
    }
    for (;;) {
        size_t alloc = map->alloc;
        ov_map_elem_t *table = map->table;
        size_t start = hash % alloc;
        size_t pos = start;
        ov_map_elem_t *avail = nullptr;
        do {
            ov_map_elem_t *slot = &table[pos];
            ov_obj_t k = slot->key;
            if (k == index) {
                // the same word: found, whatever the kind of key
            } else if (key_is_empty(k)) {
                if (kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return map_take_probed(map, avail ? avail : slot, index, indexable);
                }
                return nullptr;
            } else if (key_is_deleted(k)) {
                if (avail == nullptr) {
                    avail = slot;
                }
                goto next;
            } else if (words_only) {
                goto next;
            } else {
                int quick = itext ? text_key_equals(k, idata, ilen, ihash) : -1;
                if (quick == 0) {
                    goto next;
                }
                bool equal = quick > 0 || ov_obj_equal(k, index);
                if (map->table != table || map->alloc != alloc) {
                    return ov_map_lookup(map, index, kind);  // an __eq__ changed the map: start over
                }
                if (!equal) {
                    goto next;
                }
            }
            if (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                map->used--;
                size_t after = pos + 1 == alloc ? 0 : pos + 1;
                slot->key = key_is_empty(table[after].key) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
                if (map_has_hidden(map)) {
                    key_table_t t = map_keys(map);
                    index_forget(&t, false);
                }
            } else if (use_guess && table == map->table) {
                slot_guess[guess_at] = (uint16_t)pos;
            }
            return slot;
        next:
            if (++probes == INDEX_BUILD_PROBES && indexable && ov_map_index_policy == 0 &&
                map_index_for_lookup(map, true) != nullptr) {
                return ov_map_lookup_full(map, index, kind);  // answered by the new index
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start);
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return nullptr;
        }
        if (avail != nullptr) {
            return map_take_probed(map, avail, index, indexable);
        }
        // full: neither an empty nor a deleted slot left
        ov_map_rehash(map);
        indexable = map_has_hidden(map) && index_hash(index, &h32);
        key_index_t *ix = indexable ? map_index_for_lookup(map, false) : nullptr;
        if (ix != nullptr) {
            return indexed_map_lookup(map, ix, index, h32, kind, use_guess);
        }
    }
}

// Plain lookups and adds of a key that is there are answered from the guess when it holds (a slot
// holding the very key word is that key's entry, for any kind of key).
ov_map_elem_t *ov_map_lookup(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t kind) {
    ov_map_elem_t *table = map->table;
    if (!(kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) && table != nullptr) {
        size_t g = slot_guess[slot_guess_index(table, index)];
        if (g < (map->is_ordered ? map->used : map->alloc) && table[g].key == index) {
            return &table[g];
        }
    }
    return ov_map_lookup_full(map, index, kind);
}

void ov_map_dump(ov_map_t *map) { (void)map; }

// ---- sets ----
void ov_set_init(ov_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(ov_obj_t, ov_map_table_words(n));
}

static inline size_t set_hash(ov_obj_t k) {
    return (size_t)(uint32_t)OV_OBJ_SMALL_INT_VALUE(ov_unary_op(OV_UNARY_OP_HASH, k));
}

// Grows an indexed set the way map_rehash_indexed grows a map.
static bool set_rehash_indexed(ov_set_t *set, size_t new_alloc) {
    size_t old_alloc = set->alloc;
    ov_obj_t *old_table = set->table;
    for (size_t i = 0; i < old_alloc; i++) {
        uint32_t h = 0;
        if (slot_is_live(old_table[i]) && !index_hash(old_table[i], &h)) {
            return false;
        }
    }
    ov_obj_t *table = m_new_maybe(ov_obj_t, ov_map_table_words(new_alloc));
    key_index_t *ix = table == nullptr ? nullptr : index_alloc(new_alloc);
    if (ix == nullptr || set->table != old_table || set->alloc != old_alloc) {
        m_free(table);
        return false;
    }
    memset(table, 0, ov_map_table_words(new_alloc) * sizeof(ov_obj_t));
    key_table_t t = {table, 1, new_alloc};
    for (size_t i = 0; i < old_alloc; i++) {
        ov_obj_t k = old_table[i];
        if (!slot_is_live(k)) {
            continue;
        }
        uint32_t h = 0;
        index_hash(k, &h);
        size_t pos = index_first_free(ix, set_hash(k) % new_alloc);
        size_t entry;
        index_find(ix, &t, k, h, &entry);
        table[pos] = k;
        index_add(ix, entry, pos);
    }
    *hidden_word(&t) = (ov_obj_t)(uintptr_t)ix;
    set->alloc = new_alloc;
    set->table = table;
    m_free(old_table);
    return true;
}

void ov_set_rehash(ov_set_t *set) {
    size_t old_alloc = set->alloc;
    ov_obj_t *old_table = set->table;
    size_t new_alloc = ov_map_table_size_for(old_alloc + 1);
    if (new_alloc >= INDEX_MIN_ALLOC && ov_map_index_policy != 2 &&
        (ov_map_index_policy == 1 || set_index(set) != nullptr) && set_rehash_indexed(set, new_alloc)) {
        return;
    }
    ov_set_t fresh;
    ov_set_init(&fresh, new_alloc);
    for (size_t i = 0; i < old_alloc; i++) {
        ov_obj_t k = old_table[i];
        if (!key_is_empty(k) && !key_is_deleted(k)) {
            ov_set_lookup(&fresh, k, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    set->alloc = fresh.alloc;
    set->used = fresh.used;
    set->table = fresh.table;
    m_free(old_table);
}

static ov_obj_t set_take(ov_set_t *set, ov_obj_t *slot, ov_obj_t index) {
    *slot = index;
    set->used++;
    return index;
}

// The index of a set that can carry one, built now when asked (null when there is none).
static key_index_t *set_index_for_lookup(ov_set_t *set, bool build) {
    if (!set_has_hidden(set) || ov_map_index_policy == 2) {
        return nullptr;
    }
    key_table_t t = set_keys(set);
    key_index_t *ix = index_of(&t);
    if (ix == nullptr && build && *hidden_word(&t) == OV_OBJ_NULL && index_build(t, nullptr, set)) {
        ix = set_index(set);
    }
    return ix;
}

static ov_obj_t indexed_set_lookup(ov_set_t *set, key_index_t *ix, ov_obj_t index, uint32_t h,
                                   ov_map_lookup_kind_t kind) {
    key_table_t t = set_keys(set);
    size_t entry;
    size_t slot = index_find(ix, &t, index, h, &entry);
    if (slot != SIZE_MAX) {
        ov_obj_t found = set->table[slot];
        if (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
            set->used--;
            size_t next = slot + 1 == set->alloc ? 0 : slot + 1;
            set->table[slot] = key_is_empty(set->table[next]) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
            index_drop_entry(ix, entry, slot);
            index_check_dead(&t, ix);
        }
        return found;
    }
    if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return OV_OBJ_NULL;
    }
    if (set->used >= set->alloc) {
        ov_set_rehash(set);
        return ov_set_lookup(set, index, kind);
    }
    size_t pos = index_first_free(ix, set_hash(index) % set->alloc);
    set_take(set, &set->table[pos], index);
    index_add(ix, entry, pos);
    index_check_dead(&t, ix);
    return index;
}

// A change made by probing: an index of the set no longer knows it.
static inline void set_forget(ov_set_t *set, bool unindexable_key) {
    if (set_has_hidden(set)) {
        key_table_t t = set_keys(set);
        index_forget(&t, unindexable_key);
    }
}

ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t index, ov_map_lookup_kind_t kind) {
    if (set->alloc == 0) {
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return OV_OBJ_NULL;
        }
        ov_set_rehash(set);
    }
    uint32_t h32 = 0;
    bool indexable = set_has_hidden(set) && index_hash(index, &h32);
    if (indexable) {
        key_index_t *ix = set_index_for_lookup(set, ov_map_index_policy == 1);
        if (ix != nullptr) {
            return indexed_set_lookup(set, ix, index, h32, kind);
        }
    }
    size_t hash = set_hash(index);
    size_t probes = 0;
    for (;;) {
        size_t pos = hash % set->alloc;
        size_t start = pos;
        ov_obj_t *avail = nullptr;
        do {
            ov_obj_t *slot = &set->table[pos];
            if (key_is_empty(*slot)) {
                if (kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    set_forget(set, !indexable);
                    return set_take(set, avail ? avail : slot, index);
                }
                return OV_OBJ_NULL;
            }
            if (key_is_deleted(*slot)) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (ov_obj_equal(*slot, index)) {
                ov_obj_t found = *slot;
                if (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    set->used--;
                    size_t next = (pos + 1) % set->alloc;
                    *slot = key_is_empty(set->table[next]) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
                    set_forget(set, false);
                }
                return found;
            }
            if (++probes == INDEX_BUILD_PROBES && indexable && ov_map_index_policy == 0 &&
                set_index_for_lookup(set, true) != nullptr) {
                return ov_set_lookup(set, index, kind);  // answered by the new index
            }
            pos = (pos + 1) % set->alloc;
        } while (pos != start);
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return OV_OBJ_NULL;
        }
        if (avail != nullptr) {
            set_forget(set, !indexable);
            return set_take(set, avail, index);
        }
        ov_set_rehash(set);
        indexable = set_has_hidden(set) && index_hash(index, &h32);
        key_index_t *ix = indexable ? set_index_for_lookup(set, false) : nullptr;
        if (ix != nullptr) {
            return indexed_set_lookup(set, ix, index, h32, kind);
        }
    }
}

ov_obj_t ov_set_remove_first(ov_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        ov_obj_t k = set->table[pos];
        if (!key_is_empty(k) && !key_is_deleted(k)) {
            key_index_t *ix = set_index(set);
            if (ix != nullptr) {
                key_table_t t = set_keys(set);
                uint32_t h = 0;
                size_t entry;
                index_hash(k, &h);
                index_find(ix, &t, k, h, &entry);
                index_drop_entry(ix, entry, pos);
                index_check_dead(&t, ix);
            }
            set->used--;
            size_t next = (pos + 1) % set->alloc;
            set->table[pos] = key_is_empty(set->table[next]) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
            return k;
        }
    }
    return OV_OBJ_NULL;
}

// Removes a live entry found by the caller, leaving a deleted slot (dict.popitem).
void ov_map_remove_elem(ov_map_t *map, ov_map_elem_t *elem) {
    key_index_t *ix = map_index(map);
    if (ix != nullptr) {
        key_table_t t = map_keys(map);
        uint32_t h = 0;
        size_t entry;
        index_hash(elem->key, &h);
        index_find(ix, &t, elem->key, h, &entry);
        index_drop_entry(ix, entry, (size_t)(elem - map->table));
        index_check_dead(&t, ix);
    }
    map->used--;
    elem->key = OV_OBJ_SENTINEL;
    elem->value = OV_OBJ_NULL;
}

void ov_set_clear(ov_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
