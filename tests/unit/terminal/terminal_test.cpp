// The terminal over tile grids, the built-in and on-disk fonts (files written by our own writer,
// well-formed and broken), and the console on a display: layout, scale, font fallback.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "lvfont_writer.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/internal_flash.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"
#include "tw_flash_sim.h"

namespace {

alignas(16) uint8_t heap[512 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tw_host_temp_path("tw-term");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 256 * 1024);
        ASSERT_TRUE(filesystem_init(true, false));
        fs_user_mount_t *vfs = filesystem_fenlock();
        f_mkdir(&vfs->fatfs, "/fonts");
    }
    void TearDown() override {
        supervisor_stop_terminal();
        ov_deinit();
        gc_deinit();
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
    }

    void write_file(const char *path, const std::vector<uint8_t> &data) {
        FIL f;
        UINT n;
        ASSERT_EQ(f_open(&filesystem_fenlock()->fatfs, &f, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_write(&f, data.data(), UINT(data.size()), &n), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    void write_text(const char *path, const std::string &text) {
        write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void remove_file(const char *path) { f_unlink(&filesystem_fenlock()->fatfs, path); }

    // A grid of width x height cells over the built-in font's glyphs.
    displayio_tilegrid_t *builtin_grid(uint16_t width, uint16_t height) {
        displayio_palette_t *palette = ov_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, 2, false);
        displayio_tilegrid_t *grid = ov_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
        common_hal_displayio_tilegrid_construct(grid, OV_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap), 95, 1,
                                                OV_OBJ_FROM_PTR(palette), width, height, 6, 12, 0, 0, 0);
        return grid;
    }
    terminalio_terminal_obj_t *builtin_terminal(uint16_t width, uint16_t height,
                                                displayio_tilegrid_t *status = nullptr) {
        terminalio_terminal_obj_t *t = ov_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
        common_hal_terminalio_terminal_construct(t, builtin_grid(width, height),
                                                 OV_OBJ_FROM_PTR(&supervisor_terminal_font), status);
        return t;
    }
    static void write(terminalio_terminal_obj_t *t, const std::string &s) {
        int err = 0;
        common_hal_terminalio_terminal_write(t, (const uint8_t *)s.data(), s.size(), &err);
    }
    // One row of the grid as text (built-in font: tile k is character 0x20 + k).
    static std::string row(displayio_tilegrid_t *g, uint16_t y) {
        std::string s;
        for (uint16_t x = 0; x < g->width_in_tiles; x++)
            s += char(0x20 + common_hal_displayio_tilegrid_get_tile(g, x, y));
        return s;
    }
    std::string path_;
};

// ---- the terminal ----

TEST_F(Terminal, TwoHundredCharactersOnEightyColumnsTakeThreeRows) {
    terminalio_terminal_obj_t *t = builtin_terminal(80, 10);
    write(t, std::string(200, 'x'));
    EXPECT_EQ(row(t->scroll_area, 0), std::string(80, 'x'));
    EXPECT_EQ(row(t->scroll_area, 1), std::string(80, 'x'));
    EXPECT_EQ(row(t->scroll_area, 2), std::string(40, 'x') + std::string(40, ' '));
    EXPECT_EQ(row(t->scroll_area, 3), std::string(80, ' '));
    EXPECT_EQ(t->cursor_x, 40);
    EXPECT_EQ(t->cursor_y, 2);
}

TEST_F(Terminal, OutputStartsOnTheBottomRowAndLineFeedsScrollByTheTopLeftOnly) {
    terminalio_terminal_obj_t *t = builtin_terminal(8, 4);
    displayio_tilegrid_t *g = t->scroll_area;
    EXPECT_EQ(g->top_left_y, 1);  // grid row 0 is shown at the bottom
    write(t, "a\r\nb\r\nc\r\nd");
    // Rows 0..3 hold a..d; every line feed moved the shown top row on by one.
    EXPECT_EQ(g->top_left_y, 0);
    const char *expect[] = {"a       ", "b       ", "c       ", "d       "};
    for (uint16_t y = 0; y < 4; y++) EXPECT_EQ(row(g, y), expect[y]) << y;
    write(t, "\r\ne");
    EXPECT_EQ(g->top_left_y, 1);
    EXPECT_EQ(row(g, 0), "e       ");  // the new last row was cleared, the others kept
    EXPECT_EQ(row(g, 1), "b       ");
    EXPECT_EQ(row(g, 3), "d       ");
}

TEST_F(Terminal, EscapeSequences) {
    struct Case {
        const char *name;
        const char *before;
        const char *seq;
        uint16_t x, y;  // cursor after
        const char *row0;
    } cases[] = {
        {"clear screen", "hello", "\x1b[2J", 0, 0, "          "},
        {"cursor position", "", "\x1b[2;5H", 4, 2, "          "},  // row 2 counted from the top row (1)
        {"cursor left", "abcdef", "\x1b[3D", 3, 0, "abcdef    "},
        {"cursor left past 0", "ab", "\x1b[9D", 0, 0, "ab        "},
        {"clear to end of line", "abcdef\x1b[3D", "\x1b[K", 3, 0, "abc       "},
        {"unknown letter consumed", "ab", "\x1b[5m", 2, 0, "ab        "},
        {"private sequence shown", "", "\x1b[?25l", 5, 0, "[?25l     "},
        {"other ESC only the ESC", "", "\x1b(", 1, 0, "(         "},
        {"three numbers", "x", "\x1b[1;2;3m", 1, 0, "x         "},
    };
    for (const Case &c : cases) {
        terminalio_terminal_obj_t *t = builtin_terminal(10, 4);
        write(t, c.before);
        write(t, c.seq);
        EXPECT_EQ(t->cursor_x, c.x) << c.name;
        EXPECT_EQ(t->cursor_y, c.y) << c.name;
        EXPECT_EQ(row(t->scroll_area, 0), c.row0) << c.name;
    }
}

TEST_F(Terminal, CursorPositionWithTwoNumbersAndAClearedScreen) {
    terminalio_terminal_obj_t *t = builtin_terminal(20, 10);
    write(t, "junk\r\nmore");
    write(t, "\x1b[2J");
    EXPECT_EQ(t->scroll_area->top_left_y, 0);
    write(t, "\x1b[5;10HX");
    EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(t->scroll_area, 9, 4), 'X' - 0x20);
    EXPECT_EQ(t->cursor_x, 10);
    EXPECT_EQ(t->cursor_y, 4);
}

