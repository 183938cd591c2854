// Terminal: placing glyphs, control characters, escape sequences, scrolling and the status bar.
#include "shared-bindings/terminalio/Terminal.h"

#include <string.h>

#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"

// The object test comes first because the type field may be read only from a real object pointer,
// not from a small integer.
static bool is_ondisk(ov_obj_t font) {
    return ov_obj_is_obj(font) && ((ov_obj_base_t *)OV_OBJ_TO_PTR(font))->type == &lvfontio_ondiskfont_type;
}
static bool is_builtin(ov_obj_t font) {
    return ov_obj_is_obj(font) && ((ov_obj_base_t *)OV_OBJ_TO_PTR(font))->type == &fontio_builtinfont_type;
}

uint16_t terminalio_terminal_get_glyph_index(ov_obj_t font, uint32_t codepoint, bool *is_full_width) {
    *is_full_width = false;
    // For an on-disk font the lookup takes references in the glyph cache. The caller must either
    // put the slot into a cell, which then holds the reference, or give it back with
    // release_index. A negative slot means that no glyph could be supplied.
    if (is_ondisk(font)) {
        int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph((lvfontio_ondiskfont_t *)OV_OBJ_TO_PTR(font),
                                                                  codepoint, is_full_width);
        return slot < 0 ? FONTIO_NO_GLYPH : uint16_t(slot);
    }
    if (is_builtin(font)) {
        // Here is_full_width keeps the false set above, so built-in glyphs take one cell.
        return fontio_builtinfont_get_glyph_index((const fontio_builtinfont_t *)OV_OBJ_TO_PTR(font), codepoint);
    }
    return FONTIO_NO_GLYPH;
}

static void release_current_glyph(displayio_tilegrid_t *grid, ov_obj_t font, uint16_t x, uint16_t y) {
    // The slot to release is read from the cell itself, so this must run before the cell gets its
    // new tile. The range test keeps the read inside the grid.
    if (is_ondisk(font) && x < grid->width_in_tiles && y < grid->height_in_tiles) {
        common_hal_lvfontio_ondiskfont_release_glyph((lvfontio_ondiskfont_t *)OV_OBJ_TO_PTR(font),
                                                     common_hal_displayio_tilegrid_get_tile(grid, x, y));
    }
}

// Drops the references a glyph lookup took when the glyph cannot be placed after all.
static void release_index(ov_obj_t font, uint16_t index, bool full_width) {
    if (is_ondisk(font)) {
        lvfontio_ondiskfont_t *f = (lvfontio_ondiskfont_t *)OV_OBJ_TO_PTR(font);
        common_hal_lvfontio_ondiskfont_release_glyph(f, index);
        // A full-width glyph fills two neighbouring slots, index and index + 1, each with its own
        // reference.
        if (full_width) {
            common_hal_lvfontio_ondiskfont_release_glyph(f, uint32_t(index) + 1);
        }
    }
}

// ---- one character on a grid ----

// The cursor of the scroll area or of the status bar. The scroll area wraps at its end; the status
// bar is one line that stops at its end.
typedef struct {
    // The coordinates are pointers into the terminal object, so moving a cursor_t moves the
    // terminal's stored position.
    displayio_tilegrid_t *grid;
    uint16_t *x;
    uint16_t *y;
    bool wraps;
} cursor_t;

static cursor_t cursor_of(terminalio_terminal_obj_t *self, bool in_status_bar) {
    if (in_status_bar) {
        return cursor_t{self->status_bar, &self->status_x, &self->status_y, false};
    }
    return cursor_t{self->scroll_area, &self->cursor_x, &self->cursor_y, true};
}

// For the status bar this turns false once x reaches the width, and further characters are then
// dropped.
static bool cursor_inside(const cursor_t *c) {
    return *c->x < c->grid->width_in_tiles && *c->y < c->grid->height_in_tiles;
}

static void advance(const cursor_t *c) {
    (*c->x)++;
    // On a 20 by 5 scroll area, the step from (19, 4) wraps to (0, 0). A status bar 20 wide is
    // left with x at 20.
    if (!c->wraps || *c->x < c->grid->width_in_tiles) {
        return;
    }
    *c->x = uint16_t(*c->x % c->grid->width_in_tiles);
    *c->y = uint16_t((*c->y + 1) % c->grid->height_in_tiles);
}

