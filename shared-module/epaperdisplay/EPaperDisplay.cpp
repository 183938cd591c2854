// EPaperDisplay: command sequences with busy waiting, planes, refresh periods and the stop step.
#include "shared-bindings/epaperdisplay/EPaperDisplay.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "supervisor/shared/tick.h"

// Drives an e-paper panel through refreshes that outlast the call that starts them. A refresh runs
// start_refresh, refresh_area for the areas to draw, then finish_refresh, which sets the
// refreshing flag. Later the background step, or the next refresh call, sees the panel finish and
// calls finish_stop, which clears the flag and sends the stop sequence. Panels with acep set get a
// full clean pass before the image. Sequences are byte strings played by send_command_sequence,
// where the DELAY bit of the second byte announces a delay byte after the data.
#define DELAY 0x80

// The sequences are used after the run that gave them has ended, so they live on the port heap.
static const uint8_t *keep_sequence(const uint8_t *sequence, uint32_t length) {
    // An empty sequence still gets one byte, so a null result can only mean that the allocation
    // failed.
    uint8_t *copy = (uint8_t *)port_malloc(length != 0 ? length : 1, false);
    if (copy == nullptr) {
        ov_raise_msg_varg(&ov_type_MemoryError, OV_MSG("memory allocation failed, allocating %u bytes"),
                          unsigned(length));
    }
    memcpy(copy, sequence, length);
    return copy;
}

// Takes the address of the field so that it can be nulled after the free, which makes a second
// call on the same field harmless.
static void free_sequence(const uint8_t **sequence) {
    if (*sequence != nullptr) {
        port_free((void *)*sequence);
    }
    *sequence = nullptr;
}

// The type field of the embedded pin doubles as the "pin present" marker. The constructor sets it
// to the pin type only once the pin has been claimed.
static bool has_busy(const epaperdisplay_epaperdisplay_obj_t *self) {
    return self->busy.base.type == &digitalio_digitalinout_type;
}

// Without a busy pin this is false, so callers that have no pin need another way, such as
// refresh_time, to tell when the panel is done.
static bool is_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    return has_busy(self) && common_hal_digitalio_digitalinout_get_value(&self->busy) == self->busy_state;
}

// Polls once per millisecond and gives up on an interrupt, so a return does not prove that the
// panel is idle. Without a busy pin it returns at once.
static void wait_for_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    while (is_busy(self) && !ov_hal_is_interrupted()) {
        ov_hal_delay_ms(1);
    }
}

// Plays entries of the form command, length, data and an optional delay byte. With one-byte
// lengths, the entry 06 83 followed by three data bytes and 0A sends three bytes, waits 10 ms and
// advances 6 bytes. The entries are trusted to be complete: only the start of each one is checked
// against sequence_len.
static void send_command_sequence(epaperdisplay_epaperdisplay_obj_t *self, bool should_wait_for_busy,
                                  const uint8_t *sequence, uint32_t sequence_len) {
    uint32_t i = 0;
    while (i < sequence_len) {
        const uint8_t *cmd = sequence + i;
        uint8_t flags = cmd[1];
        // The two-byte form has one more header byte, which shifts the start of the data. The
        // DELAY flag stays in the second byte in both forms.
        uint32_t header = self->two_byte_sequence_length ? 3 : 2;
        uint32_t data_size = self->two_byte_sequence_length ? cmd[2] : (flags & ~DELAY);
        bool delay = (flags & DELAY) != 0;
        const uint8_t *data = cmd + header;
        // Another user may hold the bus, so background work keeps running while this waits. The
        // bus is taken and given back for each entry, so it is free during the delays and busy
        // waits.
        while (!displayio_display_bus_begin_transaction(&self->bus) && !ov_hal_is_interrupted()) {
            background_callback_run_all();
        }
        if (ov_hal_is_interrupted()) {
            return;
        }
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, self->chip_select, cmd, 1);
        self->bus.send(self->bus.bus, DISPLAY_DATA, self->chip_select, data, data_size);
        displayio_display_bus_end_transaction(&self->bus);
        uint32_t delay_time_ms = 0;
        if (delay) {
            // The delay byte sits just behind the data, at index data_size, so it must be read
            // before data_size is increased to step over it.
            delay_time_ms = data[data_size];
            // One byte cannot express long delays, so 255 stands for 500 ms, while 254 still means
            // 254 ms.
            if (delay_time_ms == 255) {
                delay_time_ms = 500;
            }
            data_size++;
        }
        ov_hal_delay_ms(delay_time_ms);
        // The start sequence asks for this wait because its next command may need the previous one
        // finished. The refresh and stop sequences do not, so their calls return without waiting
        // for the panel.
        if (should_wait_for_busy) {
            wait_for_busy(self);
        }
        if (ov_hal_is_interrupted()) {
            return;
        }
        i += header + data_size;
    }
}

