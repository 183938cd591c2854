// displayio.Bitmap: a two-dimensional array of small unsigned values packed into 32-bit words.
//
// Layout: row y starts at word y * stride and rows never share a word. Depths 8, 16 and 32 hold
// one value per byte, 16-bit element or word (native order). Below 8 bits a byte holds
// 8 / bits_per_value values (rounded down: 3 bits give two per byte), the first value of a byte in
// its most significant bits; stride counts the bytes that takes, so no depth writes past a row.
// A deinitialised bitmap (data null) reads as 0 and ignores writes; its storage is left to the
// collector, so a memoryview or a TileGrid that still holds it never touches freed memory.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

typedef struct {
    ov_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data;
    uint16_t stride;         // words per row
    uint8_t bits_per_value;  // 1..8, 16 or 32
    uint8_t x_shift;         // log2 of values per byte below 8 bits
    size_t x_mask;           // values per byte - 1
    displayio_area_t dirty_area;
    uint32_t bitmask;  // every bit of a value (all 32 at 32 bits)
    bool read_only;
    bool data_alloc;
} displayio_bitmap_t;

// Writes one value without marking anything dirty; RuntimeError "Read-only" on a read-only bitmap;
// coordinates outside the bitmap are ignored.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
// Unites a canonical copy of area with the dirty area, clipped to the bitmap.
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
