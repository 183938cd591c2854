// displayio.Group: the Python type and the C operations.
#pragma once

#include "shared-module/displayio/Group.h"

extern const ov_obj_type_t displayio_group_type;

// The native Group of obj (itself or a subclass instance's), raising ValueError
// "Must be a Group subclass." for anything else.
displayio_group_t *native_group(ov_obj_t group_obj);

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, ov_int_t x, ov_int_t y);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
ov_int_t common_hal_displayio_group_get_x(displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, ov_int_t x);
ov_int_t common_hal_displayio_group_get_y(displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, ov_int_t y);
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, ov_obj_t layer);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
ov_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
ov_int_t common_hal_displayio_group_index(displayio_group_t *self, ov_obj_t layer);
ov_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, ov_obj_t layer);
