// epaperdisplay.EPaperDisplay: the argument side and the driver operations.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/epaperdisplay/EPaperDisplay.h"

// Defines the contract between the script-facing code and the e-paper driver. The binding fills
// one struct with checked and converted arguments and passes it to construct; the remaining
// operations then work on the constructed object. Failures that a script should see come back as
// false from refresh and set_root_group, and the binding raises the exception.
extern const ov_obj_type_t epaperdisplay_epaperdisplay_type;

// Marks a command as absent. It is one above the largest byte value, 0xFF, so it cannot clash with
// a one-byte command, but it must be kept in a type wider than uint8_t.
#define NO_COMMAND 0x100

// Groups the many constructor values so that they are passed by name and not by position. Its
// pointers refer to memory owned by the caller.
typedef struct {
    ov_obj_t bus;
    const uint8_t *start_sequence;
    uint16_t start_sequence_len;
    // Times in this struct are in seconds, while get_time_to_refresh reports milliseconds.
    ov_float_t start_up_time;
    const uint8_t *stop_sequence;
    uint16_t stop_sequence_len;
    uint16_t width;
    uint16_t height;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t rotation;
    uint16_t set_column_window_command;
    uint16_t set_row_window_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    uint16_t write_black_ram_command;
    bool black_bits_inverted;
    // Holds NO_COMMAND when the script passed None or left the argument out.
    uint16_t write_color_ram_command;
    bool color_bits_inverted;
    uint32_t highlight_color;
    uint32_t highlight_color2;
    // Always in sequence form, even when the script gave a single integer command.
    const uint8_t *refresh_sequence;
    uint16_t refresh_sequence_len;
    ov_float_t refresh_time;
    const mcu_pin_obj_t *busy_pin;
    bool busy_state;
    ov_float_t seconds_per_frame;
    bool always_toggle_chip_select;
    bool grayscale;
    bool acep;
    bool spectra6;
    bool two_byte_sequence_length;
    bool address_little_endian;
} epaperdisplay_construct_args_t;

void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args);
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self);
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self);
bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self);
// The sequence must use the length format chosen at construction, since no format is passed here.
void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence,
                                                                uint16_t start_sequence_len,
                                                                ov_float_t seconds_per_frame);
uint16_t common_hal_epaperdisplay_epaperdisplay_get_width(epaperdisplay_epaperdisplay_obj_t *self);
uint16_t common_hal_epaperdisplay_epaperdisplay_get_height(epaperdisplay_epaperdisplay_obj_t *self);
uint16_t common_hal_epaperdisplay_epaperdisplay_get_rotation(epaperdisplay_epaperdisplay_obj_t *self);
void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation);
ov_obj_t common_hal_epaperdisplay_epaperdisplay_get_bus(epaperdisplay_epaperdisplay_obj_t *self);
ov_obj_t common_hal_epaperdisplay_epaperdisplay_get_root_group(epaperdisplay_epaperdisplay_obj_t *self);
// A null root_group is allowed and stands for None in the script.
bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *root_group);
uint32_t maybe_refresh_epaperdisplay(void);
