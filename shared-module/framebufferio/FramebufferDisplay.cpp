// FramebufferDisplay: renders into the framebuffer object's memory and passes it the dirty rows.
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/displayio/bus_core.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "supervisor/shared/tick.h"

// Draws dirty areas of the scene into memory owned by a framebuffer object and tells that object
// which rows changed. Every access goes through its protocol table, with defaults for the optional
// getters. Manual refreshes and the background task both end in refresh_display, which brackets
// the work with the core's start and finish calls; refresh_area draws one area in pieces small
// enough for a stack buffer. Construction must come first, since it fills in the protocol,
// geometry and stride the rest relies on. Reset either hands the display back to the splash or
// releases it. The value below switches pacing off for a manual refresh.
#define NO_FPS_LIMIT 0xFFFFFFFF

// Calls an optional integer getter, or yields def when its table entry is null.
static int fb_int(const framebuffer_p_t *p, framebuffer_get_int_fun f, ov_obj_t obj, int def) {
    (void)p;
    return f != nullptr ? f(obj) : def;
}

static bool fb_bool(framebuffer_get_bool_fun f, ov_obj_t obj, bool def) { return f != nullptr ? f(obj) : def; }

void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           ov_obj_t framebuffer, uint16_t rotation, bool auto_refresh) {
    // Cleared first so that the set_auto_refresh call at the end sees a real change and enables
    // the tick. A leftover true would make it skip that step. It also keeps the background task
    // from drawing a half-built display.
    self->auto_refresh = false;
    self->framebuffer = framebuffer;
    self->framebuffer_protocol =
        (const framebuffer_p_t *)ov_proto_get_or_throw(OV_QSTR_protocol_framebuffer, framebuffer);
    const framebuffer_p_t *p = self->framebuffer_protocol;
    int depth = fb_int(p, p->get_color_depth, framebuffer, 16);
    int width = p->get_width(framebuffer);
    int height = p->get_height(framebuffer);
    bool grayscale = fb_bool(p->get_grayscale, framebuffer, depth < 8);
    displayio_display_core_construct(&self->core, uint16_t(width), uint16_t(height), 0, uint16_t(depth), grayscale,
                                     fb_bool(p->get_pixels_in_byte_share_row, framebuffer, false),
                                     uint8_t(fb_int(p, p->get_bytes_per_cell, framebuffer, 2)),
                                     fb_bool(p->get_reverse_pixels_in_byte, framebuffer, false),
                                     fb_bool(p->get_reverse_pixels_in_word, framebuffer, false));
    self->first_pixel_offset = uint16_t(fb_int(p, p->get_first_pixel_offset, framebuffer, 0));
    // A row of width pixels takes whole bytes: round up, as the copy does.
    uint32_t row_bytes = (uint32_t(width) * uint32_t(depth) + 7) / 8;
    // A stride of 0, whether from a missing getter or reported as such, means rows are packed
    // without a gap.
    int stride = fb_int(p, p->get_row_stride, framebuffer, 0);
    self->row_stride = uint16_t(stride != 0 ? stride : int(row_bytes));
    p->get_bufinfo(framebuffer, &self->bufinfo);
    // The last row needs only its pixels, not a full stride. With 64 x 32 pixels at 16 bits,
    // offset 4 and stride 136, this is 4 + 136 * 31 + 128 = 4348 bytes.
    size_t needed = height > 0 ? self->first_pixel_offset + size_t(self->row_stride) * (height - 1) + row_bytes : 0;
    if (self->bufinfo.len < needed) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be >= %d"), OV_QSTR_framebuffer, int(needed));
    }
    self->first_manual_refresh = !auto_refresh;
    int fps = fb_int(p, p->get_native_frames_per_second, framebuffer, 60);
    self->native_frames_per_second = uint16_t(fps);
    // Integer division: 60 frames per second gives 16 ms. A rate of 0 or less gives 0, so the
    // background task refreshes as soon as the millisecond count has moved on.
    self->native_ms_per_frame = fps > 0 ? uint16_t(1000 / fps) : 0;
    if (rotation != 0) {
        common_hal_framebufferio_framebufferdisplay_set_rotation(self, rotation);
    }
    displayio_display_core_set_root_group(&self->core, &tarnwick_splash);
    // Comes last because it lets the background task start refreshing, which needs everything
    // above in place.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, auto_refresh);
}

