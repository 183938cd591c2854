// fontio.BuiltinFont: a fixed-width font compiled into the firmware, every glyph one tile of a
// single constant bitmap.
//
// Glyph indices: 0x20..0x7E are 0..94, the k-th character (1-based) of `unicode_characters` is
// 94 + k. Anything else has no glyph, reported as FONTIO_NO_GLYPH, the one marker every font
// user (the terminal, get_glyph) tests for.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

#define FONTIO_NO_GLYPH 0xFFFF

typedef struct {
    ov_obj_base_t base;
    const displayio_bitmap_t *bitmap;
    uint8_t width;
    uint8_t height;
    const uint8_t *unicode_characters;  // UTF-8
    uint16_t unicode_characters_len;
} fontio_builtinfont_t;

uint16_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, ov_uint_t codepoint);
