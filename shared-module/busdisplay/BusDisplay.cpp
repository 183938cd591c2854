// BusDisplay: init sequence, backlight and brightness, paced and background refreshes.
#include "shared-bindings/busdisplay/BusDisplay.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "supervisor/shared/tick.h"

// High bit of an init entry's second byte. It says that one delay byte follows the data, which
// leaves the low seven bits for a data length of 0 to 127 in the one-byte format.
#define DELAY 0x80

// Walks the sequence entry by entry without sending anything and raises ValueError naming arg_name
// if an entry would run past length. An empty sequence passes. send_init_sequence does no bounds
// checks of its own, so it relies on its input having this shape.
void displayio_validate_sequence(const uint8_t *sequence, uint32_t length, bool two_byte_length, qstr arg_name) {
    uint32_t i = 0;
    while (i < length) {
        uint32_t header = two_byte_length ? 3 : 2;
        // The header must fit before sequence[i + 1] and sequence[i + 2] are read.
        if (i + header > length) {
            ov_raise_ValueError_varg(OV_MSG("Invalid %q"), arg_name);
        }
        uint8_t flags = sequence[i + 1];
        // In the two-byte format the flags byte carries only the delay bit and the next byte is
        // the whole length, so up to 255 data bytes are possible.
        uint32_t data_size = two_byte_length ? sequence[i + 2] : (flags & ~DELAY);
        // Example in the one-byte format: flags 0x82 means 2 data bytes plus a delay byte, so the
        // entry takes 2 + 2 + 1 = 5 bytes. The sequence is valid only if the last entry ends
        // exactly at length.
        uint32_t entry = header + data_size + ((flags & DELAY) ? 1 : 0);
        if (i + entry > length) {
            ov_raise_ValueError_varg(OV_MSG("Invalid %q"), arg_name);
        }
        i += entry;
    }
}

// Plays one-byte-length entries (command, flags and size, data, optional delay byte) to the
// display, one bus transaction per entry. It blocks until the whole sequence is sent, and raises
// if interrupted while waiting for the bus.
static void send_init_sequence(busdisplay_busdisplay_obj_t *self, const uint8_t *init_sequence, uint16_t len) {
    uint32_t i = 0;
    while (i < len) {
        const uint8_t *cmd = init_sequence + i;
        uint8_t data_size = cmd[1] & ~DELAY;
        bool delay = (cmd[1] & DELAY) != 0;
        const uint8_t *data = cmd + 2;
        // A busy bus is retried, not treated as a failure. Background callbacks run between tries
        // so the rest of the system keeps moving, and the interrupt check is the way out if the
        // bus never becomes free.
        while (!displayio_display_bus_begin_transaction(&self->bus)) {
            if (ov_hal_is_interrupted()) {
                ov_raise_ValueError_varg(OV_MSG("%q init failed"), OV_QSTR_display);
            }
            background_callback_run_all();
        }
        if (self->bus.data_as_commands) {
            // Room for the command byte and the largest data block: data_size is masked to seven
            // bits, so 1 + 127 bytes fit. On such a bus the command and its data go out as one
            // command transfer.
            uint8_t full_command[128 + 1];
            full_command[0] = cmd[0];
            memcpy(full_command + 1, data, data_size);
            self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, full_command,
                           uint32_t(data_size) + 1);
        } else {
            self->bus.send(self->bus.bus, DISPLAY_COMMAND,
                           data_size > 0 ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED, cmd, 1);
            self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, data, data_size);
        }
        displayio_display_bus_end_transaction(&self->bus);
        // Every command is followed by a wait, 10 ms unless the entry gives its own.
        uint16_t delay_length_ms = 10;
        if (delay) {
            // Counting the delay byte as data makes it the last data byte and also makes the
            // advance of i skip it. For 0x11 0x80 0x78, data_size goes from 0 to 1, data[0] gives
            // 120 ms, and i moves on by 3.
            data_size++;
            delay_length_ms = data[data_size - 1];
            // The delay byte tops out at 255, so that value is used to mean 500 ms; 254 is the
            // longest delay taken literally.
            if (delay_length_ms == 255) {
                delay_length_ms = 500;
            }
        }
        // The transaction has already ended here, so the bus is not held during the wait.
        ov_hal_delay_ms(delay_length_ms);
        i += 2u + data_size;
    }
}

