// TileGrid: tile storage, placement, change tracking and the fill of display areas.
#include "shared-bindings/displayio/TileGrid.h"

#include "py/misc.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"

// Draws a grid of tiles cut from one bitmap and works out which display rectangles need redrawing.
// Setters record changes as flags: moved for a new position or extent, partial_change for a dirty
// rectangle, full_change for the whole grid. A refresh first collects areas, then fills them, and
// finally clears the flags. current_area is the grid's present display rectangle and previous_area
// the one kept from earlier refreshes, empty when x1 equals x2. dirty_area is in grid pixels while
// changes gather and in display pixels once collected, so a collection has to be followed by the
// finish step before new changes are added.
static void update_current_x(displayio_tilegrid_t *self);
static void update_current_y(displayio_tilegrid_t *self);

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, ov_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             ov_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile) {
    uint32_t total_tiles = uint32_t(width) * height;
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    self->tiles_in_bitmap = uint16_t(bitmap_width_in_tiles * bitmap_height_in_tiles);
    self->inline_tiles = false;
    // Tile numbers below 256 fit in one byte per cell; larger sets need two. The choice rests on
    // tiles_in_bitmap, and read_cell and set_tile repeat the same test, so that count must not
    // change after the cells are laid out.
    if (self->tiles_in_bitmap < 256) {
        if (total_tiles > 4) {
            self->tiles = m_malloc(total_tiles);
        } else {
            // Up to four byte cells, or two 16-bit ones below, are kept in the storage of the
            // tiles pointer itself, which saves an allocation.
            self->inline_tiles = true;
        }
        uint8_t *cells = self->inline_tiles ? (uint8_t *)&self->tiles : (uint8_t *)self->tiles;
        for (uint32_t i = 0; i < total_tiles; i++) {
            cells[i] = uint8_t(default_tile);
        }
    } else {
        if (total_tiles > 2) {
            self->tiles = m_malloc(m_checked_mul(total_tiles, sizeof(uint16_t)));
        } else {
            self->inline_tiles = true;
        }
        uint16_t *cells = self->inline_tiles ? (uint16_t *)&self->tiles : (uint16_t *)self->tiles;
        for (uint32_t i = 0; i < total_tiles; i++) {
            cells[i] = default_tile;
        }
    }
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->x = int16_t(x);
    self->y = int16_t(y);
    self->pixel_width = uint16_t(width * tile_width);
    self->pixel_height = uint16_t(height * tile_height);
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->top_left_x = 0;
    self->top_left_y = 0;
    self->absolute_transform = nullptr;
    // An empty previous area marks a grid that has not been drawn, so its first refresh covers all
    // of current_area.
    self->previous_area.x1 = self->previous_area.x2 = -1;
    self->previous_area.y1 = self->previous_area.y2 = -1;
    self->partial_change = self->full_change = self->moved = false;
    self->in_group = self->flip_x = self->flip_y = self->transpose_xy = false;
    self->hidden = self->hidden_by_parent = self->rendered_hidden = false;
}

// The inline flag has to be tested first: inline cells that are all tile 0 would look like a null
// pointer.
static bool has_tiles(displayio_tilegrid_t *self) { return self->inline_tiles || self->tiles != nullptr; }
static uint8_t *byte_cells(displayio_tilegrid_t *self) {
    return self->inline_tiles ? (uint8_t *)&self->tiles : (uint8_t *)self->tiles;
}
static uint16_t *wide_cells(displayio_tilegrid_t *self) {
    return self->inline_tiles ? (uint16_t *)&self->tiles : (uint16_t *)self->tiles;
}
static uint16_t read_cell(displayio_tilegrid_t *self, uint32_t index) {
    return self->tiles_in_bitmap < 256 ? byte_cells(self)[index] : wide_cells(self)[index];
}

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self) { return self->hidden; }

void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    // Cleared on both changes; it becomes true again when a refresh collects areas while the grid
    // is hidden.
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