TEST_F(Terminal, SequencesCutAcrossWritesAreFinished) {
    const std::string whole =
        "ab\x1b[2;3Hc\xe2\x82\xac"
        "d\x1b[K";
    for (size_t cut = 1; cut < whole.size(); cut++) {
        terminalio_terminal_obj_t *a = builtin_terminal(10, 4), *b = builtin_terminal(10, 4);
        write(a, whole);
        write(b, whole.substr(0, cut));
        write(b, whole.substr(cut));
        for (uint16_t y = 0; y < 4; y++) EXPECT_EQ(row(a->scroll_area, y), row(b->scroll_area, y)) << cut;
        EXPECT_EQ(a->cursor_x, b->cursor_x) << cut;
    }
}

TEST_F(Terminal, DecodingStopsAtTheLength) {
    terminalio_terminal_obj_t *t = builtin_terminal(10, 2);
    // A lead byte at the end with a continuation byte in memory after it.
    const uint8_t text[] = {'a', 0xC3, 0xA9, 'z'};
    int err;
    EXPECT_EQ(common_hal_terminalio_terminal_write(t, text, 2, &err), 2u);
    EXPECT_EQ(row(t->scroll_area, 0), "a         ");
    EXPECT_EQ(t->pending_len, 1);
}

TEST_F(Terminal, TitleGoesOnlyToTheStatusBar) {
    displayio_tilegrid_t *status = builtin_grid(12, 1);
    terminalio_terminal_obj_t *t = builtin_terminal(10, 3, status);
    write(t, "hi");
    write(t, "\x1b]0;title one\x1b\\");
    EXPECT_EQ(row(status, 0), "title one   ");
    EXPECT_EQ(row(t->scroll_area, 0), "hi        ");
    EXPECT_EQ(t->cursor_x, 2);
    write(t, "\x1b]0;two\x1b\\");
    EXPECT_EQ(row(status, 0), "two         ");  // cleared before the second title
    write(t, "\x1b]0;a title longer than the bar\x1b\\!");
    EXPECT_EQ(row(status, 0), "a title long");
    EXPECT_EQ(row(t->scroll_area, 0), "hi!       ");
    write(t, "\x1b]2;other\x1b\\");
    EXPECT_EQ(row(status, 0), "a title long");  // other OSC numbers discard their text
}

TEST_F(Terminal, MissingGlyphDrawsNothingAndMovesNot) {
    terminalio_terminal_obj_t *t = builtin_terminal(10, 2);
    write(t,
          "a\xe2\x98\xba"
          "b");  // U+263A is not in the built-in font
    EXPECT_EQ(row(t->scroll_area, 0), "ab        ");
}

