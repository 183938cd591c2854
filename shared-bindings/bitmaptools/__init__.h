// bitmaptools: native drawing into displayio.Bitmap objects. Every operation writes through
// displayio_bitmap_write_pixel (outside pixels dropped, read-only bitmaps refused) and marks what
// it changed with displayio_bitmap_set_dirty_area.
#pragma once

#include "shared-module/displayio/Bitmap.h"

extern const ov_obj_type_t bitmaptools_blendmode_type;
extern const ov_obj_type_t bitmaptools_ditheralgorithm_type;

// The value a left-out replaced_color_value stands for: the colour at the start point.
#define BITMAPTOOLS_NO_COLOR (2147483647)

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2,
                                        int16_t y2, uint32_t value);
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color);
void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value);
// xs and ys hold point_count signed values of point_size bytes each.
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t point_size, size_t point_count, uint32_t value, bool close);
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int32_t radius,
                                        uint32_t value);
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y, uint32_t fill_color,
                                          uint32_t replaced_color);
