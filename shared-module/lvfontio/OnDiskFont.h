// lvfontio.OnDiskFont: a font file in the LVGL binary format on a FAT volume, whose glyphs are
// drawn on demand into the slots of one cache bitmap.
//
// Guarantees:
// - The file is untrusted: the chunk walk only moves forward (lengths of at least 8), every chunk
//   lies inside the file, every table and glyph record is read inside its own chunk, and the
//   range and offset tables are sized from their chunk before anything is allocated. A file that
//   breaks any of this is refused at construction; a bad glyph record is just a missing glyph.
// - The cache has `max_glyphs` slots, each `default_advance_width` pixels wide; a glyph whose
//   advance exceeds `half_width_px` holds two adjacent slots with the same code point. A slot is
//   reused only when no tile refers to it (and, for a wide glyph, to its other half).
// - The cache bitmap's depth is 2^bits_per_pixel bits, so only 0..5 bits per pixel are accepted.
// - With `use_gc_allocator` every buffer is on the collected heap and the Python constructor
//   raises; otherwise all of it is on the port heap (the console's font) and failures are silent.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/fat/fat.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

#define LVFONTIO_EMPTY_SLOT 0xFFFFFFFFu

typedef struct {
    uint16_t font_size;
    uint16_t ascent;
    uint16_t default_advance_width;
    uint8_t index_to_loc_format;
    uint8_t bits_per_pixel;
    uint8_t glyph_bbox_xy_bits;
    uint8_t glyph_bbox_wh_bits;
    uint8_t glyph_advance_bits;
    uint8_t glyph_header_bits;
    uint8_t glyph_header_bytes;
} lvfontio_header_t;

typedef struct {
    uint32_t range_start;
    uint32_t range_end;  // exclusive
    uint16_t glyph_offset;
    uint8_t format_type;
    uint16_t entries_count;
    uint32_t data_offset;  // in the file
} lvfontio_cmap_range_t;

typedef struct {
    ov_obj_base_t base;
    displayio_bitmap_t *bitmap;
    const char *file_path;
    uint32_t *codepoints;
    uint16_t *reference_counts;
    uint16_t max_glyphs;
    bool use_gc_allocator;
    uint8_t half_width_px;
    FIL file;
    bool file_is_open;
    lvfontio_header_t header;
    lvfontio_cmap_range_t *cmap_ranges;
    uint16_t cmap_range_count;
    uint32_t loca_table_offset;
    uint32_t glyf_table_offset;
    uint32_t glyf_table_length;
    uint32_t max_cid;
} lvfontio_ondiskfont_t;

// What a construction came to; the Python constructor turns it into its exception.
typedef enum {
    LVFONTIO_OK = 0,
    LVFONTIO_NOT_FOUND,
    LVFONTIO_INVALID,
    LVFONTIO_NO_MEMORY,
} lvfontio_result_t;

lvfontio_result_t lvfontio_ondiskfont_load(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs,
                                           bool use_gc_allocator);