// Kept apart from the grid's own hidden flag, so showing the parent again does not reveal a grid
// that was hidden itself. Either flag is enough to suppress drawing.
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self) { return self->rendered_hidden; }

bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area) {
    // No area is reported for a grid with nothing recorded on the display, and the caller's area
    // is then left untouched.
    if (self->previous_area.x1 == self->previous_area.x2) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}

// One axis of the display span of a layer extent: origin + a * step .. origin + b * step, ordered.
static void span(int32_t origin, int32_t step, int32_t a, int32_t b, int16_t *lo, int16_t *hi) {
    // A mirrored axis has a negative step, which reverses the ends. With origin 320, step -1 and a
    // layer extent of 10 to 42, the ends are 310 and 278, stored as 278 and 310.
    int32_t p = origin + a * step, q = origin + b * step;
    *lo = int16_t(p < q ? p : q);
    *hi = int16_t(p < q ? q : p);
}

// A grid outside any group has no transform; the shared null transform lets the area code run
// without a null check at each use.
static const displayio_buffer_transform_t *transform_of(displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

static void update_current_x(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    // The grid's own transposition swaps its sides, so its height then runs along the layer's x
    // axis.
    uint16_t extent = self->transpose_xy ? self->pixel_height : self->pixel_width;
    // If the parent transform is transposed, layer x runs along display y and the result goes to
    // the y fields. The step carries the scale: x = 10, width 16 and dx = 2 from origin 0 span 20
    // to 52.
    if (t->transpose_xy) {
        span(t->y, t->dy, self->x, self->x + extent, &self->current_area.y1, &self->current_area.y2);
    } else {
        span(t->x, t->dx, self->x, self->x + extent, &self->current_area.x1, &self->current_area.x2);
    }
}

static void update_current_y(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    uint16_t extent = self->transpose_xy ? self->pixel_width : self->pixel_height;
    if (t->transpose_xy) {
        span(t->x, t->dx, self->y, self->y + extent, &self->current_area.x1, &self->current_area.x2);
    } else {
        span(t->y, t->dy, self->y, self->y + extent, &self->current_area.y1, &self->current_area.y2);
    }
}

// A null transform means the grid leaves its group: its areas keep their last values. The pointer
// is stored rather than the contents, so the transform must outlive the membership, and this must
// be called again whenever its contents change, or current_area goes stale.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform) {
    self->in_group = transform != nullptr;
    self->absolute_transform = transform;
    if (transform != nullptr) {
        self->moved = true;
        update_current_x(self);
        update_current_y(self);
    }
}

int16_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self) { return self->x; }
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    self->moved = true;
    self->x = x;
    // Without a transform there is no display position to compute; placement in a group computes
    // both axes later from the stored x and y.
    if (self->absolute_transform != nullptr) {
        update_current_x(self);
    }
}

int16_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self) { return self->y; }
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->moved = true;
    self->y = y;
    if (self->absolute_transform != nullptr) {
        update_current_y(self);
    }
}

uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self) { return self->width_in_tiles; }
uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self) { return self->height_in_tiles; }
uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self) { return self->tile_width; }
uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self) { return self->tile_height; }

ov_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self) { return self->pixel_shader; }
// The whole grid is redrawn, as a different shader may colour each pixel differently.
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, ov_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    self->full_change = true;
}

ov_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self) { return self->bitmap; }
// Only the bitmap object is replaced. Tile size, tile counts and cells stay as constructed, so the
// new bitmap is cut up by the same layout.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, ov_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self) { return self->flip_x; }
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x == flip_x) {
        return;
    }
    self->flip_x = flip_x;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self) { return self->flip_y; }
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y == flip_y) {
        return;
    }
    self->flip_y = flip_y;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self) { return self->transpose_xy; }
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same rectangle after transposing, so redrawing its contents is
    // enough. Otherwise the rectangle changes shape, both axes are recomputed and the old place
    // has to be refreshed as well.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    uint16_t left = uint16_t(self->x), top = uint16_t(self->y);
    uint16_t right = uint16_t(left + self->width_in_tiles * self->tile_width);
    uint16_t bottom = uint16_t(top + self->height_in_tiles * self->tile_height);
    return x >= left && x < right && y >= top && y < bottom;
}

