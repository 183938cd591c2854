// terminalio.Terminal: a text console over a tile grid, one tile per character, with an optional
// one-row status bar that receives the text of terminal title sequences (OSC 0).
//
// Guarantees:
// - The scroll area is a ring of rows: the grid's top_left_y is the row shown at the top, so
//   scrolling moves that offset and clears one row; no other tile changes.
// - Text may arrive in any pieces: an escape sequence or a UTF-8 character cut by the end of one
//   write is kept (at most `TERMINALIO_PENDING_MAX` bytes) and finished by the next; decoding never
//   reads past the given length.
// - With an on-disk font every tile holds one reference on its glyph's cache slot; a tile's
//   reference is released when it is overwritten.
// - A stopped terminal (no scroll area) accepts and ignores every write.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"

#define TERMINALIO_PENDING_MAX 16

typedef struct {
    ov_obj_base_t base;
    ov_obj_t font;
    uint16_t cursor_x;
    uint16_t cursor_y;
    displayio_tilegrid_t *scroll_area;
    displayio_tilegrid_t *status_bar;
    uint16_t status_x;
    uint16_t status_y;
    uint16_t first_row;
    uint16_t vt_scroll_top;
    uint16_t vt_scroll_end;
    uint16_t osc_command;
    bool in_osc_command;
    uint8_t pending_len;
    uint8_t pending[TERMINALIO_PENDING_MAX];
} terminalio_terminal_obj_t;

// The glyph index of codepoint in font (loading it into an on-disk font's cache), or 0xFFFF.
uint16_t terminalio_terminal_get_glyph_index(ov_obj_t font, uint32_t codepoint, bool *is_full_width);
void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self);
