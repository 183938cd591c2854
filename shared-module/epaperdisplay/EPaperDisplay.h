// epaperdisplay.EPaperDisplay: an electronic-paper panel on a display bus. A refresh wakes the
// panel (reset, start sequence), writes one or two RAM planes, sends the refresh sequence, and
// the background step sends the stop sequence once the busy line (or refresh_time) says the panel
// is done. Never refreshes faster than milliseconds_per_frame. Always built in the display slot.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "common-hal/digitalio/DigitalInOut.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

typedef struct {
    ov_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    digitalio_digitalinout_obj_t busy;  // type None without a busy pin
    uint32_t milliseconds_per_frame;
    const uint8_t *start_sequence;
    const uint8_t *stop_sequence;
    const uint8_t *refresh_sequence;
    uint16_t start_sequence_len;
    uint16_t stop_sequence_len;
    uint16_t refresh_sequence_len;
    // 32-bit milliseconds: e-paper periods of a minute and more are common (16 bits wrap at 65.5 s).
    uint32_t start_up_time_ms;
    uint32_t refresh_time;
    uint16_t write_black_ram_command;
    uint16_t write_color_ram_command;  // 256: a single plane
    uint8_t hue;
    bool busy_state;
    bool black_bits_inverted;
    bool color_bits_inverted;
    bool refreshing;
    bool grayscale;
    bool acep;
    bool two_byte_sequence_length;
    display_chip_select_behavior_t chip_select;
} epaperdisplay_epaperdisplay_obj_t;

void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self);
void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self);
