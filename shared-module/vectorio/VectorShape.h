// The vector shape core: position, shader, placement and dirty areas of one vectorio shape, and
// its draw protocol (the way a Group reaches it).
//
// Guarantees:
// - `current_area` is where the shape now lands on the display (canonical); `ephemeral_dirty_area`
//   (empty: x1 == x2) is what it left since the last refresh. Both are this object's own embedded
//   areas, linked into a refresh list only until finish_refresh.
// - Geometry is evaluated per display pixel in 32-bit (or wider) arithmetic; areas are clamped
//   into 16 bits.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/__init__.h"

typedef struct {
    ov_obj_base_t base;
    vectorio_ishape_t ishape;
    ov_obj_t pixel_shader;
    int16_t x;
    int16_t y;
    const displayio_buffer_transform_t *absolute_transform;
    displayio_area_t ephemeral_dirty_area;
    displayio_area_t current_area;
    bool current_area_dirty;
    bool hidden;
    bool in_group;
} vectorio_vector_shape_t;

extern const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl;

bool vectorio_vector_shape_fill_area(ov_obj_t self, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
bool vectorio_vector_shape_get_dirty_area(ov_obj_t self, displayio_area_t *out_area);
void vectorio_vector_shape_update_transform(ov_obj_t self, displayio_buffer_transform_t *group_transform);
void vectorio_vector_shape_finish_refresh(ov_obj_t self);
displayio_area_t *vectorio_vector_shape_get_refresh_areas(ov_obj_t self, displayio_area_t *tail);
bool vectorio_vector_shape_set_in_group(ov_obj_t self, bool in_group);
