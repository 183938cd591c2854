// bitmapfilter: in-place filters of 16-bit bitmaps holding byte-swapped RGB565 values.
//
// Every operation checks the depth (ValueError "unsupported bitmap depth") and that the target
// is writable (RuntimeError "Read-only") before touching a pixel; a nonzero mask pixel keeps the
// pixel. Channel results are saturated, so no value spills into the next channel.
#pragma once

#include "shared-module/bitmapfilter/__init__.h"
#include "shared-module/displayio/Bitmap.h"

void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, int k,
                                      const int32_t *kernel, ov_float_t mul, ov_float_t add, bool threshold,
                                      int32_t offset, bool invert);
// weights: red row (r, g, b coefficients, offset), then green, then blue.
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const ov_float_t weights[12]);
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, ov_float_t threshold);
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table);
// palette565: 256 RGB565 colours by luminance.
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                            const uint16_t palette565[256]);
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t table[4096]);
// Fills table from function(i / 63, j / 63) for i, j in 0..63.
void shared_module_bitmapfilter_blend_precompute(ov_obj_t function, uint8_t table[4096]);
