// The console on a display: layout for a display size, the font choice and the static records.
#include "supervisor/shared/display.h"

#include <string.h>

#include "py/obj.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/subsystem_hooks.h"

#define DEFAULT_FONT_PATH "/fonts/terminal.lvfontbin"
#define CUSTOM_FONT_PATH_SIZE 128
// Group scales pass into an 8-bit signed step of the display transform.
#define MAX_SCALE 127

// The 95 glyphs lie side by side, 95 * 6 = 570 pixels across. At one bit per pixel a row needs 570
// bits, which fit the stride of 18 words (576 bits).
const displayio_bitmap_t supervisor_terminal_font_bitmap = {
    {&displayio_bitmap_type},
    uint16_t(SUPERVISOR_TERMINAL_FONT_WIDTH * 95),
    SUPERVISOR_TERMINAL_FONT_HEIGHT,
    const_cast<uint32_t *>(supervisor_terminal_font_data),
    SUPERVISOR_TERMINAL_FONT_STRIDE,
    1,
    3,
    7,
    {0, 0, 0, 0, nullptr},
    1,
    true,
    false,
};

const fontio_builtinfont_t supervisor_terminal_font = {
    {&fontio_builtinfont_type},
    &supervisor_terminal_font_bitmap,
    SUPERVISOR_TERMINAL_FONT_WIDTH,
    SUPERVISOR_TERMINAL_FONT_HEIGHT,
    nullptr,
    0,
};

static const displayio_bitmap_t supervisor_tassel_bitmap = {
    {&displayio_bitmap_type},
    SUPERVISOR_TASSEL_SIZE,
    SUPERVISOR_TASSEL_SIZE,
    const_cast<uint32_t *>(supervisor_tassel_data),
    SUPERVISOR_TASSEL_STRIDE,
    1,
    3,
    7,
    {0, 0, 0, 0, nullptr},
    1,
    true,
    false,
};

// Text: a grey ramp over the glyph bitmap's values (2 for the built-in font, up to 32 for an
// on-disk font's 2^bpp levels). Logo: transparent paper, amber ink.
#define TEXT_LEVELS_MAX 32
static _displayio_color_t text_colors[TEXT_LEVELS_MAX];
static displayio_palette_t text_palette = {{&displayio_palette_type}, text_colors, 2, true, false};
static _displayio_color_t logo_colors[2];
static displayio_palette_t logo_palette = {{&displayio_palette_type}, logo_colors, 2, true, false};

// These records start zeroed. place_grid sets their type on first use, and place_logo takes a null
// type to mean that the logo was not laid out yet.
displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid;
displayio_tilegrid_t supervisor_terminal_status_bar_text_grid;
displayio_tilegrid_t supervisor_tassel_sprite;
terminalio_terminal_obj_t supervisor_terminal;

static ov_obj_t splash_children[3] = {
    OV_OBJ_FROM_PTR(&supervisor_terminal_scroll_area_text_grid),
    OV_OBJ_FROM_PTR(&supervisor_tassel_sprite),
    OV_OBJ_FROM_PTR(&supervisor_terminal_status_bar_text_grid),
};
// The list's items are the static array above, with both its length and its capacity at 3. Adding
// a child means changing the array and both numbers.
static ov_obj_list_t splash_children_list = {{&ov_type_list}, 3, 3, splash_children};

displayio_group_t tarnwick_splash = {
    {&displayio_group_type},
    OV_OBJ_FROM_PTR(&splash_children_list),
    null_transform,
    {0, 0, 0, 0, nullptr},
    0,
    0,
    1,
    false,
    false,
    false,
    false,
    true,
};

// One block serves both grids: its first row holds the status bar's cells, the rows after it the
// scroll area's.
static void *tilegrid_tiles;
// The on-disk font in use, null with the built-in one. It stays loaded after
// supervisor_stop_terminal; the next start frees it before choosing again.
static lvfontio_ondiskfont_t *lvfont;
// Static because font_path returns a pointer to it, which the caller still uses after font_path
// has ended.
static char custom_font_path[CUSTOM_FONT_PATH_SIZE];
static uint16_t terminal_scale = 1;

bool supervisor_terminal_started(void) { return tilegrid_tiles != nullptr; }
uint16_t supervisor_terminal_scale(void) { return terminal_scale; }

// ---- the font ----

static bool drive_has(const char *path) {
    // Null while the drive is not mounted, which counts as the file being absent. A directory of
    // that name does not count either.
    fs_user_mount_t *vfs = filesystem_fenlock();
    FILINFO info;
    return vfs != nullptr && f_stat(&vfs->fatfs, path, &info) == FR_OK && !(info.fattrib & AM_DIR);
}

