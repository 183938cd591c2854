// array.array, bytearray and memoryview: one record, one set of operations.
//
// Storage of an array or bytearray is never freed or shrunk in place while the object lives:
// growing copies into a new block and leaves the old one to the collector, so a memoryview made
// earlier keeps pointing into a live block (it then sees the old contents, never freed memory).
#pragma once

#include "py/obj.h"

#define OV_OBJ_ARRAY_TYPECODE_FLAG_RW (0x80)
#define OV_OBJ_ARRAY_FREE_MAX (0xFFFFFF)

typedef struct _ov_obj_array_t {
    ov_obj_base_t base;
    size_t typecode : 8;
    // array, bytearray: spare elements after len; memoryview: offset into the buffer in elements.
    size_t free : 24;
    size_t len;
    void *items;
} ov_obj_array_t;
static_assert(sizeof(ov_obj_array_t) == 16, "array layout");
static_assert(offsetof(ov_obj_array_t, len) == offsetof(ov_obj_str_t, len) &&
                  offsetof(ov_obj_array_t, items) == offsetof(ov_obj_str_t, data),
              "bytearray keeps len and data where str has them");

ov_obj_array_t *ov_array_new(char typecode, size_t n);
ov_obj_t ov_obj_new_bytearray_of_zeros(size_t n);
ov_obj_t ov_obj_new_bytearray_by_ref(size_t n, void *items);
ov_obj_t ov_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items);

OV_DECLARE_CONST_FUN_OBJ_2(ov_obj_array_append_obj);
OV_DECLARE_CONST_FUN_OBJ_2(ov_obj_array_extend_obj);
extern const ov_obj_type_t ov_type_array_it;
extern const ov_obj_module_t ov_module_array;
