/*
 * Declares the polygon's type object and the native functions behind it. Construction and the
 * points accessors take the native record, while the pixel, area, color index and draw protocol
 * calls take the Python object. A caller holding only the object must convert it for the first
 * group.
 */
#pragma once

#include "shared-module/vectorio/Polygon.h"

extern const ov_obj_type_t vectorio_polygon_type;

// points_list: a Python list of (x, y) tuples, checked by the point rules.
void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, ov_obj_t points_list, uint16_t color_index);
void common_hal_vectorio_polygon_set_on_dirty(vectorio_polygon_t *self, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_polygon_get_pixel(ov_obj_t polygon, int32_t x, int32_t y);
void common_hal_vectorio_polygon_get_area(ov_obj_t polygon, displayio_area_t *out_area);
ov_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, ov_obj_t points_list);
uint16_t common_hal_vectorio_polygon_get_color_index(ov_obj_t polygon);
void common_hal_vectorio_polygon_set_color_index(ov_obj_t polygon, uint16_t color_index);
ov_obj_t common_hal_vectorio_polygon_get_draw_protocol(ov_obj_t polygon);