void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, ov_obj_t bus, uint16_t width, uint16_t height, int16_t colstart,
    int16_t rowstart, uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word, uint8_t set_column_command,
    uint8_t set_row_command, uint8_t write_ram_command, const uint8_t *init_sequence, uint16_t init_sequence_len,
    const mcu_pin_obj_t *backlight_pin, uint16_t brightness_command, ov_float_t brightness, bool single_byte_bounds,
    bool data_as_commands, bool auto_refresh, uint16_t native_frames_per_second, bool backlight_on_high,
    bool SH1107_addressing, uint16_t backlight_pwm_frequency) {
    (void)backlight_pwm_frequency;
    // Must be cleared before set_auto_refresh runs at the end: that method compares against this
    // field to decide whether to enable the tick, so a leftover true would skip the enable. It
    // also keeps the background refresh off during setup.
    self->auto_refresh = false;
    displayio_display_core_construct(&self->core, width, height, rotation, color_depth, grayscale,
                                     pixels_in_byte_share_row, bytes_per_cell, reverse_pixels_in_byte,
                                     reverse_bytes_in_word);
    uint16_t ram = single_byte_bounds ? 0xFF : 0x100;
    displayio_display_bus_construct(&self->bus, bus, ram, ram, colstart, rowstart, set_column_command, set_row_command,
                                    256, 256, data_as_commands, false, color_depth == 1 && SH1107_addressing, false);
    self->write_ram_command = write_ram_command;
    self->brightness_command = brightness_command;
    self->first_manual_refresh = !auto_refresh;
    self->backlight_on_high = backlight_on_high;
    self->native_frames_per_second = native_frames_per_second;
    // Whole milliseconds, rounded down: 60 frames per second gives 16. A rate of 0 avoids the
    // division and gives 0.
    self->native_ms_per_frame = native_frames_per_second != 0 ? uint16_t(1000 / native_frames_per_second) : 0;
    // Marks that no brightness has been applied yet. It stays at -1 if set_brightness below has
    // neither a pin nor a command to use.
    self->current_brightness = -1.0f;
    self->last_refresh_call = 0;

    send_init_sequence(self, init_sequence, init_sequence_len);

    // The type tag doubles as the "has a backlight pin" flag that set_brightness and
    // release_busdisplay test. It becomes the digital type only once the pin has been claimed, so
    // a failed claim falls back to the brightness command, if there is one.
    self->backlight_inout.base.type = &ov_type_NoneType;
    if (backlight_pin != nullptr) {
        if (common_hal_digitalio_digitalinout_construct(&self->backlight_inout, backlight_pin) == DIGITALINOUT_OK) {
            self->backlight_inout.base.type = &digitalio_digitalinout_type;
            common_hal_digitalio_digitalinout_switch_to_output(&self->backlight_inout, false, DRIVE_MODE_PUSH_PULL);
            common_hal_never_reset_pin(backlight_pin);
        }
    }
    common_hal_busdisplay_busdisplay_set_brightness(self, brightness);
    // The splash group is a shared global and set_root_group raises when a group is refused, so it
    // is taken only if nothing else holds it.
    if (!tarnwick_splash.in_group) {
        common_hal_busdisplay_busdisplay_set_root_group(self, &tarnwick_splash);
    }
    // Comes last, because from here busdisplay_busdisplay_background may draw, which needs the
    // bus, the init sequence and the core in place.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, auto_refresh);
}

uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}
uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}
ov_float_t common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self) {
    return self->current_brightness;
}

