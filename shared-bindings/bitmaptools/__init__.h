// bitmaptools: native drawing into displayio.Bitmap objects. Every operation writes through
// displayio_bitmap_write_pixel (outside pixels dropped, read-only bitmaps refused) and marks what
// it changed with displayio_bitmap_set_dirty_area.
#pragma once

#include "shared-module/displayio/Bitmap.h"

extern const ov_obj_type_t bitmaptools_blendmode_type;
extern const ov_obj_type_t bitmaptools_ditheralgorithm_type;

// The value a left-out replaced_color_value stands for: the colour at the start point.
#define BITMAPTOOLS_NO_COLOR (2147483647)

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value);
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

// Copying, rotation and blending. Ranges are checked by the caller; a skip value counts only with
// its flag set.
void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, bool skip_source,
                                 uint32_t skip_source_index, bool skip_dest, uint32_t skip_dest_index);
// Elements of element_size bytes (2: uint16, 4: uint32, else one byte), row by row.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *bitmap, const void *data, size_t element_size, int16_t x1,
                                      int16_t y1, int16_t x2, int16_t y2, bool skip, uint32_t skip_index);
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *destination, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     float angle, float scale, bool skip, uint32_t skip_index);
typedef enum { BITMAPTOOLS_BLENDMODE_NORMAL = 0, BITMAPTOOLS_BLENDMODE_SCREEN = 1 } bitmaptools_blendmode_t;
// colorspace: a displayio Colorspace value (L8 or one of the 565 forms, checked by the caller).
void common_hal_bitmaptools_alphablend(displayio_bitmap_t *destination, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, int colorspace, float factor1, float factor2,
                                       bitmaptools_blendmode_t blendmode, bool skip1, uint32_t skip1_index, bool skip2,
                                       uint32_t skip2_index);

// Dithering: dest 1-bit or 16-bit, source L8 (8-bit) or a 565 form (16-bit), sizes equal (checked
// by the caller). algorithm: 0 Atkinson, 1 FloydStenberg.
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest, displayio_bitmap_t *source, int colorspace, int algorithm);
// Raw rows from a stream; arguments checked by the caller. OSError on a stream error, EOFError on
// a short row; rows read before stay written.
void common_hal_bitmaptools_readinto(displayio_bitmap_t *bitmap, ov_obj_t file, int bits_per_pixel, int element_size,
                                     bool reverse_pixels_in_element, bool swap_bytes_in_element, bool reverse_rows);
