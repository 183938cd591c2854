// vectorio.Circle: a filled circle of a radius around the shape's origin.
#pragma once

#include "shared-module/vectorio/__init__.h"

typedef struct {
    ov_obj_base_t base;
    uint16_t radius;
    uint16_t color_index;  // the user's index + 1; 0 draws nothing
    vectorio_event_t on_dirty;
    ov_obj_t draw_protocol_instance;
} vectorio_circle_t;
