// displayio.Group: the inner node of the scene tree, an ordered list of layers (first at the
// bottom) with a position, an integer scale and a hidden flag.
//
// Guarantees:
// - A layer is in at most one group (or is one display's root); `in_group` says so.
// - `absolute_transform` is where the group's own coordinates land on the display; children keep a
//   pointer to it, so it stays in this object while they are members. A group that was never
//   placed passes nothing down.
// - `dirty_area` holds what removed layers last covered until the next refresh has redrawn it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

typedef struct {
    ov_obj_base_t base;
    ov_obj_t members;  // a list
    displayio_buffer_transform_t absolute_transform;
    displayio_area_t dirty_area;
    int16_t x;
    int16_t y;
    uint16_t scale;
    bool item_removed : 1;
    bool in_group : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
} displayio_group_t;

void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent_transform);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area);
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
void displayio_group_finish_refresh(displayio_group_t *self);
