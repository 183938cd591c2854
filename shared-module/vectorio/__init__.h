// vectorio: what a shape offers its drawing core and how it tells the core it changed.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

typedef void (*event_function)(ov_obj_t obj);

// A shape's single change listener: its vector shape core.
typedef struct {
    ov_obj_t obj;
    event_function event;
} vectorio_event_t;

// The shape's bounding rectangle in its own coordinates (right and bottom edges exclusive).
typedef void (*get_area_function)(ov_obj_t shape, displayio_area_t *out_area);
// 0 outside, else the shape's colour index + 1. Shape coordinates are 32-bit: a display pixel
// mapped through a group's placement can lie beyond 16 bits.
typedef uint32_t (*get_pixel_function)(ov_obj_t shape, int32_t x, int32_t y);

typedef struct {
    ov_obj_t shape;
    get_area_function get_area;
    get_pixel_function get_pixel;
} vectorio_ishape_t;

// Tells the registered listener, if any, that the shape changed.
static inline void vectorio_event_notify(const vectorio_event_t *on_dirty) {
    if (on_dirty->obj != OV_OBJ_NULL && on_dirty->event != nullptr) {
        on_dirty->event(on_dirty->obj);
    }
}

// Clamps a 32-bit coordinate into the 16-bit range of areas.
static inline int16_t vectorio_clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