// Renders one area piece by piece into a local buffer, copies each piece to its place in the
// framebuffer and sets the bit of every row written. The caller clears the bitmask once, so bits
// from several areas add up.
static void refresh_area(framebufferio_framebufferdisplay_obj_t *self, const displayio_area_t *area,
                         uint8_t *dirty_row_bitmask) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return;
    }
    const _displayio_colorspace_t *cs = &self->core.colorspace;
    uint8_t depth = cs->depth;
    uint16_t column_unit = 1;
    uint16_t row_unit = 1;
    if (depth < 8) {
        if (cs->pixels_in_byte_share_row) {
            uint16_t div = uint16_t(8 / depth);
            // Widens the area to whole bytes, since the copy below cannot write part of a byte. At
            // depth 1, div is 8, and columns 3 to 10 become 0 to 16.
            clipped.x1 = int16_t(clipped.x1 / div * div);
            clipped.x2 = int16_t((clipped.x2 + div - 1) / div * div);
            column_unit = div;
        } else {
            row_unit = uint16_t(8 / depth);
        }
    }
    displayio_piece_plan_t plan;
    displayio_plan_pieces(&clipped, depth, row_unit, column_unit, &plan);
    uint32_t buffer[DISPLAYIO_BUFFER_WORDS];
    uint32_t mask[DISPLAYIO_MASK_WORDS];
    uint8_t *dest_base = (uint8_t *)self->bufinfo.buf + self->first_pixel_offset;
    // Taken from the core's area rather than its width and height, which set_rotation swaps; the
    // framebuffer's layout does not turn with the picture.
    uint16_t native_rows = displayio_area_height(&self->core.area);
    uint16_t native_columns = displayio_area_width(&self->core.area);
    for (int32_t y = clipped.y1; y < clipped.y2; y += plan.rows) {
        for (int32_t x = clipped.x1; x < clipped.x2; x += plan.columns) {
            displayio_area_t piece;
            displayio_plan_piece(&clipped, &plan, int16_t(x), int16_t(y), &piece);
            // Both are reused for each piece, so they are cleared to keep the previous piece's
            // pixels and mask bits out of this one.
            memset(mask, 0, sizeof mask);
            memset(buffer, 0, sizeof buffer);
            displayio_display_core_fill_area(&self->core, &piece, mask, buffer);
            uint16_t piece_width = displayio_area_width(&piece);
            // Whole bytes up to the end of the panel row (byte rounding may reach past it).
            uint32_t row_bytes = (uint32_t(piece_width) * depth + 7) / 8;
            // Byte offset of the piece within its row: column 10 at 16 bits starts at byte 20,
            // column 16 at 1 bit at byte 2.
            uint32_t first_byte = uint32_t(piece.x1) * depth / 8;
            uint32_t panel_row_bytes = (uint32_t(native_columns) * depth + 7) / 8;
            if (first_byte >= panel_row_bytes) {
                continue;
            }
            uint32_t copy_bytes = row_bytes < panel_row_bytes - first_byte ? row_bytes : panel_row_bytes - first_byte;
            const uint8_t *src = (const uint8_t *)buffer;
            // The row limit matters as well as the piece's end, because a piece may be rounded up
            // past the last panel row.
            for (int32_t row = piece.y1; row < piece.y2 && row < native_rows; row++) {
                uint8_t *dest = dest_base + uint32_t(row) * self->row_stride + first_byte;
                // Source rows are packed at row_bytes apart while destination rows are row_stride
                // apart. The source step stays row_bytes even when copy_bytes was cut short, or
                // later rows would be read from the wrong place.
                memcpy(dest, src + uint32_t(row - piece.y1) * row_bytes, copy_bytes);
                // One bit per row, lowest bit first: row 10 sets bit 2 of byte 1.
                dirty_row_bitmask[row / 8] |= uint8_t(1u << (row & 7));
            }
            // Gives other background work a turn between pieces, so a large area does not hold it
            // up until the end.
            background_callback_run_all();
        }
    }
}

