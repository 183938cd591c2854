// fontio.Glyph: the named tuple (bitmap, tile_index, width, height, dx, dy, shift_x, shift_y).
#pragma once

#include "py/obj.h"

// The layout of a named-tuple type record with its eight field names inline.
typedef struct {
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[12];
    ov_type_slot_t slots[8];
    size_t n_fields;
    qstr fields[8];
} fontio_glyph_type_record_t;

extern const fontio_glyph_type_record_t fontio_glyph_type;
ov_obj_t fontio_glyph_new(const ov_obj_t items[8]);
