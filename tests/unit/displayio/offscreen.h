// An offscreen display for tests: a display-core user that renders a root group into a RAM frame of
// any colorspace, refreshing only the dirty areas the way a panel driver does (clip, split into
// buffer-sized pieces, fill, copy), and writes the frame as a PNG or as raw bytes.
//
// The frame is the whole native panel laid out as one area of the colorspace (so below 8 bits its
// bytes are the panel's bytes in either packing). The PNG holds the panel's native orientation:
// 16-bit frames as RGB with each field's bits at the top of its channel (r5 << 3, g6 << 2, b5 << 3),
// others as grey levels of the frame's depth holding the raw pixel codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "shared-module/displayio/display_core.h"

struct Offscreen {
    displayio_display_core_t core;
    uint16_t native_width = 0;
    uint16_t native_height = 0;
    std::vector<uint8_t> frame;
    uint32_t piece_pixels = 64;                // buffer size of one fill, in pixels
    uint64_t pixels_written = 0;               // pixels copied into the frame by the last refresh
    std::vector<displayio_area_t> last_areas;  // clipped areas of the last refresh
};

// A panel of native_width x native_height at rotation (0, 90, 180, 270), depth bits per pixel.
void offscreen_init(Offscreen *d, uint16_t native_width, uint16_t native_height, int rotation, int depth,
                    bool grayscale, bool pixels_in_byte_share_row, bool reverse_pixels_in_byte,
                    bool reverse_bytes_in_word);
bool offscreen_set_root(Offscreen *d, displayio_group_t *root);
// Redraws what changed (everything when the root changed or full is asked); false when a refresh
// was already in progress.
bool offscreen_refresh(Offscreen *d, bool full = false);
uint32_t offscreen_pixel(const Offscreen *d, int x, int y);  // native coordinates
bool offscreen_write_png(const Offscreen *d, const std::string &path);
bool offscreen_write_raw(const Offscreen *d, const std::string &path);