static void refresh_display(framebufferio_framebufferdisplay_obj_t *self) {
    const framebuffer_p_t *p = self->framebuffer_protocol;
    // Asked for anew at each refresh, because the framebuffer may report other memory than before.
    // A null buffer ends the refresh before the core is told of a start.
    p->get_bufinfo(self->framebuffer, &self->bufinfo);
    if (self->bufinfo.buf == nullptr) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    const displayio_area_t *current_area;
    // A full refresh takes the whole panel as its area; otherwise the group supplies a linked list
    // of changed areas, null when there are none.
    if (self->core.full_refresh) {
        current_area = &self->core.area;
    } else if (self->core.current_group != nullptr) {
        current_area = displayio_group_get_refresh_areas(self->core.current_group, nullptr);
    } else {
        current_area = nullptr;
    }
    if (current_area == nullptr) {
        // Nothing to draw still has to close the refresh opened above. The framebuffer gets no
        // swapbuffers call in this case.
        displayio_display_core_finish_refresh(&self->core);
        return;
    }
    uint16_t rows = displayio_area_height(&self->core.area);  // native rows
    // One bit per native row; static because rows go up to 65535 (refreshes never nest).
    static uint8_t dirty_row_bitmask[(65535 + 7) / 8];
    // Clears just the bytes in use, 2 for 10 rows, so that rows marked in an earlier refresh are
    // not reported again.
    memset(dirty_row_bitmask, 0, (rows + 7) / 8u);
    p->get_bufinfo(self->framebuffer, &self->bufinfo);
    for (; current_area != nullptr; current_area = current_area->next) {
        refresh_area(self, current_area, dirty_row_bitmask);
    }
    // Called once after all areas are drawn, so the framebuffer sees the complete set of changed
    // rows.
    p->swapbuffers(self->framebuffer, dirty_row_bitmask);
    displayio_display_core_finish_refresh(&self->core);
}

bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame) {
    // Pacing applies only to manual refreshes after the first one and with a real target. The
    // order of the tests matters: pace_refresh gets the address of last_refresh_call and is not
    // run for calls that skip pacing.
    if (!self->auto_refresh && !self->first_manual_refresh && target_ms_per_frame != NO_FPS_LIMIT &&
        !displayio_display_core_pace_refresh(&self->core, &self->last_refresh_call, target_ms_per_frame,
                                             maximum_ms_per_real_frame)) {
        return false;
    }
    self->first_manual_refresh = false;
    refresh_display(self);
    // True says that pacing let the call through; refresh_display may still have found no buffer
    // or no changed area.
    return true;
}

bool common_hal_framebufferio_framebufferdisplay_get_auto_refresh(framebufferio_framebufferdisplay_obj_t *self) {
    return self->auto_refresh;
}

