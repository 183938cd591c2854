// set and frozenset objects.
#pragma once

#include "py/obj.h"

typedef struct _ov_obj_set_t {
    ov_obj_base_t base;
    ov_set_t set;
} ov_obj_set_t;

// Adds item to a set (py/obj.h declares ov_obj_new_set).
void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item);
