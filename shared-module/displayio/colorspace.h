// A display's output pixel format and the pixel records that the shaders exchange.
//
// Colour values are RGB888 in the low 24 bits of a word (red 16..23, green 8..15, blue 0..7).
// A shader only ever clears `opaque` in the output record; the caller sets it before the call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint8_t depth;           // bits per pixel
    uint8_t bytes_per_cell;  // bytes per addressable cell below 8 bits
    uint8_t tricolor_hue;    // 0..239, highlight of a tri- or four-colour panel
    uint8_t fourcolor_hue;   // second highlight of a four-colour panel
    uint8_t grayscale_bit;   // right shift of the 8-bit luma for grey output (8 - depth)
    bool grayscale;
    bool tricolor;
    bool fourcolor;
    bool sixcolor;
    bool sevencolor;
    bool pixels_in_byte_share_row;  // sub-byte pixels of a byte lie in one row, else in one column
    bool reverse_pixels_in_byte;    // the first pixel of a byte sits in its high bits
    bool reverse_bytes_in_word;     // 16-bit output byte-swapped
    bool dither;                    // carried; dithering is chosen per shader
} _displayio_colorspace_t;

typedef struct {
    uint32_t pixel;
    uint16_t x;
    uint16_t y;
    uint8_t tile;
    uint16_t tile_x;
    uint16_t tile_y;
} displayio_input_pixel_t;

typedef struct {
    uint32_t pixel;
    bool opaque;
} displayio_output_pixel_t;
