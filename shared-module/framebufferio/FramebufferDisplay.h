// framebufferio.FramebufferDisplay: renders the scene into the memory of an object that offers the
// framebuffer protocol, then tells it which native rows changed. Always built in the display slot.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// The framebuffer protocol (type slot `protocol`, name OV_QSTR_protocol_framebuffer). Members after
// `get_height` may be null and then take the defaults documented beside them.
typedef void (*framebuffer_get_bufinfo_fun)(ov_obj_t obj, ov_buffer_info_t *bufinfo);
typedef void (*framebuffer_swapbuffers_fun)(ov_obj_t obj, uint8_t *dirty_row_bitmask);
typedef void (*framebuffer_deinit_fun)(ov_obj_t obj);
typedef int (*framebuffer_get_int_fun)(ov_obj_t obj);
typedef bool (*framebuffer_get_bool_fun)(ov_obj_t obj);
typedef ov_float_t (*framebuffer_get_brightness_fun)(ov_obj_t obj);
typedef bool (*framebuffer_set_brightness_fun)(ov_obj_t obj, ov_float_t brightness);

typedef struct _framebuffer_p_t {
    uint16_t name;  // OV_QSTR_protocol_framebuffer
    framebuffer_get_bufinfo_fun get_bufinfo;
    framebuffer_swapbuffers_fun swapbuffers;
    framebuffer_deinit_fun deinit;
    framebuffer_get_int_fun get_width;
    framebuffer_get_int_fun get_height;
    framebuffer_get_int_fun get_bytes_per_cell;             // 2
    framebuffer_get_int_fun get_color_depth;                // 16
    framebuffer_get_int_fun get_first_pixel_offset;         // 0
    framebuffer_get_bool_fun get_grayscale;                 // depth below 8
    framebuffer_get_int_fun get_native_frames_per_second;   // 60
    framebuffer_get_bool_fun get_pixels_in_byte_share_row;  // false
    framebuffer_get_bool_fun get_reverse_pixels_in_byte;    // false
    framebuffer_get_bool_fun get_reverse_pixels_in_word;    // false
    framebuffer_get_int_fun get_row_stride;                 // width * depth / 8 (rounded up), also for 0
    framebuffer_get_brightness_fun get_brightness;          // -1.0: not adjustable
    framebuffer_set_brightness_fun set_brightness;          // null: cannot be set
} framebuffer_p_t;

typedef struct {
    ov_obj_base_t base;
    displayio_display_core_t core;
    ov_obj_t framebuffer;
    const framebuffer_p_t *framebuffer_protocol;
    ov_buffer_info_t bufinfo;
    uint64_t last_refresh_call;
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint16_t first_pixel_offset;
    uint16_t row_stride;
    bool auto_refresh;
    bool first_manual_refresh;
} framebufferio_framebufferdisplay_obj_t;

void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self);
void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self);
