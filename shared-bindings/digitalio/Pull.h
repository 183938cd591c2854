#pragma once

#include "py/enum.h"

typedef enum { PULL_NONE = 0, PULL_UP = 1, PULL_DOWN = 2 } digitalio_pull_t;
extern const ov_obj_type_t digitalio_pull_type;
extern const tw_enum_obj_t digitalio_pull_UP_obj, digitalio_pull_DOWN_obj;

// Pull.UP, Pull.DOWN or None (PULL_NONE); anything else TypeError naming arg_name.
digitalio_pull_t validate_pull(ov_obj_t obj, qstr arg_name);
