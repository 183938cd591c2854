/*
 * Declares the rectangle's type object and the native functions behind it. Construction takes the
 * native record and unsigned sizes; the later accessors take the Python object and signed 16-bit
 * sizes. get_pixel and get_area describe the drawn shape, and get_draw_protocol leads to the
 * vector shape that holds position and shader.
 */
#pragma once

#include "shared-module/vectorio/Rectangle.h"

extern const ov_obj_type_t vectorio_rectangle_type;

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint16_t width, uint16_t height,
                                             uint16_t color_index);
void common_hal_vectorio_rectangle_set_on_dirty(vectorio_rectangle_t *self, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_rectangle_get_pixel(ov_obj_t rectangle, int32_t x, int32_t y);
void common_hal_vectorio_rectangle_get_area(ov_obj_t rectangle, displayio_area_t *out_area);
int16_t common_hal_vectorio_rectangle_get_width(ov_obj_t rectangle);
void common_hal_vectorio_rectangle_set_width(ov_obj_t rectangle, int16_t width);
int16_t common_hal_vectorio_rectangle_get_height(ov_obj_t rectangle);
void common_hal_vectorio_rectangle_set_height(ov_obj_t rectangle, int16_t height);
uint16_t common_hal_vectorio_rectangle_get_color_index(ov_obj_t rectangle);
void common_hal_vectorio_rectangle_set_color_index(ov_obj_t rectangle, uint16_t color_index);
ov_obj_t common_hal_vectorio_rectangle_get_draw_protocol(ov_obj_t rectangle);