// The on-disk font file to use, or null for the built-in font.
static const char *font_path(void) {
    if (!filesystem_present()) {
        return nullptr;
    }
    const char *path = DEFAULT_FONT_PATH;
    if (settings_get_str("FENLOCK_TERMINAL_FONT", custom_font_path, sizeof(custom_font_path)) == SETTINGS_OK) {
        path = custom_font_path;
    }
    // A configured path that names no file is not an error: the default path gets its turn below.
    if (drive_has(path)) {
        return path;
    }
    return drive_has(DEFAULT_FONT_PATH) ? DEFAULT_FONT_PATH : nullptr;
}

// Glyph width and height of the font file, read by a one-slot probe; false when it is unusable.
static bool probe_font(const char *path, uint16_t *width, uint16_t *height) {
    lvfontio_ondiskfont_t probe;
    memset(&probe, 0, sizeof(probe));
    probe.base.type = &lvfontio_ondiskfont_type;
    if (!common_hal_lvfontio_ondiskfont_construct(&probe, path, 1, false)) {
        return false;
    }
    // The sizes are taken while the probe is still open; the probe is closed again before they are
    // judged.
    common_hal_lvfontio_ondiskfont_get_dimensions(&probe, width, height);
    common_hal_lvfontio_ondiskfont_deinit(&probe);
    // supervisor_start_terminal divides by both sizes, so a zero makes the font unusable.
    return *width > 0 && *height > 0;
}

// Closes the font before releasing the record that describes it. Clearing the pointer makes a
// second call harmless.
static void free_lvfont(void) {
    if (lvfont != nullptr) {
        common_hal_lvfontio_ondiskfont_deinit(lvfont);
        port_free(lvfont);
        lvfont = nullptr;
    }
}

// Opens the font in a port-heap record that the caller then owns. Returns null when memory runs
// out or the file cannot be opened as a font; the record is freed in the second case.
static lvfontio_ondiskfont_t *load_lvfont(const char *path, uint32_t slots) {
    lvfontio_ondiskfont_t *font = (lvfontio_ondiskfont_t *)port_malloc(sizeof(lvfontio_ondiskfont_t), false);
    if (font == nullptr) {
        return nullptr;
    }
    memset(font, 0, sizeof(*font));
    font->base.type = &lvfontio_ondiskfont_type;
    // The slot count is passed as 16 bits, so a larger request is capped: 70000 becomes 65535
    // instead of wrapping to 4464.
    if (!common_hal_lvfontio_ondiskfont_construct(font, path, uint16_t(slots > 0xFFFF ? 0xFFFF : slots), false)) {
        port_free(font);
        return nullptr;
    }
    return font;
}

// ---- the grids ----

typedef struct {
    ov_obj_t bitmap;
    uint16_t tiles_per_row;  // glyphs across the glyph bitmap
    uint16_t glyph_width;
    uint16_t glyph_height;
} glyphs_t;

// Lays out a grid of width x height cells; x and y are in pixels before the group's scale is
// applied. The tile array stays owned by the caller and must hold width * height cells of the size
// the grid reads.
static void place_grid(displayio_tilegrid_t *grid, const glyphs_t *g, ov_obj_t shader, uint16_t width, uint16_t height,
                       int32_t x, int32_t y, void *tiles) {
    grid->base.type = &displayio_tilegrid_type;
    grid->bitmap = g->bitmap;
    grid->pixel_shader = shader;
    grid->bitmap_width_in_tiles = g->tiles_per_row;
    grid->tiles_in_bitmap = g->tiles_per_row;
    grid->width_in_tiles = width;
    grid->height_in_tiles = height;
    grid->tile_width = g->glyph_width;
    grid->tile_height = g->glyph_height;
    grid->pixel_width = uint16_t(width * g->glyph_width);
    grid->pixel_height = uint16_t(height * g->glyph_height);
    grid->x = int16_t(x);
    grid->y = int16_t(y);
    grid->top_left_x = 0;
    grid->top_left_y = 0;
    grid->tiles = tiles;
    grid->inline_tiles = false;
    grid->full_change = true;
    grid->moved = true;
    // A grid that already has a transform must have it worked out again from the new size and
    // position.
    if (grid->absolute_transform != nullptr) {
        displayio_tilegrid_update_transform(grid, grid->absolute_transform);
    }
}

