// Hash maps and sets.
//
// ov_map_t is an open-addressed table with linear probing (dicts, globals, class and instance
// dictionaries, keyword arguments), or, when is_ordered, a plain array in insertion order searched
// from the start. Constant dictionaries are ordered arrays in flash marked is_fixed; they are
// only ever looked up. A hashed table grows only when it has neither an empty nor a deleted slot
// left; the grown table is built on the side and swapped in only once every entry is in it, so a
// __hash__ that raises midway leaves the map as it was. Sets (ov_set_t) are key-only tables with
// the same rules. Empty slot: key null (0); deleted slot: key sentinel (4).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t ov_obj_t;

typedef struct _ov_map_elem_t {
    ov_obj_t key;
    ov_obj_t value;
} ov_map_elem_t;

// A constant table has the same layout, with interned-string keys.
typedef ov_map_elem_t ov_rom_map_elem_t;

typedef struct _ov_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : 29;
    size_t alloc;
    ov_map_elem_t *table;
} ov_map_t;
static_assert(sizeof(ov_map_t) == 12, "map layout");
static_assert(sizeof(ov_map_elem_t) == 8, "map entry layout");

typedef enum _ov_map_lookup_kind_t {
    OV_MAP_LOOKUP = 0,
    OV_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    OV_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,  // sets only
} ov_map_lookup_kind_t;

typedef struct _ov_set_t {
    size_t alloc;
    size_t used;
    ov_obj_t *table;
} ov_set_t;

// A slot of a hashed table holds a live entry (neither empty nor deleted).
static inline bool ov_map_slot_is_filled(const ov_map_t *map, size_t pos) {
    ov_obj_t k = map->table[pos].key;
    return k != 0 && k != 4;  // 0 empty, 4 deleted
}
static inline bool ov_set_slot_is_filled(const ov_set_t *set, size_t pos) {
    ov_obj_t k = set->table[pos];
    return k != 0 && k != 4;
}

void ov_map_init(ov_map_t *map, size_t n);
void ov_map_init_fixed_table(ov_map_t *map, size_t n, const ov_rom_map_elem_t *table);
ov_map_t *ov_map_new(size_t n);
void ov_map_deinit(ov_map_t *map);
void ov_map_free(ov_map_t *map);
void ov_map_clear(ov_map_t *map);
ov_map_elem_t *ov_map_lookup(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t lookup_kind);
// ov_map_lookup without the guess below (which it tries first).
ov_map_elem_t *ov_map_lookup_full(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t lookup_kind);

// ov_map_lookup_name (the lookup of a name with its slot guess) is in py/speedcache.h.
void ov_map_rehash(ov_map_t *map);
// Removes a live entry the caller found, leaving a deleted slot.
void ov_map_remove_elem(ov_map_t *map, ov_map_elem_t *elem);
// Words (map entries or set keys) a hashed table of alloc slots takes: large tables carry one
// hidden entry past the last slot for their key index (py/map.cpp).
size_t ov_map_table_words(size_t alloc);
// When large tables get a key index: 0 once a probe gets long (the default), 1 at their first
// lookup, 2 never. Tests run the same work under each and compare.
extern int ov_map_index_policy;
// The table size a map of at least n slots gets.
size_t ov_map_table_size_for(size_t n);
void ov_map_dump(ov_map_t *map);

// The class marks and epoch that class lookups depend on are in py/speedcache.h.

void ov_set_init(ov_set_t *set, size_t n);
ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t index, ov_map_lookup_kind_t lookup_kind);
void ov_set_rehash(ov_set_t *set);
ov_obj_t ov_set_remove_first(ov_set_t *set);
void ov_set_clear(ov_set_t *set);
