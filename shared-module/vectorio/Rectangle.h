// vectorio.Rectangle: a filled rectangle from the shape's origin to (width, height), exclusive.
#pragma once

#include "shared-module/vectorio/__init__.h"

typedef struct {
    ov_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t color_index;  // the user's index + 1; 0 draws nothing
    vectorio_event_t on_dirty;
    ov_obj_t draw_protocol_instance;
} vectorio_rectangle_t;