static void place_logo(void) {
    displayio_tilegrid_t *logo = &supervisor_tassel_sprite;
    // Done on the first start only. The logo's size and place do not depend on the display or the
    // font, and its scale comes from the root group.
    if (logo->base.type == nullptr) {
        common_hal_displayio_palette_set_color(&logo_palette, 1, 0xF0B020);
        common_hal_displayio_palette_make_transparent(&logo_palette, 0);
        glyphs_t g = {OV_OBJ_FROM_PTR(&supervisor_tassel_bitmap), 1, SUPERVISOR_TASSEL_SIZE, SUPERVISOR_TASSEL_SIZE};
        place_grid(logo, &g, OV_OBJ_FROM_PTR(&logo_palette), 1, 1, 0, 0, nullptr);
        logo->inline_tiles = true;  // the one tile 0 lives in the tiles word itself
    }
}

// Spreads the palette evenly from black to white: 2 levels give 0 and 255, 4 levels give 0, 85,
// 170 and 255. The count is capped at the size of text_colors, and a single level becomes white,
// which avoids a division by zero.
static void set_text_levels(uint32_t levels) {
    if (levels > TEXT_LEVELS_MAX) {
        levels = TEXT_LEVELS_MAX;
    }
    text_palette.color_count = levels;
    for (uint32_t i = 0; i < levels; i++) {
        uint32_t grey = levels > 1 ? i * 255 / (levels - 1) : 255;
        common_hal_displayio_palette_set_color(&text_palette, i, grey << 16 | grey << 8 | grey);
    }
}

static void set_splash_scale(uint16_t scale) {
    // The root group is read-only to programs; the supervisor lays it out.
    tarnwick_splash.readonly = false;
    common_hal_displayio_group_set_scale(&tarnwick_splash, scale);
    tarnwick_splash.readonly = true;
}

// Doubles the scale when more than 120 glyphs would fit across: with 6-pixel glyphs 320 pixels
// hold 53 and stay at 1, while 800 hold 133 and get 2. A setting of 1 or more replaces this
// choice; zero and negative settings are ignored.
static uint16_t choose_scale(uint32_t width_px, uint16_t glyph_width) {
    ov_int_t scale = width_px / glyph_width <= 120 ? 1 : 2;
    ov_int_t setting;
    if (settings_get_int("FENLOCK_TERMINAL_SCALE", &setting) == SETTINGS_OK && setting >= 1) {
        scale = setting > MAX_SCALE ? MAX_SCALE : setting;
    }
    return uint16_t(scale);
}

// Limits a size to 1..32767, so that it is never zero and positions derived from it fit the grids'
// 16-bit signed coordinates.
static uint32_t clamp_px(ov_int_t v) { return v < 1 ? 1 : v > 0x7FFF ? 0x7FFF : uint32_t(v); }

