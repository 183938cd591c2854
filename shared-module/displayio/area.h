// Rectangles of display pixels, where a layer lands on the display, and the draw protocol.
//
// Guarantees:
// - An area is x1, y1 inclusive and x2, y2 exclusive (16-bit signed); it is empty when x1 == x2 or
//   y1 == y2. Areas in refresh lists are canonical (x1 <= x2, y1 <= y2).
// - `next` belongs to whoever links the area into a refresh list; copying an area never copies it.
//   Lists are built by prepending the contributors' own embedded areas, so a refresh allocates
//   nothing and a list is valid only until that refresh finishes.
// - A layer takes mirroring from the signs of a transform's dx and dy, never from mirror_x/mirror_y.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

typedef struct _displayio_area_t displayio_area_t;
struct _displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
    const displayio_area_t *next;
};

// Where a layer's own pixel grid lands on the display: a span a..b of layer x lands between
// x + a * dx and x + b * dx (ordered); with transpose_xy layer x runs along display rows.
typedef struct {
    uint16_t x;
    uint16_t y;
    int8_t dx;
    int8_t dy;
    uint8_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
} displayio_buffer_transform_t;

// The placement of a layer that has no parent.
extern const displayio_buffer_transform_t null_transform;

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap);
bool displayio_area_empty(const displayio_area_t *a);
void displayio_area_canon(displayio_area_t *a);
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
uint16_t displayio_area_width(const displayio_area_t *a);
uint16_t displayio_area_height(const displayio_area_t *a);
uint32_t displayio_area_size(const displayio_area_t *a);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
// Where the sub-rectangle inner of whole lies after whole is mirrored and transposed in place.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *inner,
                                     const displayio_area_t *whole, displayio_area_t *out);

// The fill-area contract: mask bit i (bit i % 32 of word i / 32) and buffer pixel i belong to the
// pixel at i = (row - area.y1) * width(area) + (column - area.x1).
static inline bool displayio_mask_get(const uint32_t *mask, uint32_t i) { return (mask[i / 32] >> (i % 32)) & 1; }
static inline void displayio_mask_set(uint32_t *mask, uint32_t i) { mask[i / 32] |= 1u << (i % 32); }

// Stores one converted pixel at index i of an area buffer whose area is area_width pixels wide, by
// the colorspace's depth and packing (the one store every drawing layer uses). Below 8 bits the
// pixel is ORed into a zeroed buffer.
void displayio_pixel_store(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint16_t area_width, uint32_t i,
                           uint32_t pixel);
// The byte and the bit shift of pixel i below 8 bits (what displayio_pixel_store writes).
void displayio_pixel_packed_position(const _displayio_colorspace_t *colorspace, uint16_t area_width, uint32_t i,
                                     uint32_t *byte_index, uint8_t *shift);

// The draw protocol: a layer that is neither a Group nor a TileGrid (a vector shape) takes part in
// the scene tree through these operations, found with ov_proto_get(OV_QSTR_protocol_draw, obj).
typedef bool (*draw_fill_area_fun)(ov_obj_t self, const _displayio_colorspace_t *colorspace,
                                   const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
typedef bool (*draw_get_dirty_area_fun)(ov_obj_t self, displayio_area_t *out_area);
typedef void (*draw_update_transform_fun)(ov_obj_t self, displayio_buffer_transform_t *group_transform);
typedef void (*draw_finish_refresh_fun)(ov_obj_t self);
typedef displayio_area_t *(*draw_get_refresh_areas_fun)(ov_obj_t self, displayio_area_t *tail);
typedef void (*draw_set_dirty_fun)(ov_obj_t self);
typedef bool (*draw_set_in_group_fun)(ov_obj_t self, bool in_group);

typedef struct _vectorio_draw_protocol_impl_t {
    draw_fill_area_fun draw_fill_area;
    draw_get_dirty_area_fun draw_get_dirty_area;
    draw_update_transform_fun draw_update_transform;
    draw_finish_refresh_fun draw_finish_refresh;
    draw_get_refresh_areas_fun draw_get_refresh_areas;
    draw_set_dirty_fun draw_set_dirty;
    draw_set_in_group_fun draw_set_in_group;
} vectorio_draw_protocol_impl_t;

typedef ov_obj_t (*draw_get_protocol_self_fun)(ov_obj_t protocol_container);

typedef struct _vectorio_draw_protocol_t {
    uint16_t name;  // OV_QSTR_protocol_draw
    draw_get_protocol_self_fun draw_get_protocol_self;
    const vectorio_draw_protocol_impl_t *draw_protocol_impl;
} vectorio_draw_protocol_t;

// The draw protocol of obj, or null when it has none.
const vectorio_draw_protocol_t *displayio_draw_protocol(ov_obj_t obj);
