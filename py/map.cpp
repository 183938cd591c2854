// Hash maps (open addressing, linear probing), ordered maps and sets.
#include "py/map.h"

#include <string.h>

#include "py/misc.h"
#include "py/obj.h"
#include "py/runtime.h"

// Above 12 the sizes are primes, so that hash values with common factors still spread.
static const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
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

// Where interned-string keys were last found: a slot number per (table, key) pair, hashed into a
// small direct-mapped array. An entry is only a guess, checked against the table itself (a slot
// holding the key word is that key's entry, whatever happened to the map since), so entries are
// never invalidated; a wrong guess costs one comparison and the lookup then probes as usual. Most
// attribute, method and global lookups are found this way without hashing or probing.
uint16_t ov_map_slot_guess[1u << OV_MAP_SLOT_GUESS_BITS];
#define slot_guess ov_map_slot_guess
#define slot_guess_index ov_map_slot_guess_index
static inline bool key_is_deleted(ov_obj_t k) { return k == OV_OBJ_SENTINEL; }

// Tables up to this many slots are searched by a plain scan when only words are compared.
#define SMALL_TABLE_SLOTS (16)

uint32_t ov_map_class_epoch;
#define CLASS_MARK_BITS (10)
static uint32_t class_marks[(1u << CLASS_MARK_BITS) / 32];

static inline size_t class_mark_index(const ov_map_t *map) {
    return ((uint32_t)(uintptr_t)map * 0x9E3779B1u) >> (32 - CLASS_MARK_BITS);
}

void ov_map_mark_class_dict(const ov_map_t *map) {
    size_t i = class_mark_index(map);
    class_marks[i / 32] |= 1u << (i % 32);
    ov_map_class_epoch++;
}

void ov_map_class_marks_reset(void) {
    memset(class_marks, 0, sizeof(class_marks));
    ov_map_class_epoch++;
}

// A new key in a map that may be a class dictionary can shadow or supply a class attribute.
static inline void note_new_key(const ov_map_t *map) {
    size_t i = class_mark_index(map);
    if (class_marks[i / 32] & (1u << (i % 32))) {
        ov_map_class_epoch++;
    }
}

void ov_map_init(ov_map_t *map, size_t n) {
    map->alloc = n;
    map->table = n == 0 ? nullptr : m_new0(ov_map_elem_t, n);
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

// Grows a hashed table. The new table is filled on the side and swapped in only when every entry
// is in it: a __hash__ that raises (or Ctrl-C, or MemoryError) midway leaves the map unchanged.
void ov_map_rehash(ov_map_t *map) {
    size_t old_alloc = map->alloc;
    ov_map_elem_t *old_table = map->table;
    ov_map_t fresh;
    ov_map_init(&fresh, ov_map_table_size_for(old_alloc + 1));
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
    size_t hash = obj_hash(index);
    // The index's text, read once: keys that are texts compare by hash, length and bytes without
    // the generic equality.
    const uint8_t *idata = nullptr;
    size_t ilen = 0, ihash = 0;
    bool itext = !words_only && key_text(index, &idata, &ilen, &ihash);
    if (itext) {
        ihash = hash;   // the same text hash, computed when a str had not stored it yet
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
                    return take_slot(map, avail ? avail : slot, index);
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
                    return ov_map_lookup(map, index, kind);   // an __eq__ changed the map: start over
                }
                if (!equal) {
                    goto next;
                }
            }
            if (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                map->used--;
                size_t after = pos + 1 == alloc ? 0 : pos + 1;
                slot->key = key_is_empty(table[after].key) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
            } else if (use_guess && table == map->table) {
                slot_guess[guess_at] = (uint16_t)pos;
            }
            return slot;
        next:
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start);
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return nullptr;
        }
        if (avail != nullptr) {
            return take_slot(map, avail, index);
        }
        // full: neither an empty nor a deleted slot left
        ov_map_rehash(map);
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
    set->table = n == 0 ? nullptr : m_new0(ov_obj_t, n);
}

void ov_set_rehash(ov_set_t *set) {
    size_t old_alloc = set->alloc;
    ov_obj_t *old_table = set->table;
    ov_set_t fresh;
    ov_set_init(&fresh, ov_map_table_size_for(old_alloc + 1));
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

ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t index, ov_map_lookup_kind_t kind) {
    if (set->alloc == 0) {
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return OV_OBJ_NULL;
        }
        ov_set_rehash(set);
    }
    size_t hash = (size_t)(uint32_t)OV_OBJ_SMALL_INT_VALUE(ov_unary_op(OV_UNARY_OP_HASH, index));
    for (;;) {
        size_t pos = hash % set->alloc;
        size_t start = pos;
        ov_obj_t *avail = nullptr;
        do {
            ov_obj_t *slot = &set->table[pos];
            if (key_is_empty(*slot)) {
                if (kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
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
                }
                return found;
            }
            pos = (pos + 1) % set->alloc;
        } while (pos != start);
        if (!(kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return OV_OBJ_NULL;
        }
        if (avail != nullptr) {
            return set_take(set, avail, index);
        }
        ov_set_rehash(set);
    }
}

ov_obj_t ov_set_remove_first(ov_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        ov_obj_t k = set->table[pos];
        if (!key_is_empty(k) && !key_is_deleted(k)) {
            set->used--;
            size_t next = (pos + 1) % set->alloc;
            set->table[pos] = key_is_empty(set->table[next]) ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
            return k;
        }
    }
    return OV_OBJ_NULL;
}

void ov_set_clear(ov_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