// Chooses the pixel format from the color options, sets up core and bus, and copies the settings
// and sequences. Times arrive in seconds and are stored as whole milliseconds, so 0.5 becomes 500
// and fractions of a millisecond are cut off.
void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args) {
    uint16_t color_depth = 1;
    bool core_grayscale = true;
    // The depth follows from how the panel takes color: 4 bits for acep and spectra6, 2 bits when
    // a highlight color has no RAM plane of its own, otherwise 1 bit per plane.
    if (args->acep || args->spectra6) {
        color_depth = 4;
        core_grayscale = false;
    } else if (args->highlight_color != 0 && args->write_color_ram_command == NO_COMMAND) {
        color_depth = 2;
        core_grayscale = false;
    }
    displayio_display_core_construct(&self->core, args->width, args->height, args->rotation, color_depth,
                                     core_grayscale, true, 1, true, true);
    if (args->highlight_color != 0) {
        self->core.colorspace.tricolor = true;
        self->core.colorspace.tricolor_hue = displayio_colorconverter_compute_hue(args->highlight_color);
        // A second highlight color replaces the tricolor mode instead of adding to it, so the two
        // flags are not set together here.
        if (args->highlight_color2 != 0) {
            self->core.colorspace.tricolor = false;
            self->core.colorspace.fourcolor = true;
            self->core.colorspace.fourcolor_hue = displayio_colorconverter_compute_hue(args->highlight_color2);
        }
    }
    self->acep = args->acep || args->spectra6;
    self->core.colorspace.sixcolor = args->spectra6;
    self->core.colorspace.sevencolor = args->acep;
    // Two-plane gray needs 1-bit planes, so the request is dropped for the 2-bit and 4-bit
    // formats.
    self->grayscale = !self->acep && color_depth == 1 ? args->grayscale : false;

    displayio_display_bus_construct(&self->bus, args->bus, args->ram_width, args->ram_height, args->colstart,
                                    args->rowstart, args->set_column_window_command, args->set_row_window_command,
                                    args->set_current_column_command, args->set_current_row_command, false,
                                    args->always_toggle_chip_select, false, args->address_little_endian);

    self->write_black_ram_command = args->write_black_ram_command;
    self->black_bits_inverted = args->black_bits_inverted;
    self->write_color_ram_command = args->write_color_ram_command;
    self->color_bits_inverted = args->color_bits_inverted;
    self->refresh_time = uint32_t(args->refresh_time * 1000);
    self->busy_state = args->busy_state;
    self->refreshing = false;
    self->milliseconds_per_frame = uint32_t(args->seconds_per_frame * 1000);
    self->chip_select = args->always_toggle_chip_select ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    self->two_byte_sequence_length = args->two_byte_sequence_length;
    self->start_up_time_ms = uint32_t(args->start_up_time * 1000);
    self->hue = self->core.colorspace.tricolor_hue;

    self->start_sequence = keep_sequence(args->start_sequence, args->start_sequence_len);
    self->start_sequence_len = args->start_sequence_len;
    self->stop_sequence = keep_sequence(args->stop_sequence, args->stop_sequence_len);
    self->stop_sequence_len = args->stop_sequence_len;
    self->refresh_sequence = keep_sequence(args->refresh_sequence, args->refresh_sequence_len);
    self->refresh_sequence_len = args->refresh_sequence_len;

    // Marked as absent first, so that a missing pin or a failed claim leaves has_busy false and
    // the display falls back on refresh_time.
    self->busy.base.type = &ov_type_NoneType;
    if (args->busy_pin != nullptr) {
        if (common_hal_digitalio_digitalinout_construct(&self->busy, args->busy_pin) == DIGITALINOUT_OK) {
            self->busy.base.type = &digitalio_digitalinout_type;
            common_hal_digitalio_digitalinout_switch_to_input(&self->busy, PULL_NONE);
            // The display can outlive the run that created it, so the busy pin must survive the
            // pin reset as well.
            common_hal_never_reset_pin(args->busy_pin);
        }
    }
    // The console group is the root until the program sets its own.
    if (!tarnwick_splash.in_group) {
        displayio_display_core_set_root_group(&self->core, &tarnwick_splash);
    }
}

