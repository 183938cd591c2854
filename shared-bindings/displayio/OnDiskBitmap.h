// displayio.OnDiskBitmap: the Python type and the C operations.
#pragma once

#include "shared-module/displayio/OnDiskBitmap.h"

extern const ov_obj_type_t displayio_ondiskbitmap_type;

// file: an open byte-mode FAT file. Raises ValueError for files it does not decode, OSError EIO
// for read errors.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, fat_file_obj_t *file);
// The raw value at (x, y): a palette index, or an RGB888 colour for true-colour files; 0 outside.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
ov_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);
