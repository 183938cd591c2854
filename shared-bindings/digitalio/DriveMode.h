/*
 * Pairs the C drive mode values with the constant Python enum objects for them.
 */
#pragma once

#include "py/enum.h"

typedef enum { DRIVE_MODE_PUSH_PULL = 0, DRIVE_MODE_OPEN_DRAIN = 1 } digitalio_drive_mode_t;
extern const ov_obj_type_t digitalio_drive_mode_type;
extern const tw_enum_obj_t digitalio_drive_mode_PUSH_PULL_obj, digitalio_drive_mode_OPEN_DRAIN_obj;