void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence,
                                                                uint16_t start_sequence_len,
                                                                ov_float_t seconds_per_frame) {
    // The copy is made before the old sequence is freed. If the allocation raises, the display
    // keeps its old settings, and a caller may even pass the sequence now in use.
    const uint8_t *copy = keep_sequence(start_sequence, start_sequence_len);
    free_sequence(&self->start_sequence);
    self->start_sequence = copy;
    self->start_sequence_len = start_sequence_len;
    self->milliseconds_per_frame = uint32_t(seconds_per_frame * 1000);
}

// Wakes the panel by reset and start sequence. The busy wait inside that sequence means the RAM
// writes that follow meet a panel that has finished its setup.
static void start_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!displayio_display_bus_is_free(&self->bus)) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    self->bus.bus_reset(self->bus.bus);
    // Gives the panel time to come out of reset before it receives its first command.
    ov_hal_delay_ms(self->start_up_time_ms);
    send_command_sequence(self, true, self->start_sequence, self->start_sequence_len);
}

// Triggers the update and returns while the panel is still working. From here on the refreshing
// flag makes the background step watch for the end.
static void finish_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    send_command_sequence(self, false, self->refresh_sequence, self->refresh_sequence_len);
    // The matching disable is in finish_stop.
    supervisor_enable_tick();
    self->refreshing = true;
    displayio_display_core_finish_refresh(&self->core);
}

// Returns the milliseconds left in the frame period, or 0 when a refresh may start. With a period
// of 180000 and 60000 elapsed, it returns 120000.
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // A last_refresh of zero means that no refresh has happened yet, so the first one need not
    // wait.
    if (self->core.last_refresh == 0) {
        return 0;
    }
    uint32_t elapsed = uint32_t(supervisor_ticks_ms64() - self->core.last_refresh);
    if (elapsed > self->milliseconds_per_frame) {
        return 0;
    }
    return self->milliseconds_per_frame - elapsed;
}

// The refresh has finished: the stop sequence puts the panel to sleep.
static void finish_stop(epaperdisplay_epaperdisplay_obj_t *self) {
    supervisor_disable_tick();
    // Cleared before the stop sequence is sent, because sending can run background callbacks while
    // it waits for the bus. A background step run from there then returns at once instead of
    // stopping the panel twice.
    self->refreshing = false;
    send_command_sequence(self, false, self->stop_sequence, self->stop_sequence_len);
}

// With a busy pin the line alone decides when the refresh is over. Without one, the refresh counts
// as done once more than refresh_time milliseconds have passed since last_refresh.
void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!self->refreshing) {
        return;
    }
    bool refresh_done;
    if (has_busy(self)) {
        refresh_done = !is_busy(self);
    } else {
        refresh_done = supervisor_ticks_ms64() - self->core.last_refresh > self->refresh_time;
    }
    if (refresh_done) {
        finish_stop(self);
    }
}