static void put(const cursor_t *c, uint16_t index) {
    common_hal_displayio_tilegrid_set_tile(c->grid, *c->x, *c->y, index);
}

static void terminalio_terminal_set_tile(terminalio_terminal_obj_t *self, bool in_status_bar, uint32_t codepoint,
                                         bool release) {
    cursor_t c = cursor_of(self, in_status_bar);
    if (c.grid == nullptr || !cursor_inside(&c)) {
        return;
    }
    // The old glyph is released before the lookup, so its slot can be free for the new one.
    // Without release, the cells are taken to hold no references, as in the first fill.
    if (release) {
        release_current_glyph(c.grid, self->font, *c.x, *c.y);
    }
    bool full_width;
    uint16_t index = terminalio_terminal_get_glyph_index(self->font, codepoint, &full_width);
    // With no glyph, nothing is placed and the cursor stays where it is.
    if (index == FONTIO_NO_GLYPH) {
        return;
    }
    // Both halves must exist in the bitmap: with 100 tiles, a full-width glyph at 99 would need
    // tile 100 and is refused.
    uint32_t last = full_width ? uint32_t(index) + 1 : index;
    if (last >= c.grid->tiles_in_bitmap) {
        release_index(self->font, index, full_width);
        return;
    }
    // A full-width glyph is not split across rows: on 20 columns at x = 19, a space fills the last
    // cell and the pair starts at x = 0 of the next row.
    if (full_width && *c.x == c.grid->width_in_tiles - 1) {
        bool space_wide;
        uint16_t space = terminalio_terminal_get_glyph_index(self->font, ' ', &space_wide);
        if (space != FONTIO_NO_GLYPH && space < c.grid->tiles_in_bitmap) {
            put(&c, space);
        }
        advance(&c);
        // The status bar has no next row, so the glyph is given up and its references are
        // returned.
        if (!cursor_inside(&c)) {
            release_index(self->font, index, full_width);
            return;
        }
        // The cursor has moved to another cell, whose old glyph the release at the top did not
        // cover.
        release_current_glyph(c.grid, self->font, *c.x, *c.y);
    }
    put(&c, index);
    advance(&c);
    if (full_width) {
        if (!cursor_inside(&c)) {
            // Only the right half is returned, because the left half's reference now belongs to
            // the cell it was put in.
            release_index(self->font, uint16_t(index + 1), false);
            return;
        }
        release_current_glyph(c.grid, self->font, *c.x, *c.y);
        put(&c, uint16_t(index + 1));
        advance(&c);
    }
}

// Every cell a space, cursor back at (0, 0). One pass over the cells, so a font without a space
// glyph cannot keep the walk from ending.
static void terminalio_terminal_set_all_tiles(terminalio_terminal_obj_t *self, bool in_status_bar, bool release) {
    cursor_t c = cursor_of(self, in_status_bar);
    if (c.grid == nullptr) {
        return;
    }
    for (uint16_t y = 0; y < c.grid->height_in_tiles; y++) {
        for (uint16_t x = 0; x < c.grid->width_in_tiles; x++) {
            *c.x = x;
            *c.y = y;
            // The call advances the cursor, which is why both coordinates are set again for each
            // cell.
            terminalio_terminal_set_tile(self, in_status_bar, ' ', release);
        }
    }
    *c.x = 0;
    *c.y = 0;
}

void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self) {
    if (self->status_bar != nullptr) {
        terminalio_terminal_set_all_tiles(self, true, true);
    }
}

// ---- construction and state ----

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              ov_obj_t font, displayio_tilegrid_t *status_bar) {
    self->font = font;
    self->scroll_area = scroll_area;
    self->status_bar = status_bar;
    self->cursor_x = self->cursor_y = 0;
    self->status_x = self->status_y = 0;
    self->first_row = 0;
    self->vt_scroll_top = 0;
    // The last row of the scroll region is inclusive: 23 for a grid of 24 rows.
    self->vt_scroll_end = uint16_t(scroll_area->height_in_tiles - 1);
    self->osc_command = 0;
    self->in_osc_command = false;
    self->pending_len = 0;
    // The cells are new and hold no font references, so nothing is released in this first fill.
    terminalio_terminal_set_all_tiles(self, false, false);
    if (status_bar != nullptr) {
        terminalio_terminal_set_all_tiles(self, true, false);
    }
    // With row 1 at the top of the screen, row 0, where the cursor starts, is shown as the bottom
    // line. Output therefore begins at the bottom and moves up with each new line.
    common_hal_displayio_tilegrid_set_top_left(scroll_area, 0, 1);
}

uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self) { return self->cursor_x; }
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self) { return self->cursor_y; }
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self) {
    return self->scroll_area != nullptr;
}

// ---- the input: what was kept from the last write, then this write ----

typedef struct {
    const uint8_t *kept;
    size_t kept_len;
    const uint8_t *data;
    size_t len;  // kept_len + the new length
} input_t;

// Joins both buffers under one index: with 2 kept bytes, index 3 is data[1].
static uint8_t at(const input_t *in, size_t i) { return i < in->kept_len ? in->kept[i] : in->data[i - in->kept_len]; }

// The code point at i and its length in bytes; 0 when the character is cut off by the end.
static size_t decode(const input_t *in, size_t i, uint32_t *codepoint) {
    uint8_t lead = at(in, i);
    // The lead byte gives the length and the first payload bits. For E2 82 AC the length is 3, and
    // the value grows from 0x02 to 0x82 to 0x20AC. A continuation byte in the lead position counts
    // as a one-byte character with its own value.
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t c = need == 4 ? lead & 0x07 : need == 3 ? lead & 0x0F : need == 2 ? lead & 0x1F : lead;
    size_t n = 1;
    for (; n < need; n++) {
        if (i + n >= in->len) {
            return 0;
        }
        uint8_t next = at(in, i + n);
        if ((next & 0xC0) != 0x80) {
            break;  // a broken sequence ends where the next character starts
        }
        c = (c << 6) | (next & 0x3F);
    }
    *codepoint = c;
    return n;
}

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Decimal digits from *i, at most `max` of them and never past index `limit`; false when the input
// ended before a non-digit was seen.
static bool read_number(const input_t *in, size_t *i, size_t max, size_t limit, uint32_t *value) {
    *value = 0;
    size_t count = 0;
    while (true) {
        if (*i >= in->len) {
            return false;
        }
        uint8_t c = at(in, *i);
        // A true result promises that a byte can be read at *i, which the callers use as the
        // command. That byte may itself be a digit when max or limit stopped the scan: after ESC [
        // 123456 with a max of 5, the value is 12345 and the command is '6'.
        if (!is_digit(c) || count >= max || *i >= limit) {
            return true;
        }
        *value = *value * 10 + uint32_t(c - '0');
        (*i)++;
        count++;
    }
}

// ---- escape sequences ----

#define CSI_MAX_LENGTH 12

// ESC_INCOMPLETE leaves the whole sequence to be read again with the next write, while ESC_SHOW
// lets its characters be printed after the ESC.
typedef enum { ESC_DONE, ESC_SHOW, ESC_INCOMPLETE } esc_result_t;

static void clear_screen(terminalio_terminal_obj_t *self) {
    // The top row goes back to 0 so that it matches the cursor, which the fill leaves at (0, 0).
    common_hal_displayio_tilegrid_set_top_left(self->scroll_area, 0, 0);
    terminalio_terminal_set_all_tiles(self, false, true);
}

// Spaces can be written only at the cursor, so it is moved along the row and put back at the end.
// The row is set again for each cell because writing the last column wraps to the next one.
static void clear_to_end_of_line(terminalio_terminal_obj_t *self) {
    uint16_t x = self->cursor_x, y = self->cursor_y;
    for (uint16_t i = x; i < self->scroll_area->width_in_tiles; i++) {
        self->cursor_x = i;
        self->cursor_y = y;
        terminalio_terminal_set_tile(self, false, ' ', true);
    }
    self->cursor_x = x;
    self->cursor_y = y;
}

