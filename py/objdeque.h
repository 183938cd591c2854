// collections.deque objects.
#pragma once

#include "py/obj.h"

#define OV_DEQUE_FLAG_CHECK_OVERFLOW (1)

typedef struct _ov_obj_deque_t {
    ov_obj_base_t base;
    size_t alloc;  // ring slots: maxlen + 1
    size_t i_get;  // slot of the oldest item
    size_t i_put;  // slot where the next item goes on the right
    ov_obj_t *items;
    size_t flags;  // bit 0: raise IndexError "full" instead of dropping
} ov_obj_deque_t;