// Scrolls the grid by choosing which cell appears in the top left corner; the cells themselves do
// not move, and fill_area wraps around at the edges.
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

// x and y are cell coordinates in storage, not shifted by the top left offset. They are not
// checked here, so the caller must keep them inside the grid.
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    if (!has_tiles(self)) {
        return 0;
    }
    return read_cell(self, uint32_t(y) * self->width_in_tiles + x);
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index) {
    // Checked before any write; it also guarantees that the index fits in a byte cell when there
    // are fewer than 256 tiles.
    if (tile_index >= self->tiles_in_bitmap) {
        ov_raise_ValueError(OV_MSG("Tile index out of bounds"));
    }
    if (!has_tiles(self)) {
        return;
    }
    uint32_t index = uint32_t(y) * self->width_in_tiles + x;
    if (self->tiles_in_bitmap < 256) {
        byte_cells(self)[index] = uint8_t(tile_index);
    } else {
        wide_cells(self)[index] = tile_index;
    }
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // Turns a stored cell into the place where it appears after scrolling, the inverse of the wrap
    // in fill_area. With 5 columns and top_left_x = 3, cell 1 gives (1 - 3) % 5 = -2, corrected to
    // column 3, and drawing column 3 reads (3 + 3) % 5 = 1.
    int32_t column = (int32_t(x) - self->top_left_x) % self->width_in_tiles;
    if (column < 0) {
        column += self->width_in_tiles;
    }
    int32_t row = (int32_t(y) - self->top_left_y) % self->height_in_tiles;
    if (row < 0) {
        row += self->height_in_tiles;
    }
    displayio_area_t cell = {int16_t(column * self->tile_width), int16_t(row * self->tile_height),
                             int16_t((column + 1) * self->tile_width), int16_t((row + 1) * self->tile_height), nullptr};
    // dirty_area holds a meaningful rectangle only while partial_change is set, so the first
    // change replaces it and later ones widen it.
    if (self->partial_change) {
        displayio_area_union(&self->dirty_area, &cell, &self->dirty_area);
    } else {
        displayio_area_copy(&cell, &self->dirty_area);
    }
    self->partial_change = true;
}

// The native Bitmap, Palette or ColorConverter of an object, or null.
static displayio_ondiskbitmap_t *as_ondiskbitmap(ov_obj_t o) {
    // The cast also finds the native object inside an instance of a subclass, so such instances
    // work as a bitmap or shader.
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_ondiskbitmap_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_ondiskbitmap_t *)OV_OBJ_TO_PTR(n);
}
static displayio_bitmap_t *as_bitmap(ov_obj_t o) {
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_bitmap_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_bitmap_t *)OV_OBJ_TO_PTR(n);
}
static displayio_palette_t *as_palette(ov_obj_t o) {
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_palette_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_palette_t *)OV_OBJ_TO_PTR(n);
}
static displayio_colorconverter_t *as_colorconverter(ov_obj_t o) {
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_colorconverter_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_colorconverter_t *)OV_OBJ_TO_PTR(n);
}