// Settles the font first, because the scale depends on the glyph width and the grid sizes depend
// on both. Only then is the tile array allocated and are the grids and the terminal pointed at it.
// With 320 x 240 pixels and the built-in font this gives scale 1, 53 columns and 20 rows, or 1060
// cells.
void supervisor_start_terminal(ov_int_t width_in, ov_int_t height_in) {
    if (tilegrid_tiles != nullptr) {
        return;
    }
    uint32_t width_px = clamp_px(width_in), height_px = clamp_px(height_in);
    const char *path = font_path();
    uint16_t glyph_width = 0, glyph_height = 0;
    if (path != nullptr && !probe_font(path, &glyph_width, &glyph_height)) {
        path = nullptr;
    }
    if (path == nullptr) {
        glyph_width = SUPERVISOR_TERMINAL_FONT_WIDTH;
        glyph_height = SUPERVISOR_TERMINAL_FONT_HEIGHT;
    }
    uint16_t scale = choose_scale(width_px, glyph_width);
    terminal_scale = scale;
    set_splash_scale(scale);
    // The width in the group's own pixels; the grid positions below use this unit because the
    // group multiplies them by the scale.
    int32_t w = int32_t(width_px / scale);

    // The logo and a gap of one pixel come off first: 320 - 12 - 1 = 307, which holds 51 glyphs of
    // 6.
    int32_t status_width = (w - SUPERVISOR_TASSEL_SIZE - 1) / glyph_width;
    uint32_t scroll_width = width_px / (uint32_t(glyph_width) * scale);
    if (scroll_width < 1) {
        scroll_width = 1;
    }
    if (scroll_width > 0xFFFF / 2) {
        scroll_width = 0xFFFF / 2;
    }
    // The status bar shares the array's first row, so it is never wider than the scroll area.
    if (status_width < 1) {
        status_width = 1;
    }
    if (uint32_t(status_width) > scroll_width) {
        status_width = int32_t(scroll_width);
    }
    uint32_t rows = height_px / (uint32_t(glyph_height) * scale);
    // The layout needs a row for the status bar and at least one for the scroll area, even on a
    // display too low for both.
    if (rows < 2) {
        rows = 2;
    }
    uint32_t total = scroll_width * rows;

    free_lvfont();
    glyphs_t glyphs;
    ov_obj_t font_obj;
    // One glyph slot is requested per cell, so a screen full of different glyphs can be held, up
    // to the cap in load_lvfont.
    if (path != nullptr && (lvfont = load_lvfont(path, total)) != nullptr) {
        glyphs.bitmap = OV_OBJ_FROM_PTR(lvfont->bitmap);
        glyphs.tiles_per_row = uint16_t(lvfont->bitmap->width / glyph_width);
        font_obj = OV_OBJ_FROM_PTR(lvfont);
        set_text_levels(1u << lvfont->header.bits_per_pixel);
    } else {
        // Reached without a font file and also when a probed file fails to load, so the glyph size
        // is set again here.
        glyph_width = SUPERVISOR_TERMINAL_FONT_WIDTH;
        glyph_height = SUPERVISOR_TERMINAL_FONT_HEIGHT;
        glyphs.bitmap = OV_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
        glyphs.tiles_per_row = uint16_t(supervisor_terminal_font_bitmap.width / glyph_width);
        font_obj = OV_OBJ_FROM_PTR(&supervisor_terminal_font);
        set_text_levels(2);
    }
    glyphs.glyph_width = glyph_width;
    glyphs.glyph_height = glyph_height;

    // Cells are as wide as the grids read them: by the glyph bitmap's tile count.
    size_t cell = glyphs.tiles_per_row < 256 ? 1 : 2;
    uint8_t *tiles = (uint8_t *)port_malloc(total * cell, false);
    // tilegrid_tiles is still null here, so the terminal counts as not started and a later start
    // tries again.
    if (tiles == nullptr) {
        free_lvfont();
        return;
    }
    memset(tiles, 0, total * cell);
    tilegrid_tiles = tiles;

    place_logo();
    ov_obj_t shader = OV_OBJ_FROM_PTR(&text_palette);
    // Set against the right edge, and with its bottom level with the logo's. In the 320-pixel
    // example x is 320 - 51 * 6 = 14 and y is 0; a glyph 16 pixels high would give y = -4.
    place_grid(&supervisor_terminal_status_bar_text_grid, &glyphs, shader, uint16_t(status_width), 1,
               w - status_width * glyph_width, SUPERVISOR_TASSEL_SIZE - int32_t(glyph_height), tiles);
    // Set against the bottom edge, so that spare pixels fall above the text: 240 - 19 * 12 = 12.
    // The grid's cells start one full scroll-area row into the array, even though the status bar
    // may use fewer cells of that row.
    int32_t scroll_y = int32_t(height_px / scale) - int32_t(rows - 1) * glyph_height;
    place_grid(&supervisor_terminal_scroll_area_text_grid, &glyphs, shader, uint16_t(scroll_width), uint16_t(rows - 1),
               w - int32_t(scroll_width) * glyph_width, scroll_y, tiles + scroll_width * cell);
    supervisor_terminal.base.type = &terminalio_terminal_type;
    common_hal_terminalio_terminal_construct(&supervisor_terminal, &supervisor_terminal_scroll_area_text_grid, font_obj,
                                             &supervisor_terminal_status_bar_text_grid);
}

// Frees the tile array and clears each pointer to it, in the grids and through the terminal, since
// these static records stay in the root group. Calling it when not started does nothing.
void supervisor_stop_terminal(void) {
    if (tilegrid_tiles == nullptr) {
        return;
    }
    port_free(tilegrid_tiles);
    tilegrid_tiles = nullptr;
    supervisor_terminal_scroll_area_text_grid.tiles = nullptr;
    supervisor_terminal_status_bar_text_grid.tiles = nullptr;
    supervisor_terminal.scroll_area = nullptr;
    supervisor_terminal.status_bar = nullptr;
}

// The status line's request to blank the display's title row. Weak so that tests of the status
// line can count the calls.
__attribute__((weak)) void terminalio_terminal_clear_status_bar(void) {
    // Calls the overload that takes a terminal, not itself. Before a start or after a stop there
    // are no grids to clear, so the request is dropped.
    if (supervisor_terminal_started()) {
        terminalio_terminal_clear_status_bar(&supervisor_terminal);
    }
}