TEST_F(Terminal, ControlCharacters) {
    terminalio_terminal_obj_t *t = builtin_terminal(12, 3);
    write(t, "ab\bc\tx\x07y\rZ");
    EXPECT_EQ(row(t->scroll_area, 0), "Zc    xy    ");
}

TEST_F(Terminal, StoppedTerminalIgnoresWrites) {
    terminalio_terminal_obj_t *t = builtin_terminal(10, 2);
    t->scroll_area = nullptr;
    int err;
    EXPECT_EQ(common_hal_terminalio_terminal_write(t, (const uint8_t *)"abc", 3, &err), 3u);
    EXPECT_FALSE(common_hal_terminalio_terminal_ready_to_tx(t));
}

// ---- the built-in font ----

TEST_F(Terminal, BuiltinFontIndices) {
    EXPECT_EQ(fontio_builtinfont_get_glyph_index(&supervisor_terminal_font, ' '), 0);
    EXPECT_EQ(fontio_builtinfont_get_glyph_index(&supervisor_terminal_font, '~'), 94);
    EXPECT_EQ(fontio_builtinfont_get_glyph_index(&supervisor_terminal_font, 0x263A), FONTIO_NO_GLYPH);
    EXPECT_EQ(fontio_builtinfont_get_glyph_index(&supervisor_terminal_font, 0x1F), FONTIO_NO_GLYPH);
    EXPECT_EQ(supervisor_terminal_font_bitmap.width, 570);
    EXPECT_EQ(supervisor_terminal_font_bitmap.height, 12);
    bool wide;
    EXPECT_EQ(terminalio_terminal_get_glyph_index(OV_OBJ_FROM_PTR(&supervisor_terminal_font), 0x263A, &wide),
              FONTIO_NO_GLYPH);
    EXPECT_EQ(terminalio_terminal_get_glyph_index(ov_const_none, 'a', &wide), FONTIO_NO_GLYPH);
}

TEST_F(Terminal, BuiltinFontBitmapHoldsTheArt) {
    // "|" is one column of ink in the middle of its cell; space has none.
    auto ink = [](uint32_t cp) {
        int n = 0;
        uint16_t base = uint16_t((cp - 0x20) * 6);
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 6; x++)
                n += common_hal_displayio_bitmap_get_pixel(
                         const_cast<displayio_bitmap_t *>(&supervisor_terminal_font_bitmap), int16_t(base + x),
                         int16_t(y)) != 0;
        return n;
    };
    EXPECT_EQ(ink(' '), 0);
    EXPECT_EQ(ink('|'), 8);
    for (uint32_t cp = 0x21; cp <= 0x7E; cp++) EXPECT_GT(ink(cp), 0) << cp;
}

// ---- on-disk fonts from our writer ----

LvGlyph box_glyph(uint32_t cp, uint32_t advance, uint32_t width = 4, uint32_t height = 6) {
    LvGlyph g{cp, advance, 0, 0, width, height, {}};
    for (uint32_t i = 0; i < width * height; i++) g.pixels.push_back((i + cp) % 2);
    return g;
}

LvFont twenty_glyph_font() {
    LvFont f;
    for (uint32_t i = 0; i < 20; i++) f.glyphs.push_back(box_glyph(0x41 + i, 6));
    return f;
}

class OnDisk : public Terminal {
protected:
    lvfontio_ondiskfont_t *load(const std::vector<uint8_t> &bytes, uint16_t max_glyphs, lvfontio_result_t *result) {
        write_file("/fonts/t.lvfontbin", bytes);
        lvfontio_ondiskfont_t *f = ov_obj_malloc(lvfontio_ondiskfont_t, &lvfontio_ondiskfont_type);
        *result = lvfontio_ondiskfont_load(f, "/fonts/t.lvfontbin", max_glyphs, true);
        return f;
    }
    lvfontio_ondiskfont_t *load_ok(const LvFont &font, uint16_t max_glyphs) {
        lvfontio_result_t r;
        lvfontio_ondiskfont_t *f = load(lv_font_bytes(font), max_glyphs, &r);
        EXPECT_EQ(r, LVFONTIO_OK);
        return f;
    }
};

