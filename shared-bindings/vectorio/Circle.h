/*
 * Declares the circle's type object and the native functions behind it. Radius and color index
 * have a getter and a setter each, get_pixel and get_area answer questions about the drawn shape,
 * and get_draw_protocol leads to the vector shape that carries position and shader.
 */
#pragma once

#include "shared-module/vectorio/Circle.h"

extern const ov_obj_type_t vectorio_circle_type;

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index);
void common_hal_vectorio_circle_set_on_dirty(vectorio_circle_t *self, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_circle_get_pixel(ov_obj_t circle, int32_t x, int32_t y);
void common_hal_vectorio_circle_get_area(ov_obj_t circle, displayio_area_t *out_area);
int16_t common_hal_vectorio_circle_get_radius(ov_obj_t circle);
void common_hal_vectorio_circle_set_radius(ov_obj_t circle, int16_t radius);
uint16_t common_hal_vectorio_circle_get_color_index(ov_obj_t circle);
void common_hal_vectorio_circle_set_color_index(ov_obj_t circle, uint16_t color_index);
ov_obj_t common_hal_vectorio_circle_get_draw_protocol(ov_obj_t circle);