// Puts this grid's areas in front of the list at tail and returns the new head, or tail itself if
// nothing changed. The nodes are fields of the grid, so the list is valid only as long as the grid
// lives and its areas are left alone.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    bool first_draw = self->previous_area.x1 == self->previous_area.x2;
    if (self->hidden || self->hidden_by_parent) {
        self->rendered_hidden = true;
        if (first_draw) {
            return tail;
        }
        // What the grid covered before must be redrawn to show the layers beneath it.
        self->previous_area.next = tail;
        return &self->previous_area;
    }
    if (self->moved && !first_draw) {
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        // One rectangle serves for short moves, two for long ones. At scale 1, a 16 by 16 grid
        // moved by 4 has a union of 20 * 16 = 320, below the limit of 512; moved by 100 the union
        // is 116 * 16 = 1856, so the old and new places are listed separately. Either way all of
        // current_area is covered, including pending tile changes.
        if (displayio_area_size(&self->dirty_area) > 2u * self->pixel_width * self->pixel_height) {
            self->previous_area.next = tail;
            self->current_area.next = &self->previous_area;
            return &self->current_area;
        }
        self->dirty_area.next = tail;
        return &self->dirty_area;
    }
    displayio_bitmap_t *bitmap = as_bitmap(self->bitmap);
    // The returned list serves only as a yes or no answer. The bitmap's rectangle is in bitmap
    // pixels and cannot join a list of display areas.
    if (bitmap != nullptr && displayio_bitmap_get_refresh_areas(bitmap, tail) != tail) {
        // The bitmap's own dirty rectangle is a grid rectangle only when the grid shows the whole
        // bitmap once; several cells may show the same tile, so then everything is redrawn.
        if (self->tiles_in_bitmap == 1 && self->width_in_tiles == 1 && self->height_in_tiles == 1) {
            // A tile change may be pending in dirty_area already, so the bitmap's rectangle is
            // merged with it rather than replacing it.
            if (self->partial_change) {
                displayio_area_union(&self->dirty_area, &bitmap->dirty_area, &self->dirty_area);
            } else {
                displayio_area_copy(&bitmap->dirty_area, &self->dirty_area);
            }
            self->partial_change = true;
        } else {
            self->full_change = true;
        }
    }
    displayio_palette_t *palette = as_palette(self->pixel_shader);
    displayio_colorconverter_t *converter = palette == nullptr ? as_colorconverter(self->pixel_shader) : nullptr;
    // A changed colour can affect pixels anywhere in the grid, so a shader change leads to a full
    // redraw.
    if ((palette != nullptr && displayio_palette_needs_refresh(palette)) ||
        (converter != nullptr && displayio_colorconverter_needs_refresh(converter))) {
        self->full_change = true;
    }
    if (self->full_change || first_draw) {
        self->current_area.next = tail;
        return &self->current_area;
    }
    if (!self->partial_change) {
        return tail;
    }
    // Grid pixels to display pixels.
    int32_t x1 = self->dirty_area.x1, x2 = self->dirty_area.x2, y1 = self->dirty_area.y1, y2 = self->dirty_area.y2;
    // Mirroring reverses the ends: in a grid 32 wide, 4 to 8 becomes 28 to 24. The order is
    // restored by displayio_area_canon at the end.
    if (self->flip_x) {
        x1 = self->pixel_width - x1;
        x2 = self->pixel_width - x2;
    }
    if (self->flip_y) {
        y1 = self->pixel_height - y1;
        y2 = self->pixel_height - y2;
    }
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t pos_x = self->x, pos_y = self->y;
    // pos_x is the offset along display x, which comes from the layer's y when the parent
    // transform is transposed.
    if (t->transpose_xy) {
        int32_t tmp = pos_x;
        pos_x = pos_y;
        pos_y = tmp;
    }
    // Two transpositions cancel, so grid axes trade places on the display only when exactly one of
    // the two is set.
    bool net = t->transpose_xy != self->transpose_xy;
    // Offset and extent are both multiplied by the signed step. With t->x = 0, dx = 2, pos_x = 10
    // and x from 24 to 28, the display span is 68 to 76.
    int32_t dx1 = t->x + (pos_x + (net ? y1 : x1)) * t->dx;
    int32_t dy1 = t->y + (pos_y + (net ? x1 : y1)) * t->dy;
    int32_t dx2 = t->x + (pos_x + (net ? y2 : x2)) * t->dx;
    int32_t dy2 = t->y + (pos_y + (net ? x2 : y2)) * t->dy;
    // From here dirty_area is in display pixels although partial_change is still set. Collecting
    // again before finish_refresh would convert it a second time.
    self->dirty_area.x1 = int16_t(dx1);
    self->dirty_area.y1 = int16_t(dy1);
    self->dirty_area.x2 = int16_t(dx2);
    self->dirty_area.y2 = int16_t(dy2);
    displayio_area_canon(&self->dirty_area);
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