void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh) {
    // Switching to manual mode lets the next refresh through without pacing.
    self->first_manual_refresh = !auto_refresh;
    // The tick is touched only on a change, so repeated calls with the same value keep enables and
    // disables paired.
    if (auto_refresh != self->auto_refresh) {
        if (auto_refresh) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    self->auto_refresh = auto_refresh;
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_width(framebufferio_framebufferdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}
uint16_t common_hal_framebufferio_framebufferdisplay_get_height(framebufferio_framebufferdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}
uint16_t common_hal_framebufferio_framebufferdisplay_get_rotation(framebufferio_framebufferdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation) {
    // Must be read before the core's rotation is replaced below, as the swap depends on the old
    // orientation.
    bool transposed = self->core.rotation == 90 || self->core.rotation == 270;
    // Brings any angle into 0 to 359, negatives included: -90 becomes 270 and 450 becomes 90.
    int normal = ((rotation % 360) + 360) % 360;
    bool will_transposed = normal == 90 || normal == 270;
    // Width and height swap only between upright and sideways. Going from 0 to 90 turns 64 x 32
    // into 32 x 64; going from 90 to 270 leaves them alone.
    if (transposed != will_transposed) {
        uint16_t tmp = self->core.width;
        self->core.width = self->core.height;
        self->core.height = tmp;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    // The terminal is laid out for a given size, so it is restarted with the new one.
    supervisor_stop_terminal();
    supervisor_start_terminal(self->core.width, self->core.height);
    if (self->core.current_group != nullptr) {
        // The group on show gets the new transform, and the full refresh below redraws everything,
        // since each pixel may have moved.
        displayio_group_update_transform(self->core.current_group, &self->core.transform);
    }
    self->core.full_refresh = true;
}

ov_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self) {
    const framebuffer_p_t *p = self->framebuffer_protocol;
    return p->get_brightness != nullptr ? p->get_brightness(self->framebuffer) : -1.0f;
}

bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                ov_float_t brightness) {
    const framebuffer_p_t *p = self->framebuffer_protocol;
    if (p->set_brightness == nullptr) {
        return false;
    }
    p->set_brightness(self->framebuffer, brightness);
    return true;
}

ov_obj_t common_hal_framebufferio_framebufferdisplay_get_framebuffer(framebufferio_framebufferdisplay_obj_t *self) {
    return self->framebuffer;
}

ov_obj_t common_hal_framebufferio_framebufferdisplay_get_root_group(framebufferio_framebufferdisplay_obj_t *self) {
    return self->core.current_group != nullptr ? OV_OBJ_FROM_PTR(self->core.current_group) : ov_const_none;
}

void common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                displayio_group_t *root_group) {
    if (!displayio_display_core_set_root_group(&self->core, root_group)) {
        ov_raise_ValueError(OV_MSG("Group already used"));
    }
}

void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self) {
    // Strictly greater: with 16 ms per frame, a refresh comes after 17 ms at the earliest.
    if (self->auto_refresh && (supervisor_ticks_ms64() - self->core.last_refresh) > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self) {
    // Done while the object is still intact: it gives back the tick if it was enabled and stops
    // background refreshes.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    const ov_obj_base_t *fb = (const ov_obj_base_t *)OV_OBJ_TO_PTR(self->framebuffer);
    // The framebuffer may already have been deinitialised on its own, so deinit is called only
    // while its slot is still occupied.
    if (self->framebuffer_protocol != nullptr && fb != nullptr && displayio_slot_occupied(fb)) {
        self->framebuffer_protocol->deinit(self->framebuffer);
    }
    memset(self, 0, sizeof *self);
    // Set after the memset, which would wipe it; the None type marks the object as no longer a
    // display.
    self->base.type = &ov_type_NoneType;
}

void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self) {
    const ov_obj_base_t *fb = (const ov_obj_base_t *)OV_OBJ_TO_PTR(self->framebuffer);
    // A framebuffer that was deinitialised, or one on the heap that is about to go, ends the display.
    if (fb == nullptr || !displayio_slot_occupied(fb) || gc_ptr_on_heap(fb)) {
        release_framebufferdisplay(self);
        return;
    }
    // A surviving display returns to the splash with automatic refresh, dropping the group it was
    // showing.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, true);
    displayio_display_core_set_root_group(&self->core, &tarnwick_splash);
    self->core.full_refresh = true;
}

// Reports the framebuffer object and the core's pointers to the garbage collector, so that they
// are not reclaimed while the display uses them.
void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self) {
    gc_collect_ptr(OV_OBJ_TO_PTR(self->framebuffer));
    displayio_display_core_collect_ptrs(&self->core);
}
