// The console on a display: a terminal over two static tile grids (the scroll area and the
// one-row status bar beside the logo) in the static root group `tarnwick_splash`.
//
// Guarantees:
// - Everything lives in statics and on the port heap (the tile array, an on-disk font), so the
//   console outlives every program run; nothing here is on the collected heap.
// - `tilegrid_tiles` non-null means started. Starting again without a stop keeps the layout.
// - The tile array's cells have the grids' own element size (1 byte below 256 tiles in the glyph
//   bitmap, else 2), so both grids index it consistently.
// - Any failure (missing or malformed font, no memory) falls back to the built-in font or to no
//   console on the display, silently.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/terminalio/Terminal.h"

// The built-in font's bitmap: 95 glyphs of 6 x 12 side by side, 1 bit per pixel, and the 12 x 12
// logo (both generated from supervisor/shared/display_font.txt).
#define SUPERVISOR_TERMINAL_FONT_WIDTH 6
#define SUPERVISOR_TERMINAL_FONT_HEIGHT 12
#define SUPERVISOR_TERMINAL_FONT_STRIDE 18
#define SUPERVISOR_TASSEL_SIZE 12
#define SUPERVISOR_TASSEL_STRIDE 1
extern const uint32_t supervisor_terminal_font_data[];
extern const uint32_t supervisor_tassel_data[];

extern const displayio_bitmap_t supervisor_terminal_font_bitmap;
extern const fontio_builtinfont_t supervisor_terminal_font;
extern displayio_group_t tarnwick_splash;
extern displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid;
extern displayio_tilegrid_t supervisor_terminal_status_bar_text_grid;
extern displayio_tilegrid_t supervisor_tassel_sprite;
extern terminalio_terminal_obj_t supervisor_terminal;

// supervisor_start_terminal and supervisor_stop_terminal: supervisor/shared/subsystem_hooks.h.
bool supervisor_terminal_started(void);
// The scale the last start chose (tests and the status line).
uint16_t supervisor_terminal_scale(void);