// Run this after the areas have been drawn, since it drops the record of what changed. A bitmap or
// palette may be shared by several grids: each of them must have collected its areas before the
// first one clears the shared state here.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    bool first_draw = self->previous_area.x1 == self->previous_area.x2;
    if (first_draw) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    } else if (self->hidden || self->hidden_by_parent) {
        // Makes the previous area empty, so a grid shown again is treated as a first draw and its
        // old place is not refreshed twice.
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    displayio_palette_t *palette = as_palette(self->pixel_shader);
    if (palette != nullptr) {
        displayio_palette_finish_refresh(palette);
    } else if (displayio_colorconverter_t *converter = as_colorconverter(self->pixel_shader)) {
        displayio_colorconverter_finish_refresh(converter);
    }
    if (displayio_bitmap_t *bitmap = as_bitmap(self->bitmap)) {
        displayio_bitmap_finish_refresh(bitmap);
    }
}

// Fills the pixels of area that are still free in mask and returns true only if none of them is
// left for layers beneath. A set mask bit means that a pixel is taken, so whatever is filled first
// stays on top. Needs an up to date current_area.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if (!has_tiles(self) || self->hidden || self->hidden_by_parent) {
        return false;
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    // If the grid misses part of the area, other layers are needed there, whatever the pixels turn
    // out to be.
    bool full_coverage = displayio_area_equal(area, &overlap);
    const displayio_buffer_transform_t *t = transform_of(self);
    bool net = t->transpose_xy != self->transpose_xy;
    // Flips belong to grid axes, while the walk below is set up for display axes. Under net
    // transposition grid y runs along display x, so the two flips are exchanged.
    bool flip_x = net ? self->flip_y : self->flip_x;
    bool flip_y = net ? self->flip_x : self->flip_y;
    bool back_x = t->dx < 0, back_y = t->dy < 0;

    int32_t area_width = displayio_area_width(area);
    int32_t start = 0, x_stride = 1, y_stride = area_width;
    // A flip and a backward display axis cancel out. If just one applies, the walk starts at the
    // far edge and goes back: in an area 4 wide and 2 high, a mirrored x starts at 3 with step -1,
    // and mirroring y as well starts at 7 with row step -4.
    if (flip_x != back_x) {
        start += area_width - 1;
        x_stride = -1;
    }
    if (flip_y != back_y) {
        start += (displayio_area_height(area) - 1) * y_stride;
        y_stride = -y_stride;
    }
    displayio_area_t transformed;
    displayio_area_transform_within(flip_x != back_x, flip_y != back_y, net, &overlap, &self->current_area,
                                    &transformed);
    // The overlap mapped back into the grid's orientation, relative to its corner. These ranges
    // still count display-sized pixels; the scale is divided out inside the loops.
    int32_t start_x = transformed.x1 - self->current_area.x1, end_x = transformed.x2 - self->current_area.x1;
    int32_t start_y = transformed.y1 - self->current_area.y1, end_y = transformed.y2 - self->current_area.y1;
    // The distance from the edge where the walk starts to the overlap. For an area of 0 to 10 and
    // an overlap of 2 to 7 it is 2 going forward and 3 going backward, where 9 - 3 = 6 is the last
    // overlapping pixel.
    int32_t x_shift = flip_x == back_x ? overlap.x1 - area->x1 : area->x2 - overlap.x2;
    int32_t y_shift = flip_y == back_y ? overlap.y1 - area->y1 : area->y2 - overlap.y2;
    // With net transposition grid rows run along display columns: the strides exchange roles.
    int32_t row_stride = net ? x_stride : y_stride, row_shift = net ? x_shift : y_shift;
    int32_t pixel_stride = net ? y_stride : x_stride, pixel_shift = net ? y_shift : x_shift;

    displayio_bitmap_t *bitmap = as_bitmap(self->bitmap);
    displayio_ondiskbitmap_t *ondisk = bitmap == nullptr ? as_ondiskbitmap(self->bitmap) : nullptr;
    displayio_palette_t *palette = as_palette(self->pixel_shader);
    displayio_colorconverter_t *converter = palette == nullptr ? as_colorconverter(self->pixel_shader) : nullptr;
    // Guards the divisions below against a scale of 0.
    uint8_t scale = t->scale != 0 ? t->scale : 1;
    for (int32_t iy = start_y; iy < end_y; iy++) {
        int32_t row_start = start + (iy - start_y + row_shift) * row_stride;
        // Each bitmap pixel is repeated scale times: with scale 2, rows 4 and 5 both read local
        // row 2.
        uint16_t local_y = uint16_t(iy / scale);
        for (int32_t ix = start_x; ix < end_x; ix++) {
            int32_t offset = row_start + (ix - start_x + pixel_shift) * pixel_stride;
            // A pixel taken earlier is skipped before any lookup and does not lower the coverage,
            // as it is covered already.
            if (displayio_mask_get(mask, uint32_t(offset))) {
                continue;
            }
            uint16_t local_x = uint16_t(ix / scale);
            // Scrolling wraps around the grid. With tiles 16 wide, local_x = 20, top_left_x = 2
            // and 3 columns, the column is (1 + 2) % 3 = 0.
            uint32_t cell = (uint32_t(local_x / self->tile_width + self->top_left_x) % self->width_in_tiles) +
                            (uint32_t(local_y / self->tile_height + self->top_left_y) % self->height_in_tiles) *
                                self->width_in_tiles;
            uint16_t tile = read_cell(self, cell);
            displayio_input_pixel_t input;
            input.x = uint16_t(ix);
            input.y = uint16_t(iy);
            input.tile = uint8_t(tile);
            // Tiles are numbered row by row across the bitmap. With 4 tiles per row, 16 by 16
            // pixels each, tile 5 starts at (16, 16), and local_x = 20 adds 4, giving tile_x = 20.
            input.tile_x =
                uint16_t((tile % self->bitmap_width_in_tiles) * self->tile_width + local_x % self->tile_width);
            input.tile_y =
                uint16_t((tile / self->bitmap_width_in_tiles) * self->tile_height + local_y % self->tile_height);
            if (bitmap != nullptr) {
                input.pixel =
                    common_hal_displayio_bitmap_get_pixel(bitmap, int16_t(input.tile_x), int16_t(input.tile_y));
            } else if (ondisk != nullptr) {
                input.pixel =
                    common_hal_displayio_ondiskbitmap_get_pixel(ondisk, int16_t(input.tile_x), int16_t(input.tile_y));
            } else {
                // An object that is neither kind of bitmap supplies value 0 for each pixel, which
                // still goes through the shader.
                input.pixel = 0;
            }
            // Opaque is set in advance because the palette shader only ever clears it.
            displayio_output_pixel_t output = {0, true};
            if (palette != nullptr) {
                displayio_palette_get_color(palette, colorspace, &input, &output);
            } else if (converter != nullptr) {
                displayio_colorconverter_convert(converter, colorspace, &input, &output);
            } else {
                // Without a known shader the bitmap value is stored as the output colour
                // unchanged.
                output.pixel = input.pixel;
            }
            if (!output.opaque) {
                // The mask bit stays clear, so a layer filled later can show through, and the
                // caller learns that the area is not finished.
                full_coverage = false;
                continue;
            }
            displayio_mask_set(mask, uint32_t(offset));
            displayio_pixel_store(colorspace, buffer, uint16_t(area_width), uint32_t(offset), output.pixel);
        }
    }
    return full_coverage;
}