// The sequence starting with ESC at *i; on ESC_DONE *i is past what it consumed.
static esc_result_t handle_escape(terminalio_terminal_obj_t *self, const input_t *in, size_t *i, uint16_t *start_y) {
    size_t begin = *i;
    if (begin + 1 >= in->len) {
        return ESC_INCOMPLETE;
    }
    uint8_t kind = at(in, begin + 1);
    // For other kinds just the ESC is dropped, and the character after it is then handled as
    // ordinary input.
    if (kind != '[' && kind != ']') {
        *i = begin + 1;  // only the ESC
        return ESC_DONE;
    }
    size_t j = begin + 2;
    uint32_t n1, n2 = 0, n3 = 0;
    // The limit counts from the ESC, so digits cannot run past the longest accepted sequence. It
    // also leaves room for at most nine digits in the second and third numbers, which fit in 32
    // bits.
    if (!read_number(in, &j, 5, begin + CSI_MAX_LENGTH, &n1)) {
        return ESC_INCOMPLETE;
    }
    uint8_t command = at(in, j);
    if (kind == ']') {
        if (command != ';') {
            *i = begin + 1;
            return ESC_DONE;
        }
        self->in_osc_command = true;
        self->osc_command = uint16_t(n1);
        *i = j + 1;
        return ESC_DONE;
    }
    // The index is left alone, so for ESC [ ? 25 h the text "[?25h" appears on the screen.
    if (command == '?') {
        return ESC_SHOW;
    }
    if (command == ';') {
        j++;
        if (!read_number(in, &j, CSI_MAX_LENGTH, begin + CSI_MAX_LENGTH, &n2)) {
            return ESC_INCOMPLETE;
        }
        command = at(in, j);
        if (command == ';') {
            j++;
            if (!read_number(in, &j, CSI_MAX_LENGTH, begin + CSI_MAX_LENGTH, &n3)) {
                return ESC_INCOMPLETE;
            }
            command = at(in, j);
        }
    }
    *i = j + 1;
    // The length includes the ESC and the command byte. The index is already past the sequence, so
    // it is consumed without effect.
    if (j + 1 - begin > CSI_MAX_LENGTH) {
        return ESC_DONE;  // too long: dropped
    }
    displayio_tilegrid_t *grid = self->scroll_area;
    switch (command) {
        // The move stops at column 0: from column 5, 3 leads to column 2 and 9 to column 0.
        case 'D': self->cursor_x = n1 >= self->cursor_x ? 0 : uint16_t(self->cursor_x - n1); break;
        case 'H': {
            // Rows and columns count from 1, a missing or zero number means 1, and larger ones are
            // held to the grid's size.
            uint32_t row = n1 == 0 ? 1 : n1, col = n2 == 0 ? 1 : n2;
            if (row > grid->height_in_tiles) {
                row = grid->height_in_tiles;
            }
            if (col > grid->width_in_tiles) {
                col = grid->width_in_tiles;
            }
            self->cursor_x = uint16_t(col - 1);
            // The row is relative to the top visible row: with 24 rows and the top at 5, row 21 is
            // grid row (5 + 21 - 1) % 24 = 1. The start row follows, so the jump is not taken for
            // a move that scrolls.
            self->cursor_y = uint16_t((grid->top_left_y + row - 1) % grid->height_in_tiles);
            *start_y = self->cursor_y;
            break;
        }
        case 'J':
            if (n1 == 2) {
                clear_screen(self);
                *start_y = 0;
            }
            break;
        case 'K': clear_to_end_of_line(self); break;
        default: break;
    }
    return ESC_DONE;
}

// ---- writing ----

// After a character: the cursor back inside the grid, and the screen scrolled when it moved onto
// the row after the scroll region's last row.
static void after_character(terminalio_terminal_obj_t *self, uint16_t *start_y) {
    displayio_tilegrid_t *grid = self->scroll_area;
    uint16_t w = grid->width_in_tiles, h = grid->height_in_tiles;
    if (self->cursor_x >= w) {
        self->cursor_y = uint16_t(self->cursor_y + self->cursor_x / w);
        self->cursor_x = uint16_t(self->cursor_x % w);
    }
    self->cursor_y = uint16_t(self->cursor_y % h);
    // start_y is the row at the last check; while the cursor stays on it there is nothing to
    // scroll.
    if (self->cursor_y == *start_y) {
        return;
    }
    // Tests whether the row before the cursor is the region's last one on the screen. With 24
    // rows, the region's end at 23 and the top at 1, that is row 0, so a move to row 1 matches and
    // the top becomes 2. Row 1 is then the bottom line.
    if ((self->cursor_y + h - 1) % h == (self->vt_scroll_end + grid->top_left_y) % h) {
        // Only a region covering the whole screen scrolls by turning the grid, with no tiles
        // copied. For a smaller region the top stays put and the row is just cleared.
        if (self->vt_scroll_top == 0 && self->vt_scroll_end == h - 1) {
            common_hal_displayio_tilegrid_set_top_left(grid, 0, uint16_t((self->cursor_y + 1) % h));
        }
        uint16_t y = self->cursor_y;
        // The row may still show an old line, so it is blanked before new text arrives. Writing
        // the spaces moves the cursor, which is then set to the start of this row.
        for (uint16_t x = 0; x < w; x++) {
            self->cursor_x = x;
            self->cursor_y = y;
            terminalio_terminal_set_tile(self, false, ' ', true);
        }
        self->cursor_x = 0;
        self->cursor_y = y;
    }
    *start_y = self->cursor_y;
}

