// The display core every display driver embeds: root group, rotation and the transform it implies,
// the panel's native rectangle, the output format and the refresh bookkeeping.
//
// Coordinates: the scene tree works in user coordinates (0..width, 0..height as the rotated panel
// is seen); refresh areas, clipping and panel windows are native, where `area` is
// (0, 0, width, height) without transposition and (0, 0, height, width) with it.
// Rotation is kept in 0..359. A refresh is start_refresh, the driver's area loop, finish_refresh;
// only finish clears the tree's change flags, so drivers always finish what they started.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/area.h"

typedef struct {
    displayio_group_t *current_group;
    uint64_t last_refresh;
    displayio_buffer_transform_t transform;
    displayio_area_t area;
    uint16_t width;
    uint16_t height;
    uint16_t rotation;
    _displayio_colorspace_t colorspace;
    bool full_refresh;
    bool refresh_in_progress;
} displayio_display_core_t;

// width and height are the user-facing size at that rotation.
void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
// A rotation for the core: ValueError "Display rotation must be in 90 degree increments" unless a
// multiple of 90, then reduced into 0..359 (-90 is 270). Drivers check constructor and setter
// arguments with it.
uint16_t displayio_display_core_validate_rotation(ov_int_t rotation);
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
uint16_t displayio_display_core_get_width(displayio_display_core_t *self);
uint16_t displayio_display_core_get_height(displayio_display_core_t *self);
bool displayio_display_core_start_refresh(displayio_display_core_t *self);
void displayio_display_core_finish_refresh(displayio_display_core_t *self);
// Frame pacing of a manual refresh: raises "Below minimum frame rate" when the last real refresh
// is older than maximum_ms_per_real_frame; false when this call came later than its frame; else
// waits for the frame's time (Ctrl-C ends the wait early) and gives true. *last_refresh_call is the
// display's time of its previous paced call, updated here.
bool displayio_display_core_pace_refresh(displayio_display_core_t *self, uint64_t *last_refresh_call,
                                         uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame);
bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer);
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped);
void release_display_core(displayio_display_core_t *self);
void displayio_display_core_collect_ptrs(displayio_display_core_t *self);
