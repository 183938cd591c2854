// BuiltinFont: glyph numbers and the Glyph records of the compiled-in font.
#include "shared-bindings/fontio/BuiltinFont.h"

#include "py/unicode.h"
#include "shared-bindings/fontio/Glyph.h"

// Maps a code point to a glyph index and packs that index with the shared bitmap and the fixed
// cell size into a Glyph record. Printable ASCII costs one subtraction, while other characters
// need a walk through the UTF-8 string. The glyph getter does this lookup first and returns None
// when it finds nothing.
uint16_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, ov_uint_t codepoint) {
    if (codepoint >= 0x20 && codepoint <= 0x7E) {
        return uint16_t(codepoint - 0x20);
    }
    // The extra characters, decoded one after another; the walk stops at the string's end.
    const uint8_t *p = self->unicode_characters;
    const uint8_t *end = p + self->unicode_characters_len;
    uint32_t k = 95;
    while (p < end) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow. For E2 82 AC that is 2, c starts
        // as 2, and two 6-bit steps give 0x20AC.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (; more > 0 && p < end; more--) {
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c == codepoint) {
            return uint16_t(k);
        }
        // Counts characters, not bytes.
        k++;
    }
    return FONTIO_NO_GLYPH;
}

ov_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self) {
    return OV_OBJ_FROM_PTR(self->bitmap);
}

ov_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self) {
    ov_obj_t items[2] = {OV_OBJ_NEW_SMALL_INT(self->width), OV_OBJ_NEW_SMALL_INT(self->height)};
    return ov_obj_new_tuple(2, items);
}

ov_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, ov_uint_t codepoint) {
    uint16_t index = fontio_builtinfont_get_glyph_index(self, codepoint);
    if (index == FONTIO_NO_GLYPH) {
        return ov_const_none;
    }
    ov_obj_t items[8] = {
        OV_OBJ_FROM_PTR(self->bitmap),      OV_OBJ_NEW_SMALL_INT(index), OV_OBJ_NEW_SMALL_INT(self->width),
        OV_OBJ_NEW_SMALL_INT(self->height), OV_OBJ_NEW_SMALL_INT(0),     OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(self->width),  OV_OBJ_NEW_SMALL_INT(0),
    };
    return fontio_glyph_new(items);
}
