// busdisplay.BusDisplay: a command-driven panel on a display bus. Sends its init sequence once,
// then refreshes changed areas from the supervisor tick (auto_refresh) or on refresh(), paced to a
// target frame rate. Always built in the display slot.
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
    digitalio_digitalinout_obj_t backlight_inout;  // type None without a backlight pin
    uint64_t last_refresh_call;
    ov_float_t current_brightness;
    uint16_t brightness_command;  // 256: none
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint8_t write_ram_command;
    bool auto_refresh;
    bool first_manual_refresh;
    bool backlight_on_high;
} busdisplay_busdisplay_obj_t;

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self);
void release_busdisplay(busdisplay_busdisplay_obj_t *self);
void reset_busdisplay(busdisplay_busdisplay_obj_t *self);
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self);