// Writes one area into the panel's RAM, once per plane. An area that lies wholly outside the
// display counts as success, and false means the bus could not be taken.
static bool refresh_area(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return true;
    }
    _displayio_colorspace_t *cs = &self->core.colorspace;
    displayio_piece_plan_t plan;
    // Pixels per byte: 8 at depth 1, 4 at depth 2 and 2 at depth 4. The planner gets this as its
    // column unit because one byte holds several neighboring pixels.
    uint16_t column_unit = cs->depth < 8 ? uint16_t(8 / cs->depth) : 1;
    displayio_plan_pieces(&clipped, cs->depth, 1, column_unit, &plan);
    // NO_COMMAND does not fit in a byte, so the second entry is meaningless without a color plane.
    // The pass count below keeps the loop away from it.
    uint8_t write_commands[2] = {uint8_t(self->write_black_ram_command), uint8_t(self->write_color_ram_command)};
    uint8_t passes = self->write_color_ram_command == NO_COMMAND ? 1 : 2;
    uint32_t buffer[DISPLAYIO_BUFFER_WORDS];
    uint32_t mask[DISPLAYIO_MASK_WORDS];
    for (uint8_t pass = 0; pass < passes; pass++) {
        // The window is set again for each plane, since the previous plane's data has run through
        // it. Panels without a row command have no window, and refresh hands them the whole panel.
        if (self->bus.row_command != NO_COMMAND) {
            displayio_display_bus_set_region_to_update(&self->bus, &self->core, &clipped);
        }
        if (!displayio_display_bus_begin_transaction(&self->bus)) {
            return false;
        }
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, self->chip_select, &write_commands[pass], 1);
        // The bus is released before the pixels are computed, so others can use it during the slow
        // part. Each piece then takes it again for its own data.
        displayio_display_bus_end_transaction(&self->bus);
        // Pieces in raster order: a piece narrower than the area is one row tall, so the stream
        // into the window is the same as whole rows.
        for (int32_t y = clipped.y1; y < clipped.y2; y += plan.rows) {
            for (int32_t x = clipped.x1; x < clipped.x2; x += plan.columns) {
                displayio_area_t piece;
                displayio_plan_piece(&clipped, &plan, int16_t(x), int16_t(y), &piece);
                uint32_t pixels = displayio_area_size(&piece);
                uint32_t bytes = displayio_piece_bytes(pixels, cs->depth);
                // Both buffers must start clean for every piece. In a color pass where none of the
                // modes below applies, the plane receives these zeros, or ones after inversion.
                memset(mask, 0, sizeof mask);
                memset(buffer, 0, sizeof buffer);
                bool invert;
                // Set again for every piece because the color pass changes both fields. With
                // grayscale panels, bit 7 goes to the first plane and bit 6 to the second, which
                // gives four levels.
                if (!self->acep) {
                    cs->grayscale = true;
                    cs->grayscale_bit = 7;
                }
                if (pass == 0) {
                    displayio_display_core_fill_area(&self->core, &piece, mask, buffer);
                    invert = self->black_bits_inverted;
                } else {
                    if (self->grayscale) {
                        cs->grayscale_bit = 6;
                        displayio_display_core_fill_area(&self->core, &piece, mask, buffer);
                    } else if (cs->tricolor) {
                        cs->grayscale = false;
                        displayio_display_core_fill_area(&self->core, &piece, mask, buffer);
                    } else if (cs->sixcolor || cs->sevencolor) {
                        displayio_display_core_fill_area(&self->core, &piece, mask, buffer);
                    }
                    invert = self->color_bits_inverted;
                }
                if (invert) {
                    // Works on whole words, so the count is rounded up: 5 bytes invert 2 words.
                    // The extra bytes are not sent.
                    for (uint32_t i = 0; i < (bytes + 3) / 4; i++) {
                        buffer[i] = ~buffer[i];
                    }
                }
                if (!displayio_display_bus_begin_transaction(&self->bus)) {
                    return false;
                }
                self->bus.send(self->bus.bus, DISPLAY_DATA, self->chip_select, (const uint8_t *)buffer, bytes);
                displayio_display_bus_end_transaction(&self->bus);
                background_callback_run_all();
            }
        }
    }
    return true;
}

// Fills the whole panel with one value and runs a complete refresh, blocking until it ends. The
// image that follows needs its own start_refresh, because finish_stop has sent the stop sequence
// by then.
static void clean_area(epaperdisplay_epaperdisplay_obj_t *self) {
    start_refresh(self);
    uint16_t width = displayio_area_width(&self->core.area);
    uint16_t height = displayio_area_height(&self->core.area);
    uint8_t buffer[64];
    // Each byte holds two 4-bit pixels, both with the value 7.
    memset(buffer, 0x77, sizeof buffer);
    if (displayio_display_bus_begin_transaction(&self->bus)) {
        uint8_t command = uint8_t(self->write_black_ram_command);
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, self->chip_select, &command, 1);
        displayio_display_bus_end_transaction(&self->bus);
        for (uint16_t j = 0; j < height; j++) {
            // One transaction per row lets other bus users in between rows.
            if (!displayio_display_bus_begin_transaction(&self->bus)) {
                break;
            }
            // A row of width / 2 bytes, sent in pieces of the buffer.
            for (uint32_t left = width / 2u; left > 0;) {
                // A panel 600 pixels wide needs 300 bytes per row, sent as four pieces of 64 and
                // one of 44.
                uint32_t n = left < sizeof buffer ? left : sizeof buffer;
                self->bus.send(self->bus.bus, DISPLAY_DATA, self->chip_select, buffer, n);
                left -= n;
            }
            displayio_display_bus_end_transaction(&self->bus);
        }
    }
    finish_refresh(self);
    while (self->refreshing && !ov_hal_is_interrupted()) {
        ov_hal_delay_ms(1);  // the background step ends the refresh
    }
}