// Prefers the backlight pin and otherwise sends the brightness command. Returns false, leaving
// current_brightness as it was, when neither exists or the bus is busy; it does not wait for the
// bus.
bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, ov_float_t brightness) {
    if (!self->backlight_on_high) {
        brightness = 1.0f - brightness;
    }
    bool ok = false;
    if (self->backlight_inout.base.type == &digitalio_digitalinout_type) {
        // A plain digital pin has no levels in between: the value must exceed 0.99 to drive it
        // high.
        common_hal_digitalio_digitalinout_set_value(&self->backlight_inout, brightness > 0.99f);
        ok = true;
    } else if (self->brightness_command != NO_BRIGHTNESS_COMMAND) {
        ok = displayio_display_bus_begin_transaction(&self->bus);
        if (ok) {
            // Scales 0.0 to 1.0 onto one byte, truncating: 0.5 becomes 127 and 1.0 becomes 255.
            uint8_t v = uint8_t(brightness * 255);
            if (self->bus.data_as_commands) {
                uint8_t set_brightness[2] = {uint8_t(self->brightness_command), v};
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, set_brightness, 2);
            } else {
                uint8_t command = uint8_t(self->brightness_command);
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &command, 1);
                self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, &v, 1);
            }
            displayio_display_bus_end_transaction(&self->bus);
        }
    }
    if (ok) {
        self->current_brightness = brightness;
    }
    return ok;
}

ov_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self) { return self->bus.bus; }

ov_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self) {
    return self->core.current_group != nullptr ? OV_OBJ_FROM_PTR(self->core.current_group) : ov_const_none;
}

// Raises ValueError if the core refuses the group, so callers that must not raise check in_group
// first.
void common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self, displayio_group_t *root_group) {
    if (!displayio_display_core_set_root_group(&self->core, root_group)) {
        ov_raise_ValueError(OV_MSG("Group already used"));
    }
}

// One clipped area: pieces rendered into the stack buffer, each behind its own window.
static bool refresh_area(busdisplay_busdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return true;
    }
    const _displayio_colorspace_t *cs = &self->core.colorspace;
    displayio_piece_plan_t plan;
    // Below 8 bits per pixel, a piece has to cover whole bytes. If the pixels of a byte are
    // stacked vertically, rows come in multiples of 8 / depth, such as 8 at depth 1 or 4 at depth
    // 2; if they share a row, columns do instead.
    uint16_t row_unit = cs->depth < 8 && !cs->pixels_in_byte_share_row ? uint16_t(8 / cs->depth) : 1;
    uint16_t column_unit = cs->depth < 8 && cs->pixels_in_byte_share_row ? uint16_t(8 / cs->depth) : 1;
    displayio_plan_pieces(&clipped, cs->depth, row_unit, column_unit, &plan);
    if (self->bus.SH1107_addressing) {
        // One 8-row page per window.
        uint32_t capacity = uint32_t(DISPLAYIO_BUFFER_WORDS) * 32;
        uint16_t width = displayio_area_width(&clipped);
        plan.rows = 8;
        plan.columns = uint16_t(width * 8u <= capacity ? width : capacity / 8);
    }
    uint32_t buffer[DISPLAYIO_BUFFER_WORDS];
    uint32_t mask[DISPLAYIO_MASK_WORDS];
    for (int32_t y = clipped.y1; y < clipped.y2; y += plan.rows) {
        for (int32_t x = clipped.x1; x < clipped.x2; x += plan.columns) {
            displayio_area_t piece;
            displayio_plan_piece(&clipped, &plan, int16_t(x), int16_t(y), &piece);
            uint32_t pixels = displayio_area_size(&piece);
            uint32_t bytes = displayio_piece_bytes(pixels, cs->depth);
            // Both arrays are reused for each piece, so they are cleared to keep the previous
            // piece's pixels and coverage bits out of this one.
            memset(mask, 0, sizeof mask);
            memset(buffer, 0, sizeof buffer);
            displayio_display_core_fill_area(&self->core, &piece, mask, buffer);
            // The window is set before the pixel transaction opens, and the piece is already
            // rendered by then, so the bus is held only for the transfer itself.
            displayio_display_bus_set_region_to_update(&self->bus, &self->core, &piece);
            if (!displayio_display_bus_begin_transaction(&self->bus)) {
                return false;  // busy bus: the rest of this area waits for the next pass
            }
            if (!self->bus.data_as_commands) {
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &self->write_ram_command,
                               1);
            }
            self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, (const uint8_t *)buffer, bytes);
            displayio_display_bus_end_transaction(&self->bus);
            // Runs between pieces, after the transaction has ended, so a large area does not stall
            // background work and that work can find the bus free.
            background_callback_run_all();
        }
    }
    displayio_display_bus_flush(&self->bus);
    return true;
}

