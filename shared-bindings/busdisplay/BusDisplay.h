// busdisplay.BusDisplay: the argument side and the driver operations.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/busdisplay/BusDisplay.h"

extern const ov_obj_type_t busdisplay_busdisplay_type;

#define NO_BRIGHTNESS_COMMAND 0x100
#define NO_FPS_LIMIT 0xFFFFFFFF

// ValueError for an init sequence whose entries run past its end.
void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, ov_obj_t bus, uint16_t width, uint16_t height, int16_t colstart,
    int16_t rowstart, uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word, uint8_t set_column_command,
    uint8_t set_row_command, uint8_t write_ram_command, const uint8_t *init_sequence, uint16_t init_sequence_len,
    const mcu_pin_obj_t *backlight_pin, uint16_t brightness_command, ov_float_t brightness, bool single_byte_bounds,
    bool data_as_commands, bool auto_refresh, uint16_t native_frames_per_second, bool backlight_on_high,
    bool SH1107_addressing, uint16_t backlight_pwm_frequency);

bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame);
bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh);
uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self);
uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self);
uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation);
ov_float_t common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self);
bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, ov_float_t brightness);
ov_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self);
ov_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self, displayio_group_t *root_group);

// Shared by the drivers: checks an init or command sequence entry by entry against its length
// (ValueError "Invalid %q" naming arg_name when an entry runs past the end).
void displayio_validate_sequence(const uint8_t *sequence, uint32_t length, bool two_byte_length, qstr arg_name);

// Shared by the display bindings: refresh(*, target_frames_per_second=None,
// minimum_frames_per_second=0) as milliseconds (NO_FPS_LIMIT for none); a target of 0 or less is
// refused with ValueError.
void displayio_refresh_args(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args, uint32_t *target_ms,
                            uint32_t *maximum_ms);
// fill_row(y, buffer) of a 16-bit display core.
ov_obj_t displayio_fill_row(displayio_display_core_t *core, ov_obj_t y, ov_obj_t buffer);
