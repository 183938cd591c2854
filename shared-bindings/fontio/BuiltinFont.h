// fontio.BuiltinFont: the Python type and the C operations.
#pragma once

#include "shared-module/fontio/BuiltinFont.h"

extern const ov_obj_type_t fontio_builtinfont_type;

ov_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self);
ov_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self);
// A Glyph (bitmap, index, width, height, 0, 0, width, 0), or None.
ov_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, ov_uint_t codepoint);
