// The speed caches: remembered answers that let the hot lookups skip hashing and probing.
//
// Four small direct-mapped arrays in static memory (py/speedcache.cpp), each indexed by
// ov_speedcache_index:
//   member hints      per LOAD_ATTR / LOAD_METHOD / STORE_ATTR instruction (by its address): the
//                     slot of the instance's table where the name was found last time;
//   map slot guesses  per (table, key word): the slot where an interned-string or str key was
//                     last found or stored;
//   class marks       per map address: a bit saying the map may be a class dictionary;
//   class lookups     per (class, name): where a walk of the class and its bases found the name,
//                     or that it found it nowhere (py/objtype.cpp fills them).
//
// Guarantees, the same for all four:
// - An entry is a guess, never an answer. A slot number is used only when that slot of the table
//   in hand (below its live length) holds the very key word; a class lookup only while
//   ov_map_class_epoch is the epoch it was made under and the owner's slot still holds the name.
//   A stale, shared or zero entry costs one comparison, then the full lookup runs and refills it.
// - Entries are never invalidated one by one. The class epoch moves when a class is made, when a
//   key is added to a marked map and at the start of a run; class marks are only ever set (until
//   that start), so a mark may be shared by several maps but is never missed.
// - Entries hold no reference the collector must see: pointers kept are compared, and a class
//   lookup's owner is followed only while its class (which holds the owner among its bases) is
//   the one the entry was made for, under the same epoch.
// - Nothing here changes what a program sees: the same results with every cache empty.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"

// The index of a pair of words in a cache of 2^bits entries (b is 0 for one-word keys).
static inline size_t ov_speedcache_index(uintptr_t a, uint32_t b, unsigned bits) {
    return ((uint32_t)a * 0x9E3779B1u + b * 0x85EBCA6Bu) >> (32 - bits);
}

// Whether a remembered slot number is key's slot in map's current table.
static inline bool ov_speedcache_slot_holds(const ov_map_t *map, size_t slot, ov_obj_t key) {
    return slot < (map->is_ordered ? map->used : map->alloc) && map->table[slot].key == key;
}

// ---- map slot guesses ----
#define OV_MAP_SLOT_GUESS_BITS (9)
extern uint16_t ov_map_slot_guess[1u << OV_MAP_SLOT_GUESS_BITS];
static inline size_t ov_map_slot_guess_index(const ov_map_elem_t *table, ov_obj_t key) {
    return ov_speedcache_index((uintptr_t)table, (uint32_t)key, OV_MAP_SLOT_GUESS_BITS);
}

// A plain lookup of an interned-string key word, with the guess tried inline: for the hot name
// lookups (attributes, methods, globals).
static inline ov_map_elem_t *ov_map_lookup_name(ov_map_t *map, ov_obj_t name) {
    if (map->table != nullptr) {
        size_t g = ov_map_slot_guess[ov_map_slot_guess_index(map->table, name)];
        if (ov_speedcache_slot_holds(map, g, name)) {
            return &map->table[g];
        }
    }
    return ov_map_lookup_full(map, name, OV_MAP_LOOKUP);
}

// ---- member hints ----
#define OV_MEMBER_HINT_BITS (8)
extern uint16_t ov_member_hint[1u << OV_MEMBER_HINT_BITS];
static inline uint16_t *ov_member_hint_for(const void *site) {
    return &ov_member_hint[ov_speedcache_index((uintptr_t)site, 0, OV_MEMBER_HINT_BITS)];
}

// The entry of key (an interned-string word) in an instance's members, or null; hint is the
// instruction's member hint, or null for a lookup without one.
static inline __attribute__((always_inline)) ov_map_elem_t *ov_member_lookup(ov_map_t *map, ov_obj_t key,
                                                                             uint16_t *hint) {
    if (hint == nullptr) {
        return ov_map_lookup_name(map, key);
    }
    size_t h = *hint;
    if (ov_speedcache_slot_holds(map, h, key)) {
        return &map->table[h];
    }
    ov_map_elem_t *elem = ov_map_lookup(map, key, OV_MAP_LOOKUP);
    if (elem != nullptr) {
        *hint = (uint16_t)(elem - map->table);
    }
    return elem;
}

// Stores value under key (an interned-string word) in an instance's members.
static inline void ov_member_store(ov_map_t *map, ov_obj_t key, ov_obj_t value, uint16_t *hint) {
    size_t h = *hint;
    if (!map->is_fixed && ov_speedcache_slot_holds(map, h, key)) {
        map->table[h].value = value;
        return;
    }
    ov_map_elem_t *elem = ov_map_lookup(map, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    *hint = (uint16_t)(elem - map->table);
}

// ---- class marks and the class epoch ----
#define OV_CLASS_MARK_BITS (10)
extern uint32_t ov_map_class_epoch;
extern uint32_t ov_class_marks[(1u << OV_CLASS_MARK_BITS) / 32];
static inline size_t ov_class_mark_index(const ov_map_t *map) {
    return ov_speedcache_index((uintptr_t)map, 0, OV_CLASS_MARK_BITS);
}
static inline bool ov_map_may_be_class_dict(const ov_map_t *map) {
    size_t i = ov_class_mark_index(map);
    return (ov_class_marks[i / 32] >> (i % 32)) & 1u;
}
void ov_map_mark_class_dict(const ov_map_t *map);
// Forgets every mark and every class lookup (start of a run: no class of an earlier run survives).
void ov_map_class_marks_reset(void);

// ---- class lookups ----
typedef struct _ov_class_cache_entry_t {
    const void *type;   // the class looked in
    const void *owner;  // the class whose dictionary holds the name, null for found nowhere
    size_t attr;        // the name (qstr)
    size_t slot;        // the name's slot in owner's dictionary
    uint32_t epoch;     // ov_map_class_epoch when the entry was made
} ov_class_cache_entry_t;
#define OV_CLASS_CACHE_BITS (7)
extern ov_class_cache_entry_t ov_class_cache[1u << OV_CLASS_CACHE_BITS];
static inline ov_class_cache_entry_t *ov_class_cache_entry(const void *type, size_t attr) {
    return &ov_class_cache[ov_speedcache_index((uintptr_t)type, (uint32_t)attr, OV_CLASS_CACHE_BITS)];
}