TEST_F(OnDisk, CacheSlotsFollowTheGlyphCountAndMaxGlyphs) {
    lvfontio_ondiskfont_t *f = load_ok(twenty_glyph_font(), 100);
    EXPECT_EQ(f->max_glyphs, 20);
    EXPECT_EQ(f->header.default_advance_width, 6);  // from the one width seen
    EXPECT_EQ(f->bitmap->width, 120);
    EXPECT_EQ(f->bitmap->height, 12);
    EXPECT_EQ(f->bitmap->bits_per_value, 2);
    f = load_ok(twenty_glyph_font(), 10);
    EXPECT_EQ(f->max_glyphs, 10);
    EXPECT_EQ(f->bitmap->width, 60);
}

TEST_F(OnDisk, TwoWidthsGiveHalfWidthSlots) {
    LvFont font;
    for (uint32_t i = 0; i < 5; i++) font.glyphs.push_back(box_glyph(0x41 + i, 6));
    for (uint32_t i = 0; i < 3; i++) font.glyphs.push_back(box_glyph(0x4E00 + i, 12, 10, 10));
    lvfontio_ondiskfont_t *f = load_ok(font, 100);
    EXPECT_EQ(f->header.default_advance_width, 6);
    EXPECT_EQ(f->max_glyphs, 5 + 2 * 3);
    bool wide;
    int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x4E01, &wide);
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(wide);
    EXPECT_EQ(f->codepoints[slot], 0x4E01u);
    EXPECT_EQ(f->codepoints[slot + 1], 0x4E01u);
    // A hit on the glyph counts both halves.
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x4E01, &wide), slot);
    EXPECT_TRUE(wide);
    EXPECT_EQ(f->reference_counts[slot], 2);
    EXPECT_EQ(f->reference_counts[slot + 1], 2);
}

TEST_F(OnDisk, TakingHalfAWideGlyphEmptiesTheOtherHalf) {
    LvFont font;
    for (uint32_t cp : {'A', 'B', 'C'}) font.glyphs.push_back(box_glyph(cp, 6));
    font.glyphs.push_back(box_glyph(0x4E00, 12, 10, 10));
    lvfontio_ondiskfont_t *f = load_ok(font, 4);
    ASSERT_EQ(f->max_glyphs, 4);
    bool wide;
    int16_t w = common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x4E00, &wide);
    ASSERT_EQ(w, 0);
    common_hal_lvfontio_ondiskfont_release_glyph(f, 0);
    common_hal_lvfontio_ondiskfont_release_glyph(f, 1);
    for (uint32_t cp : {'A', 'B', 'C'}) ASSERT_GE(common_hal_lvfontio_ondiskfont_cache_glyph(f, cp, &wide), 0);
    // One of the wide glyph's slots went to a narrow glyph: the other half is empty, so a lookup
    // never hands out half a glyph.
    int halves = 0;
    for (int i = 0; i < 4; i++) halves += f->codepoints[i] == 0x4E00u;
    EXPECT_EQ(halves, 0);
    int16_t again = common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x4E00, &wide);
    EXPECT_TRUE(again < 0 || (wide && f->codepoints[again + 1] == 0x4E00u));
}

// The font has no space glyph, so the terminal's clearing must not wait for the cursor to move.
TEST_F(OnDisk, ReferenceCountsFollowTheTiles) {
    lvfontio_ondiskfont_t *f = load_ok(twenty_glyph_font(), 100);
    displayio_palette_t *palette = ov_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(palette, 4, false);
    displayio_tilegrid_t *grid = ov_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(grid, OV_OBJ_FROM_PTR(f->bitmap), 20, 1, OV_OBJ_FROM_PTR(palette), 10, 3, 6,
                                            12, 0, 0, 0);
    terminalio_terminal_obj_t *t = ov_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
    common_hal_terminalio_terminal_construct(t, grid, OV_OBJ_FROM_PTR(f), nullptr);
    write(t, "BBBBBBB");
    bool wide;
    int16_t slot = common_hal_lvfontio_ondiskfont_cache_glyph(f, 'B', &wide);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(f->reference_counts[slot], 8);  // seven tiles and this lookup
    common_hal_lvfontio_ondiskfont_release_glyph(f, uint32_t(slot));
    write(t, "\rCCCCCCC");
    EXPECT_EQ(f->reference_counts[slot], 0);
    EXPECT_EQ(row(grid, 0).size(), 10u);
    // Releases past the end or below zero are ignored.
    common_hal_lvfontio_ondiskfont_release_glyph(f, uint32_t(slot));
    common_hal_lvfontio_ondiskfont_release_glyph(f, 5000);
    EXPECT_EQ(f->reference_counts[slot], 0);
}

