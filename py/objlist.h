// The list type: a growable array of object words on the collected heap.
//
// Invariants: len <= alloc; alloc >= 4 once made; every slot from len to alloc - 1 holds the null
// word, so the collector never sees a stale object. Growth doubles on append; pops halve the
// array once it is less than half used (never below 4 slots).
// A native method that runs user code (a key function, __eq__, __lt__, an iterator) reads the
// item pointer and the length again afterwards: user code may grow, shrink or clear the list,
// and a moving reallocation frees the old array. The sort detaches the array while it runs, so
// the list looks empty to the key function and comparisons; a list changed meanwhile raises
// ValueError once the sorted items are back in place.
#pragma once

#include "py/obj.h"

void ov_obj_list_init(ov_obj_list_t *o, size_t n);
void ov_obj_list_store(ov_obj_t self_in, ov_obj_t index, ov_obj_t value);
// Removes and returns the item at an already normalised index.
ov_obj_t ov_obj_list_pop(ov_obj_t self_in, size_t index);
ov_obj_t ov_obj_list_remove(ov_obj_t self_in, ov_obj_t value);
ov_obj_t ov_obj_list_insert(ov_obj_t self_in, ov_int_t index, ov_obj_t value);
ov_obj_t ov_obj_list_clear(ov_obj_t self_in);
ov_obj_t ov_obj_list_extend(ov_obj_t self_in, ov_obj_t arg_in);
// list.sort(*, key=None, reverse=False): args[0] is the list.
ov_obj_t ov_obj_list_sort(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs);
OV_DECLARE_CONST_FUN_OBJ_KW(ov_obj_list_sort_obj);