// Draws whatever is dirty: the whole display on a full refresh, otherwise the list of areas
// reported by the root group, or nothing without a group. A busy bus is checked before
// start_refresh, so leaving there needs no matching finish_refresh.
static void refresh_display(busdisplay_busdisplay_obj_t *self) {
    if (!displayio_display_bus_is_free(&self->bus)) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    const displayio_area_t *current_area;
    if (self->core.full_refresh) {
        current_area = &self->core.area;
    } else if (self->core.current_group != nullptr) {
        current_area = displayio_group_get_refresh_areas(self->core.current_group, nullptr);
    } else {
        current_area = nullptr;
    }
    for (; current_area != nullptr; current_area = current_area->next) {
        refresh_area(self, current_area);
    }
    displayio_display_core_finish_refresh(&self->core);
}

uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation) {
    // The old orientation has to be read before displayio_display_core_set_rotation is given the
    // new one.
    bool transposed = self->core.rotation == 90 || self->core.rotation == 270;
    // Brings any angle into 0 to 359, negatives included: -90 becomes 270 and 450 becomes 90.
    int normal = ((rotation % 360) + 360) % 360;
    bool will_transposed = normal == 90 || normal == 270;
    // Width and height swap only when the turn switches between upright and sideways. A 160x128
    // display going from 0 to 90 becomes 128x160, while 90 to 270 leaves the size alone.
    if (transposed != will_transposed) {
        uint16_t tmp = self->core.width;
        self->core.width = self->core.height;
        self->core.height = tmp;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    // The terminal is laid out for a given width and height, so it is restarted with the new ones.
    supervisor_stop_terminal();
    supervisor_start_terminal(self->core.width, self->core.height);
    if (self->core.current_group != nullptr) {
        displayio_group_update_transform(self->core.current_group, &self->core.transform);
    }
    // Areas drawn under the old transform no longer match, so the next refresh redraws everything.
    self->core.full_refresh = true;
}

// Pacing applies only to manual refreshes with a frame limit. It is skipped with auto refresh on,
// for the first manual refresh and for NO_FPS_LIMIT. Returns false when pacing says to skip this
// frame, in which case nothing is drawn.
bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame) {
    if (!self->auto_refresh && !self->first_manual_refresh && target_ms_per_frame != NO_FPS_LIMIT &&
        !displayio_display_core_pace_refresh(&self->core, &self->last_refresh_call, target_ms_per_frame,
                                             maximum_ms_per_real_frame)) {
        return false;
    }
    self->first_manual_refresh = false;
    refresh_display(self);
    return true;
}

bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self) { return self->auto_refresh; }

void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh) {
    // Set on every call, so turning auto refresh off lets the next manual refresh through without
    // pacing.
    self->first_manual_refresh = !auto_refresh;
    // The tick is enabled or disabled only on a real change, which keeps the two calls paired when
    // the same value is set twice.
    if (auto_refresh != self->auto_refresh) {
        if (auto_refresh) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    self->auto_refresh = auto_refresh;
}

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self) {
    // The comparison is strict: with 16 ms per frame, a redraw starts once 17 ms have passed since
    // the last refresh.
    if (self->auto_refresh && (supervisor_ticks_ms64() - self->core.last_refresh) > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

void release_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Done first, so the tick enabled for auto refresh is given back and the background task stops
    // drawing before the core is released.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    if (self->backlight_inout.base.type == &digitalio_digitalinout_type) {
        common_hal_digitalio_digitalinout_deinit(&self->backlight_inout);
    }
    // Clearing the tag keeps a second release from deinitializing the pin again.
    self->backlight_inout.base.type = &ov_type_NoneType;
}

// Returns a live display to its default state without resending the init sequence: auto refresh
// on, the splash back at the origin, the terminal restarted at the current size, and the splash as
// root if it is free.
void reset_busdisplay(busdisplay_busdisplay_obj_t *self) {
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, true);
    tarnwick_splash.x = 0;
    tarnwick_splash.y = 0;
    supervisor_start_terminal(self->core.width, self->core.height);
    if (!tarnwick_splash.in_group) {
        common_hal_busdisplay_busdisplay_set_root_group(self, &tarnwick_splash);
    }
}

// Passes the garbage collector's pointer walk on to the core and the bus. A heap reference added
// directly to this record would need its own call here.
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self) {
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}
