// dict and OrderedDict: thin objects around ov_map_t, plus the keys/values/items views.
//
// Iteration order is slot order (an OrderedDict's map is dense and in insertion order). Every loop
// over a dict reads the map's table and size again at each step, because user code (__hash__,
// __eq__, __repr__) run by the loop may add or remove entries and move the table. Iterators keep
// only a slot position: entries added meanwhile may be visited twice or not at all, but memory is
// never read outside the current table. A fixed (constant) dict refuses every mutation with a
// TypeError.
#pragma once

#include "py/obj.h"

ov_obj_t ov_obj_dict_copy(ov_obj_t self_in);
void ov_ensure_not_fixed(const ov_obj_dict_t *dict);
// The next live entry at or after slot *cur (cur is advanced past it), or null at the end.
ov_map_elem_t *ov_dict_iter_next(ov_obj_dict_t *dict, size_t *cur);
// dict.update semantics: at most one positional source, then keyword entries.
void ov_obj_dict_update(ov_obj_t self_in, size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);

extern const ov_obj_type_t ov_type_dict_view;
extern const ov_obj_type_t ov_type_dict_view_it;
