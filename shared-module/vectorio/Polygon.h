// vectorio.Polygon: a filled polygon by the non-zero winding rule (self-crossing polygons fill
// every region they wind around).
#pragma once

#include "shared-module/vectorio/__init__.h"

typedef struct {
    ov_obj_base_t base;
    int16_t *points_list;  // x, y pairs on the collected heap
    uint16_t len;          // int16 values in use (2 per point); 0: no points, draws nothing
    uint16_t color_index;  // the user's index + 1; 0 draws nothing
    vectorio_event_t on_dirty;
    ov_obj_t draw_protocol_instance;
} vectorio_polygon_t;
