// displayio.TileGrid: the Python type and the C operations.
#pragma once

#include "shared-module/displayio/TileGrid.h"

// Declares the Python grid type and the operations on its native structure. Construction comes
// first and sets the bitmap, shader, grid size and tile size; the other calls then read or change
// that one structure. Grid and tile sizes have getters but no setters, whereas position, flips,
// transpose, visibility, shader and bitmap can change later. The Python bindings validate objects
// and ranges before they call these functions.
extern const ov_obj_type_t displayio_tilegrid_type;

// The two bitmap_..._in_tiles counts must agree with the bitmap and tile sizes: a 64x32 bitmap
// with 16x16 tiles needs 4 and 2. The width and height arguments count grid cells, not pixels.
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, ov_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             ov_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile);
bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden);
int16_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x);
int16_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y);
uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self);
ov_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self);
// The Python setter passes a Palette or ColorConverter object; a C caller should supply the same
// kinds.
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, ov_obj_t pixel_shader);
ov_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self);
// The Python setter checks beforehand that the new bitmap has the same pixel size as the old one,
// which keeps the tile counts from construction correct.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, ov_obj_t bitmap);
bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x);
bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y);
bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self);
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy);
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// Here x and y are a cell's column and row, which the Python binding has already checked against
// the grid size.
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// ValueError "Tile index out of bounds" for an index the bitmap does not have.
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index);