static void osc_character(terminalio_terminal_obj_t *self, uint32_t c) {
    // Only the text of command 0 reaches the status bar; that of other commands is consumed
    // without being shown.
    if (self->osc_command != 0 || self->status_bar == nullptr) {
        return;
    }
    if (self->status_x >= self->status_bar->width_in_tiles || self->status_y >= self->status_bar->height_in_tiles) {
        return;
    }
    // The old text is cleared when the first new character arrives, so a command with no text
    // leaves the status bar as it was.
    if (self->status_x == 0 && self->status_y == 0) {
        terminalio_terminal_clear_status_bar(self);
    }
    terminalio_terminal_set_tile(self, true, c, true);
}

static void control_character(terminalio_terminal_obj_t *self, uint32_t c) {
    if (c == 0x08) {
        // Backspace only moves the cursor; it erases nothing and does not go back to the previous
        // row.
        if (self->cursor_x > 0) {
            self->cursor_x--;
        }
    } else if (c == 0x09) {
        // A tab is four spaces written over the cells, not a jump to a fixed column.
        for (int k = 0; k < 4; k++) {
            terminalio_terminal_set_tile(self, false, ' ', true);
        }
    } else if (c == 0x0A) {
        // This may step past the last row; after_character, called next by the write loop, brings
        // it back into range and scrolls.
        self->cursor_y++;
    } else if (c == 0x0D) {
        self->cursor_x = 0;
    }
}

size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
                                            int *errcode) {
    (void)errcode;
    if (self->scroll_area == nullptr) {
        return len;
    }
    // The kept bytes are copied out because pending is filled again at the end, while the input
    // may still be read from them.
    uint8_t kept[TERMINALIO_PENDING_MAX];
    memcpy(kept, self->pending, self->pending_len);
    input_t in = {kept, self->pending_len, data, self->pending_len + len};
    self->pending_len = 0;
    uint16_t start_y = self->cursor_y;
    size_t i = 0;
    while (i < in.len) {
        uint32_t c;
        size_t n = decode(&in, i, &c);
        if (n == 0) {
            break;  // the rest of a character comes with the next write
        }
        if (self->in_osc_command) {
            if (c == 0x1B) {
                // A final ESC may be the first half of the terminator, so it waits for the next
                // write.
                if (i + 1 >= in.len) {
                    break;
                }
                if (at(&in, i + 1) == '\\') {
                    self->in_osc_command = false;
                    self->status_x = self->status_y = 0;
                    i += 2;
                    continue;
                }
            }
            osc_character(self, c);
            i += n;
            continue;
        }
        if (c == 0x1B) {
            size_t next = i;
            esc_result_t r = handle_escape(self, &in, &next, &start_y);
            if (r == ESC_INCOMPLETE) {
                // The index still points at the ESC, so the sequence is parsed from its start once
                // more bytes are there.
                break;
            }
            // A sequence shown as text: only the ESC is consumed.
            i = r == ESC_SHOW ? i + 1 : next;
            after_character(self, &start_y);
            continue;
        }
        if (c < 0x20) {
            control_character(self, c);
        } else {
            terminalio_terminal_set_tile(self, false, c, true);
        }
        i += n;
        after_character(self, &start_y);
    }
    // What is left is a cut-off escape sequence or character: kept for the next write (a sequence
    // too long to be one is dropped).
    size_t left = in.len - i;
    if (left > 0 && left <= TERMINALIO_PENDING_MAX) {
        for (size_t k = 0; k < left; k++) {
            self->pending[k] = at(&in, i + k);
        }
        self->pending_len = uint8_t(left);
    }
    // Kept bytes count as written too, so the caller must not send them again.
    return len;
}