// False means "not now, try again": the panel is busy, the frame period has not passed, the bus is
// taken or an interrupt arrived. True also covers the cases with nothing to draw.
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->refreshing && has_busy(self)) {
        if (is_busy(self)) {
            return false;
        }
        // The panel finished before the background step noticed, so the refresh is closed here
        // before a new one starts.
        finish_stop(self);
    }
    if (self->core.current_group == nullptr) {
        return true;
    }
    if (common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self) != 0 ||
        !displayio_display_bus_is_free(&self->bus)) {
        return false;
    }
    const displayio_area_t *current_area;
    if (self->core.full_refresh) {
        current_area = &self->core.area;
    } else {
        current_area = displayio_group_get_refresh_areas(self->core.current_group, nullptr);
        // No area has changed since the last refresh, so the panel is left asleep and the call
        // succeeds.
        if (current_area == nullptr) {
            return true;
        }
        if (self->bus.row_command == NO_COMMAND) {
            current_area = &self->core.area;  // no window: any change redraws the panel
        }
    }
    if (self->acep) {
        clean_area(self);
    }
    // An interrupt can end the wait in clean_area while the panel is still refreshing, so the
    // image must not be started on top of it.
    if (ov_hal_is_interrupted()) {
        return false;
    }
    // Areas are read from the tree again: the clean pass finished a refresh.
    if (self->acep) {
        current_area = &self->core.area;
    }
    start_refresh(self);
    for (; current_area != nullptr; current_area = current_area->next) {
        refresh_area(self, current_area);
    }
    finish_refresh(self);
    return true;
}

bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    // Runs the background step first so that the answer is current. Reading the property can
    // therefore send the stop sequence.
    epaperdisplay_epaperdisplay_background(self);
    return self->refreshing;
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_width(epaperdisplay_epaperdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}
uint16_t common_hal_epaperdisplay_epaperdisplay_get_height(epaperdisplay_epaperdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}
uint16_t common_hal_epaperdisplay_epaperdisplay_get_rotation(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation) {
    bool transposed = self->core.rotation == 90 || self->core.rotation == 270;
    // Brings negative and large angles into 0..359: -90 becomes 270 and 450 becomes 90.
    int normal = ((rotation % 360) + 360) % 360;
    bool will_transposed = normal == 90 || normal == 270;
    // Width and height swap only when the turn changes between upright and sideways. From 0 to 90,
    // 296 x 128 becomes 128 x 296, while from 90 to 270 both stay.
    if (transposed != will_transposed) {
        uint16_t tmp = self->core.width;
        self->core.width = self->core.height;
        self->core.height = tmp;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    supervisor_stop_terminal();
    // The terminal is laid out for a given width and height, so it is restarted with the new ones.
    supervisor_start_terminal(self->core.width, self->core.height);
    if (self->core.current_group != nullptr) {
        displayio_group_update_transform(self->core.current_group, &self->core.transform);
    }
    // Everything on the panel has moved, so partial areas would leave parts of the old image
    // behind.
    self->core.full_refresh = true;
}

ov_obj_t common_hal_epaperdisplay_epaperdisplay_get_bus(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->bus.bus;
}

ov_obj_t common_hal_epaperdisplay_epaperdisplay_get_root_group(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->core.current_group != nullptr ? OV_OBJ_FROM_PTR(self->core.current_group) : ov_const_none;
}

bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self) {
    // The stop sequence needs the bus, the busy pin and the stored bytes, so a running refresh is
    // closed before any of them is released.
    if (self->refreshing) {
        wait_for_busy(self);
        finish_stop(self);
    }
    release_display_core(&self->core);
    if (has_busy(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->busy);
    }
    self->busy.base.type = &ov_type_NoneType;
    free_sequence(&self->start_sequence);
    free_sequence(&self->stop_sequence);
    free_sequence(&self->refresh_sequence);
}

void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_core_set_root_group(&self->core, &tarnwick_splash);
    self->core.full_refresh = true;
}

// The three sequences are not reported because they live on the port heap, which the collector
// does not manage.
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}

// Handles the first e-paper display in the slots and returns without looking at later ones. The
// result is the milliseconds left until a refresh is due, 1 when a due refresh was refused, and 0
// when nothing is left to wait for.
uint32_t maybe_refresh_epaperdisplay(void) {
    for (primary_display_t &d : displays) {
        if (d.base.type != &epaperdisplay_epaperdisplay_type) {
            continue;
        }
        epaperdisplay_epaperdisplay_obj_t *display = &d.epaper_display;
        // A program that shows its own group decides itself when to refresh, so only the console
        // group is refreshed from here.
        if (display->core.current_group != &tarnwick_splash) {
            return 0;
        }
        uint32_t time_to_refresh = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(display);
        if (time_to_refresh > 0) {
            return time_to_refresh;
        }
        return common_hal_epaperdisplay_epaperdisplay_refresh(display) ? 0 : 1;
    }
    return 0;
}
