// Named tuples: tuple types with field names, made at run time or constant in flash, and the
// attribute tuple (a plain tuple carrying its own field names, for constant objects).
#pragma once

#include "py/obj.h"

typedef struct _ov_obj_namedtuple_type_t {
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[12];
    ov_type_slot_t slots[8];
    size_t n_fields;
    qstr fields[];
} ov_obj_namedtuple_type_t;
static_assert(offsetof(ov_obj_namedtuple_type_t, slots) == offsetof(ov_obj_type_t, slots), "type record layout");

ov_obj_namedtuple_type_t *ov_obj_new_namedtuple_base(size_t n_fields, const ov_obj_t *fields);
ov_obj_t ov_obj_new_namedtuple_type(qstr name, size_t n_fields, const ov_obj_t *fields);
ov_int_t ov_obj_namedtuple_find_field(const ov_obj_namedtuple_type_t *type, qstr name);
void ov_namedtuple_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind);
ov_obj_t ov_namedtuple_make_new(const ov_obj_type_t *type_in, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_namedtuple_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest);
OV_DECLARE_CONST_FUN_OBJ_2(ov_namedtuple_obj);

// Attribute tuple: items[len] points to a constant array of len interned-string numbers.
extern const ov_obj_type_t ov_type_attrtuple;
ov_obj_t ov_obj_new_attrtuple(const qstr_short_t *fields, size_t n, const ov_obj_t *items);
void ov_obj_attrtuple_print_helper(const ov_print_t *print, const qstr_short_t *fields, ov_obj_tuple_t *o);
