// displayio.OnDiskBitmap: a BMP file on a FAT volume, read pixel by pixel while it is drawn.
//
// Guarantees:
// - Construction accepts only what it can decode safely: 1, 2, 4, 8, 16, 24 or 32 bits per pixel,
//   at most 2^bits palette colours, width 1..32767 and height 1..32767 (stored bottom-up, or
//   top-down when the header's height is negative), the 12-byte core header and the 40, 108 and
//   124-byte information headers. Everything else is refused before any state is kept.
// - get_pixel never raises: outside the image, or when the file cannot be read there, it gives 0.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "extmod/vfs_fat.h"
#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t data_offset;  // file offset of the pixel array
    uint32_t stride;       // bytes per row in the file
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    fat_file_obj_t *file;
    ov_obj_t pixel_shader;  // the Palette or the ColorConverter made for the file
    bool bitfield_compressed;
    bool top_down;  // rows stored from the top (negative height in the header)
    uint8_t bits_per_pixel;
} displayio_ondiskbitmap_t;