TEST_F(OnDisk, MissingGlyphsAndAFullCache) {
    LvFont font = twenty_glyph_font();
    font.ranges = {{0x41, 20, 1, 2, {}}, {0x100, 4, 1, 1, {}}};
    lvfontio_ondiskfont_t *f = load_ok(font, 3);
    bool wide;
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x30, &wide), -1);   // outside every range
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x101, &wide), -1);  // format 1
    EXPECT_GE(common_hal_lvfontio_ondiskfont_cache_glyph(f, 'A', &wide), 0);
    EXPECT_GE(common_hal_lvfontio_ondiskfont_cache_glyph(f, 'B', &wide), 0);
    int16_t c = common_hal_lvfontio_ondiskfont_cache_glyph(f, 'C', &wide);
    EXPECT_GE(c, 0);
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 'D', &wide), -1);  // every slot referenced
    common_hal_lvfontio_ondiskfont_release_glyph(f, uint32_t(c));
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 'D', &wide), c);  // the freed slot is reused
}

TEST_F(OnDisk, EntryTableFormats) {
    LvFont font = twenty_glyph_font();
    // Format 0: a byte per code point; format 3: a sorted list of deltas.
    font.ranges = {{0x61, 3, 1, 0, {4, 5, 6}}, {0x3000, 200, 10, 3, {0, 7, 150}}};
    lvfontio_ondiskfont_t *f = load_ok(font, 100);
    bool wide;
    int16_t s = common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x62, &wide);
    ASSERT_GE(s, 0);
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x3007, &wide) >= 0, true);
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x3008, &wide), -1);
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 0x63 + 1, &wide), -1);
}

TEST_F(OnDisk, GlyphPixelsLandInTheirSlotOnly) {
    LvFont font;
    font.default_advance = 4;
    LvGlyph g{'A', 4, -2, 0, 8, 2, std::vector<uint8_t>(16, 1)};  // wider than its slot, to both sides
    font.glyphs = {g, box_glyph('B', 4, 4, 4)};
    lvfontio_ondiskfont_t *f = load_ok(font, 3);
    bool wide;
    int16_t b = common_hal_lvfontio_ondiskfont_cache_glyph(f, 'B', &wide);
    int16_t a = common_hal_lvfontio_ondiskfont_cache_glyph(f, 'A', &wide);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    auto slot_ink = [&](int16_t slot) {
        int n = 0;
        for (int y = 0; y < f->bitmap->height; y++)
            for (int x = slot * 4; x < slot * 4 + 4; x++)
                n += common_hal_displayio_bitmap_get_pixel(f->bitmap, int16_t(x), int16_t(y));
        return n;
    };
    EXPECT_EQ(slot_ink(a), 8);  // the 2 x 4 pixels inside its own slot
    EXPECT_EQ(slot_ink(b), 8);  // B's checkerboard left alone
}

