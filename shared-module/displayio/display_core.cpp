// Display core: rotation, root group, clipping and the refresh bookkeeping.
#include "shared-module/displayio/display_core.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "supervisor/shared/tick.h"

// Keeps the state a display driver needs between and during refreshes: the output format, the
// rotation transform, the root group and the refresh timing. Construction stores the size before
// applying the rotation, because the transform and native area are computed from it. Attaching a
// root group hands it that transform and requests a full refresh. A refresh then runs from start
// to finish, with clipping turning each area into one the panel can address and filling delegated
// to the group.
void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    self->colorspace = _displayio_colorspace_t{};
    self->colorspace.depth = uint8_t(color_depth);
    self->colorspace.grayscale = grayscale;
    self->colorspace.grayscale_bit = uint8_t(8 - color_depth);
    self->colorspace.pixels_in_byte_share_row = pixels_in_byte_share_row;
    self->colorspace.bytes_per_cell = bytes_per_cell;
    self->colorspace.reverse_pixels_in_byte = reverse_pixels_in_byte;
    self->colorspace.reverse_bytes_in_word = reverse_bytes_in_word;
    self->colorspace.dither = false;
    self->current_group = nullptr;
    self->last_refresh = 0;
    self->full_refresh = false;
    self->refresh_in_progress = false;
    supervisor_start_terminal(width, height);
    self->width = width;
    self->height = height;
    displayio_display_core_set_rotation(self, rotation);
}

// The remainder keeps the sign of its operand in C++, so 360 is added and reduced again: -450
// gives -90, then 270.
uint16_t displayio_display_core_validate_rotation(ov_int_t rotation) {
    if (rotation % 90 != 0) {
        ov_raise_ValueError(OV_MSG("Display rotation must be in 90 degree increments"));
    }
    return uint16_t(((rotation % 360) + 360) % 360);
}

void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    // Reduced into 0..359: a negative rotation turns the other way (-90 is 270), not the mirror of it.
    rotation = ((rotation % 360) + 360) % 360;
    self->rotation = uint16_t(rotation);
    displayio_buffer_transform_t *t = &self->transform;
    *t = null_transform;
    if (rotation == 180) {
        t->mirror_x = t->mirror_y = true;
    } else if (rotation == 270) {
        t->transpose_xy = t->mirror_y = true;
    } else if (rotation != 0) {
        t->transpose_xy = t->mirror_x = true;
    }
    self->area.x1 = 0;
    self->area.y1 = 0;
    // The stored size is as the user sees it, so a quarter turn swaps it back: 320 by 240 at 90
    // degrees gives a native area of 240 by 320.
    self->area.x2 = int16_t(t->transpose_xy ? self->height : self->width);
    self->area.y2 = int16_t(t->transpose_xy ? self->width : self->height);
    self->area.next = nullptr;
    // A mirrored axis starts at its exclusive far edge and steps by -1. At 180 degrees with width
    // 320, the layer span 0 to 1 lands on 319 to 320. The axis limits follow the native area,
    // hence the swapped sizes when transposed.
    if (t->transpose_xy) {
        if (t->mirror_x) {
            t->x = self->height;
            t->dx = -1;
        }
        if (t->mirror_y) {
            t->y = self->width;
            t->dy = -1;
        }
    } else {
        if (t->mirror_x) {
            t->x = self->width;
            t->dx = -1;
        }
        if (t->mirror_y) {
            t->y = self->height;
            t->dy = -1;
        }
    }
}

bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    // Must come before the in_group test, since the current root is itself marked as in a group
    // and would be refused.
    if (root_group == self->current_group) {
        return true;
    }
    // A group already in use elsewhere is rejected before any state changes, so the old root stays
    // attached.
    if (root_group != nullptr && root_group->in_group) {
        return false;
    }
    // Frees the old root for use elsewhere. A null root_group is allowed and just detaches it.
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
    if (root_group != nullptr) {
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
    }
    self->current_group = root_group;
    // The new tree's own change flags say nothing about what the old root left on the panel, so
    // the whole area is marked for redrawing.
    self->full_refresh = true;
    return true;
}

uint16_t displayio_display_core_get_width(displayio_display_core_t *self) { return self->width; }
uint16_t displayio_display_core_get_height(displayio_display_core_t *self) { return self->height; }

// A false result means another refresh is under way; that caller must not call finish, which would
// end the refresh it does not own.
bool displayio_display_core_start_refresh(displayio_display_core_t *self) {
    if (self->refresh_in_progress) {
        return false;
    }
    self->refresh_in_progress = true;
    self->last_refresh = supervisor_ticks_ms64();
    return true;
}

// Stamps the time again, so pacing measures from the end of the last refresh and not from its
// start.
void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
    self->last_refresh = supervisor_ticks_ms64();
}

bool displayio_display_core_pace_refresh(displayio_display_core_t *self, uint64_t *last_refresh_call,
                                         uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame) {
    uint64_t now = supervisor_ticks_ms64();
    uint32_t current_ms_since_real_refresh = uint32_t(now - self->last_refresh);
    // Raises before the call time is updated, so a failed call does not count as the previous one.
    if (current_ms_since_real_refresh > maximum_ms_per_real_frame) {
        ov_raise_RuntimeError(OV_MSG("Below minimum frame rate"));
    }
    uint32_t current_ms_since_last_call = uint32_t(now - *last_refresh_call);
    *last_refresh_call = now;
    if (current_ms_since_last_call > target_ms_per_frame) {
        return false;
    }
    // Waits for the next multiple of the frame time since the last real refresh: with a 16 ms
    // target and 40 ms elapsed, 40 % 16 is 8, leaving 8 ms. An exact multiple waits a full frame.
    // The target must not be zero.
    uint32_t remaining_time = target_ms_per_frame - (current_ms_since_real_refresh % target_ms_per_frame);
    while (supervisor_ticks_ms64() - *last_refresh_call < remaining_time) {
        if (ov_hal_is_interrupted()) {
            break;
        }
        ov_hal_delay_ms(1);
    }
    return true;
}

bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer) {
    // Without a root group the mask and buffer are left as the caller prepared them.
    if (self->current_group == nullptr) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped) {
    if (!displayio_area_compute_overlap(area, &self->area, clipped)) {
        return false;
    }
    // Widens the packed axis outward to whole cells, because the panel cannot be addressed inside
    // one. At depth 1 with 8 pixels per cell, 5 to 18 becomes 0 to 24. The overlap never starts
    // below 0, so plain division rounds the low edge down.
    if (self->colorspace.depth < 8) {
        int16_t ppc = int16_t((8 / self->colorspace.depth) * self->colorspace.bytes_per_cell);
        int16_t *lo = self->colorspace.pixels_in_byte_share_row ? &clipped->x1 : &clipped->y1;
        int16_t *hi = self->colorspace.pixels_in_byte_share_row ? &clipped->x2 : &clipped->y2;
        *lo = int16_t(*lo / ppc * ppc);
        if (*hi % ppc != 0) {
            *hi = int16_t((*hi / ppc + 1) * ppc);
        }
    }
    return true;
}

// Clears just the group's mark so that another display can take it; the pointer to it stays in the
// core.
void release_display_core(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
}

// Marks the root group for the garbage collector, since the core holds a pointer to it.
void displayio_display_core_collect_ptrs(displayio_display_core_t *self) { gc_collect_ptr(self->current_group); }
