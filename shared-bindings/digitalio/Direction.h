/*
 * Pairs the C direction values with the constant Python enum objects for them.
 */
#pragma once

#include "py/enum.h"

typedef enum { DIRECTION_INPUT = 0, DIRECTION_OUTPUT = 1 } digitalio_direction_t;
extern const ov_obj_type_t digitalio_direction_type;
extern const tw_enum_obj_t digitalio_direction_INPUT_obj, digitalio_direction_OUTPUT_obj;