TEST_F(OnDisk, MalformedFilesAreRefused) {
    LvFont good = twenty_glyph_font();
    std::vector<uint8_t> base = lv_font_bytes(good);
    std::vector<size_t> at = lv_chunk_offsets(base);
    ASSERT_EQ(at.size(), 4u);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        lvfontio_result_t expect;
    };
    std::vector<Case> cases;
    for (uint32_t len = 1; len < 8; len++) {
        std::vector<uint8_t> b = base;
        lv_put32(b, at[1], len);
        cases.push_back({"chunk length below 8", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b = base;
        lv_put32(b, at[1], 0xFFFFFFF8u);  // would wrap the offset back to the start
        cases.push_back({"chunk offset wrap", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b = base;
        lv_put32(b, at[1] + 8, 0x0CCCCCCDu);  // x 20 wraps to a few bytes
        cases.push_back({"cmap count overflow", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b = base;
        lv_put32(b, at[2] + 8, 0xFFFFFFFFu);
        cases.push_back({"max_cid past the loca chunk", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b(base.begin(), base.begin() + long(at[3]));
        cases.push_back({"no glyf chunk", b, LVFONTIO_INVALID});
    }
    for (uint8_t bpp : {6, 7, 8}) {
        std::vector<uint8_t> b = base;
        b[at[0] + 8 + 29] = bpp;
        cases.push_back({"bpp without a bitmap depth", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b = base;
        b[at[0] + 8 + 32] = 40;
        cases.push_back({"advance field too wide", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b = base;
        lv_put32(b, at[1] + 12, 0x7FFFFFF0u);  // the first range's data offset outside the chunk
        b[at[1] + 12 + 14] = 3;
        lv_put16(b, at[1] + 12 + 12, 5);
        cases.push_back({"range table outside its chunk", b, LVFONTIO_INVALID});
    }
    {
        std::vector<uint8_t> b = base;
        b[at[0] + 8 + 33] = 1;  // compressed glyph bitmaps would be drawn as noise
        cases.push_back({"compressed", b, LVFONTIO_INVALID});
    }
    for (const Case &c : cases) {
        lvfontio_result_t r;
        lvfontio_ondiskfont_t *f = load(c.bytes, 100, &r);
        EXPECT_EQ(r, c.expect) << c.name;
        EXPECT_FALSE(f->file_is_open) << c.name;
    }
}

TEST_F(OnDisk, MaxCidZeroAndAllowedDepths) {
    std::vector<uint8_t> b = lv_font_bytes(twenty_glyph_font());
    std::vector<size_t> at = lv_chunk_offsets(b);
    lv_put32(b, at[2] + 8, 0);
    lvfontio_result_t r;
    lvfontio_ondiskfont_t *f = load(b, 100, &r);
    ASSERT_EQ(r, LVFONTIO_OK);  // a font without glyphs: one slot, nothing to show
    EXPECT_EQ(f->max_glyphs, 1);
    bool wide;
    EXPECT_EQ(common_hal_lvfontio_ondiskfont_cache_glyph(f, 'A', &wide), -1);
    for (uint8_t bpp : {1, 2, 3, 4, 5}) {
        LvFont font = twenty_glyph_font();
        font.bpp = bpp;
        f = load_ok(font, 4);
        EXPECT_EQ(f->bitmap->bits_per_value, 1u << bpp) << int(bpp);
        EXPECT_GE(common_hal_lvfontio_ondiskfont_cache_glyph(f, 'C', &wide), 0) << int(bpp);
    }
}

TEST_F(OnDisk, PythonErrors) {
    write_file("/fonts/bad.lvfontbin", {1, 2, 3});
    write_file("/fonts/good.lvfontbin", lv_font_bytes(twenty_glyph_font()));
    const char *source =
        "import lvfontio\n"
        "for p in ('/fonts/none.lvfontbin', '/fonts/bad.lvfontbin'):\n"
        "    try:\n"
        "        lvfontio.OnDiskFont(p)\n"
        "    except ValueError as e:\n"
        "        print(e)\n"
        "f = lvfontio.OnDiskFont('/fonts/good.lvfontbin', max_glyphs=5)\n"
        "print(f.get_bounding_box(), f.bitmap.width, f.bitmap.height)\n";
    std::string out = tw_test_run(source, strlen(source));
    EXPECT_EQ(out, "File not found\nInvalid file\n(6, 12) 30 12\n");
}

// The fuzz: random damage to a good font never hangs or crashes loading, glyph lookups or the
// console start; each case has its own alarm.
TEST_F(OnDisk, FuzzedFontsNeverHangOrCrash) {
    LvFont font = twenty_glyph_font();
    font.ranges = {
        {0x41, 10, 1, 2, {}}, {0x4B, 10, 11, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {0x60, 30, 1, 3, {1, 2, 20}}};
    std::vector<uint8_t> base = lv_font_bytes(font);
    std::mt19937 rng(20261227);
    for (int i = 0; i < 300; i++) {
        std::vector<uint8_t> b = base;
        int damage = 1 + int(rng() % 6);
        for (int d = 0; d < damage; d++) {
            size_t pos = rng() % b.size();
            switch (rng() % 4) {
                case 0: b[pos] = uint8_t(rng()); break;
                case 1: b[pos] = 0xFF; break;
                case 2: b[pos] = 0; break;
                default: b.resize(pos + 1); break;
            }
        }
        alarm(5);
        write_file("/fonts/terminal.lvfontbin", b);
        lvfontio_result_t r;
        lvfontio_ondiskfont_t *f = load(b, 20, &r);
        if (r == LVFONTIO_OK) {
            bool wide;
            for (uint32_t cp : {0x41u, 0x4Cu, 0x61u, 0x74u, 0x20u})
                common_hal_lvfontio_ondiskfont_cache_glyph(f, cp, &wide);
            common_hal_lvfontio_ondiskfont_deinit(f);
        }
        supervisor_start_terminal(320, 240);
        int err;
        common_hal_terminalio_terminal_write(&supervisor_terminal, (const uint8_t *)"ABCabc\r\n", 8, &err);
        supervisor_stop_terminal();
        alarm(0);
    }
}

// ---- the console on a display ----

TEST_F(Terminal, ConsoleLayoutForThreeHundredTwentyByTwoForty) {
    remove_file("/fonts/terminal.lvfontbin");
    supervisor_start_terminal(320, 240);
    ASSERT_TRUE(supervisor_terminal_started());
    displayio_tilegrid_t *scroll = &supervisor_terminal_scroll_area_text_grid;
    displayio_tilegrid_t *status = &supervisor_terminal_status_bar_text_grid;
    EXPECT_EQ(supervisor_terminal_scale(), 1);
    EXPECT_EQ(scroll->width_in_tiles, 53);
    EXPECT_EQ(scroll->height_in_tiles, 19);
    EXPECT_EQ(scroll->x, 320 - 53 * 6);
    EXPECT_EQ(scroll->y, 240 - 19 * 12);
    EXPECT_EQ(status->width_in_tiles, (320 - 12 - 1) / 6);
    EXPECT_EQ(status->x, 320 - status->width_in_tiles * 6);
    EXPECT_EQ(status->y, 0);
    // The built-in font has 95 tiles: the grids read 1-byte cells, so the scroll area starts one
    // row of 53 cells into the array.
    EXPECT_EQ((uint8_t *)scroll->tiles - (uint8_t *)status->tiles, 53);
    // Console output with a character the font lacks raises nothing and draws nothing.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int err;
        common_hal_terminalio_terminal_write(&supervisor_terminal, (const uint8_t *)"ok \xe2\x98\xba!", 7, &err);
        nlr_pop();
    } else {
        FAIL() << "console output raised";
    }
    EXPECT_EQ(row(scroll, 0).substr(0, 4), "ok !");
    // A second start keeps the layout; a stop empties the grids.
    supervisor_start_terminal(800, 480);
    EXPECT_EQ(scroll->width_in_tiles, 53);
    supervisor_stop_terminal();
    EXPECT_FALSE(supervisor_terminal_started());
    EXPECT_EQ(scroll->tiles, nullptr);
    EXPECT_FALSE(common_hal_terminalio_terminal_ready_to_tx(&supervisor_terminal));
}

TEST_F(Terminal, ConsoleScale) {
    remove_file("/fonts/terminal.lvfontbin");
    struct Case {
        const char *settings;
        int width;
        uint16_t scale;
    } cases[] = {
        {"", 320, 1},
        {"", 720, 1},  // 720 / 6 = 120
        {"", 800, 2},
        {"FENLOCK_TERMINAL_SCALE = 3\n", 320, 3},
        {"FENLOCK_TERMINAL_SCALE = 0\n", 800, 2},  // below 1: the default
        {"FENLOCK_TERMINAL_SCALE = -4\n", 320, 1},
        {"FENLOCK_TERMINAL_SCALE = 1000\n", 320, 127},
    };
    for (const Case &c : cases) {
        write_text("/settings.toml", c.settings);
        supervisor_stop_terminal();
        supervisor_start_terminal(c.width, 240);
        EXPECT_EQ(supervisor_terminal_scale(), c.scale) << c.settings << c.width;
        EXPECT_EQ(tarnwick_splash.scale, c.scale);
        EXPECT_EQ(supervisor_terminal_scroll_area_text_grid.width_in_tiles, std::max(1, c.width / (6 * c.scale)));
    }
    write_text("/settings.toml", "");
}

TEST_F(Terminal, ConsoleOddSizesStayInsideTheirGrids) {
    remove_file("/fonts/terminal.lvfontbin");
    int sizes[][2] = {{0, 0}, {-5, 100}, {10, 10}, {13, 24}, {100000, 100000}, {6, 2000}};
    for (auto &s : sizes) {
        supervisor_stop_terminal();
        supervisor_start_terminal(s[0], s[1]);
        ASSERT_TRUE(supervisor_terminal_started());
        displayio_tilegrid_t *scroll = &supervisor_terminal_scroll_area_text_grid;
        EXPECT_GE(scroll->width_in_tiles, 1);
        EXPECT_GE(scroll->height_in_tiles, 1);
        EXPECT_LE(supervisor_terminal_status_bar_text_grid.width_in_tiles, scroll->width_in_tiles);
        int err;
        static const char text[] = "hello\r\nworld\x1b]0;t\x1b\\";
        common_hal_terminalio_terminal_write(&supervisor_terminal, (const uint8_t *)text, sizeof text - 1, &err);
    }
    // supervisor.reset_terminal clamps its sizes the same way.
    const char *source =
        "import supervisor\n"
        "supervisor.reset_terminal(0, -5)\n"
        "supervisor.reset_terminal(1000000, 3)\n"
        "supervisor.reset_terminal(320, 240)\n"
        "print('ok')\n";
    EXPECT_EQ(tw_test_run(source, strlen(source)), "ok\n");
    EXPECT_EQ(supervisor_terminal_scroll_area_text_grid.width_in_tiles, 53);
}

TEST_F(Terminal, ConsoleFontChoice) {
    LvFont font = twenty_glyph_font();
    font.font_size = 16;
    font.default_advance = 8;
    std::vector<uint8_t> bytes = lv_font_bytes(font);
    struct Case {
        const char *name;
        const char *settings;
        bool custom, default_font;
        uint16_t glyph_width;
    } cases[] = {
        {"no font files", "", false, false, 6},
        {"the default file", "", false, true, 8},
        {"the configured file", "FENLOCK_TERMINAL_FONT = \"/fonts/mine.lvfontbin\"\n", true, false, 8},
        {"configured file missing: the default", "FENLOCK_TERMINAL_FONT = \"/fonts/gone.lvfontbin\"\n", false, true, 8},
        {"configured file missing, no default", "FENLOCK_TERMINAL_FONT = \"/fonts/gone.lvfontbin\"\n", false, false, 6},
    };
    for (const Case &c : cases) {
        write_text("/settings.toml", c.settings);
        remove_file("/fonts/mine.lvfontbin");
        remove_file("/fonts/terminal.lvfontbin");
        if (c.custom) write_file("/fonts/mine.lvfontbin", bytes);
        if (c.default_font) write_file("/fonts/terminal.lvfontbin", bytes);
        supervisor_stop_terminal();
        supervisor_start_terminal(320, 240);
        EXPECT_EQ(supervisor_terminal_scroll_area_text_grid.tile_width, c.glyph_width) << c.name;
    }
    // A broken default file: the built-in font.
    write_text("/settings.toml", "");
    bytes.resize(bytes.size() / 2);
    write_file("/fonts/terminal.lvfontbin", bytes);
    supervisor_stop_terminal();
    supervisor_start_terminal(320, 240);
    EXPECT_EQ(supervisor_terminal_scroll_area_text_grid.tile_width, 6);
    EXPECT_EQ(supervisor_terminal.font, OV_OBJ_FROM_PTR(&supervisor_terminal_font));
}

TEST_F(Terminal, ConsoleWithAnOnDiskFontUsesTwoByteCellsPastTwoFiftyFiveSlots) {
    LvFont font;
    for (uint32_t i = 0; i < 300; i++) font.glyphs.push_back(box_glyph(0x100 + i, 6));
    font.advance_bits = 6;
    font.glyphs.push_back(box_glyph(' ', 6));
    std::sort(font.glyphs.begin(), font.glyphs.end(),
              [](const LvGlyph &a, const LvGlyph &b) { return a.codepoint < b.codepoint; });
    font.loc_format = 1;
    write_text("/settings.toml", "");
    write_file("/fonts/terminal.lvfontbin", lv_font_bytes(font));
    supervisor_start_terminal(320, 240);
    displayio_tilegrid_t *scroll = &supervisor_terminal_scroll_area_text_grid;
    ASSERT_EQ(scroll->tile_width, 6);
    ASSERT_GE(scroll->tiles_in_bitmap, 256);
    EXPECT_EQ((uint8_t *)scroll->tiles - (uint8_t *)supervisor_terminal_status_bar_text_grid.tiles,
              2 * scroll->width_in_tiles);
    std::string text;
    for (uint32_t cp = 0x100; cp < 0x100 + 280; cp++) {
        text += char(0xC0 | (cp >> 6));
        text += char(0x80 | (cp & 0x3F));
    }
    int err;
    common_hal_terminalio_terminal_write(&supervisor_terminal, (const uint8_t *)text.data(), text.size(), &err);
    // The last glyph written sits under the cursor's left neighbour with its own slot.
    uint16_t x = supervisor_terminal.cursor_x - 1, y = supervisor_terminal.cursor_y;
    uint16_t slot = common_hal_displayio_tilegrid_get_tile(scroll, x, y);
    lvfontio_ondiskfont_t *f = (lvfontio_ondiskfont_t *)OV_OBJ_TO_PTR(supervisor_terminal.font);
    EXPECT_EQ(f->codepoints[slot], 0x100u + 279);
    remove_file("/fonts/terminal.lvfontbin");
}

}  // namespace
