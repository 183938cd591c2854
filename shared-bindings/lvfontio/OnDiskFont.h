// lvfontio.OnDiskFont: the Python type and the C operations.
#pragma once

#include "shared-module/lvfontio/OnDiskFont.h"

extern const ov_obj_type_t lvfontio_ondiskfont_type;

// With use_gc_allocator: raises ValueError "File not found", ValueError "Invalid file" or
// MemoryError; without, returns false on any failure (nothing left allocated).
bool common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *path, uint16_t max_glyphs,
                                              bool use_gc_allocator);
// The glyph's slot, loaded on a miss, one reference more; -1 when it cannot be shown.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width);
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self);
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self);
void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height);
ov_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self);
ov_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(const lvfontio_ondiskfont_t *self);
