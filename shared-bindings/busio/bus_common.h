// What the I2C and SPI bindings share: the lock check and buffer slices.
#pragma once

#include "py/obj.h"

// RuntimeError "Function requires lock" unless has_lock.
void busio_check_lock(bool has_lock);
// The buffer of obj (flags as ov_get_buffer_raise) and the slice [start, end) of it in elements of
// its type, as a byte pointer and byte length.
uint8_t *busio_buffer_slice(ov_obj_t obj, ov_uint_t flags, int32_t start, int32_t end, size_t *byte_length);
