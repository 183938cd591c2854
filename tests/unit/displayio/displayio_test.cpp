// Areas, the pixel store, the display core's rotation and clipping, bitmap storage, and dirty-area
// refresh against a full redraw.
#include <gtest/gtest.h>

#include <string>

#include "offscreen.h"
#include "py/nlr.h"
#include "scene_env.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-module/displayio/area.h"

namespace {

// Takes plain ints so that the tables need no casts; the fields are int16_t, and brace
// initialisation would reject an unconverted int variable. The second corner is exclusive, and
// next starts null.
displayio_area_t A(int x1, int y1, int x2, int y2) {
    return displayio_area_t{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), nullptr};
}
// Puts the four coordinates into one string, so a single comparison covers them and a failure
// prints the whole rectangle. The next link is left out.
std::string S(const displayio_area_t &a) {
    return "(" + std::to_string(a.x1) + "," + std::to_string(a.y1) + "," + std::to_string(a.x2) + "," +
           std::to_string(a.y2) + ")";
}

// Areas are half-open, so the overlap runs from the larger start to the smaller end on each axis:
// (0,0,10,10) with (5,5,15,15) gives 5..10 both ways. A shared edge at 10 leaves zero width and
// counts as no overlap.
TEST(Area, OverlapTable) {
    struct Case {
        displayio_area_t a, b;
        bool overlaps;
        // Null where no overlap is expected; the loop reads it only when overlaps is true.
        const char *overlap;
    };
    const Case cases[] = {
        {A(0, 0, 10, 10), A(5, 5, 15, 15), true, "(5,5,10,10)"},
        {A(0, 0, 10, 10), A(10, 0, 20, 10), false, nullptr},  // touching edges do not overlap
        {A(0, 0, 10, 10), A(0, 10, 10, 20), false, nullptr},
        {A(0, 0, 10, 10), A(2, 3, 4, 5), true, "(2,3,4,5)"},
        {A(0, 0, 10, 10), A(20, 20, 30, 30), false, nullptr},
    };
    for (const Case &c : cases) {
        displayio_area_t o = A(0, 0, 0, 0);
        EXPECT_EQ(displayio_area_compute_overlap(&c.a, &c.b, &o), c.overlaps) << S(c.a) << S(c.b);
        if (c.overlaps) {
            EXPECT_EQ(S(o), c.overlap);
        }
    }
}

TEST(Area, UnionTable) {
    struct Case {
        displayio_area_t a, b;
        const char *u;
    };
    const Case cases[] = {
        {A(3, 3, 3, 8), A(1, 2, 5, 6), "(1,2,5,6)"},  // empty with non-empty: the non-empty one
        {A(1, 2, 5, 6), A(4, 4, 4, 9), "(1,2,5,6)"},
        {A(1, 1, 1, 1), A(7, 7, 7, 9), "(7,7,7,9)"},  // two empty areas: a copy of the second
        {A(0, 0, 2, 2), A(5, 6, 7, 8), "(0,0,7,8)"},
    };
    for (const Case &c : cases) {
        // Left uninitialised on purpose of the check: the union has to write all four coordinates
        // itself, even when both inputs are empty.
        displayio_area_t u;
        displayio_area_union(&c.a, &c.b, &u);
        EXPECT_EQ(S(u), c.u);
    }
    displayio_area_t a = A(0, 0, 2, 2), b = A(1, 1, 4, 3);
    displayio_area_union(&a, &b, &a);  // the result may be one of the inputs
    EXPECT_EQ(S(a), "(0,0,4,3)");
}

// Mirroring is measured inside whole: x 2..4 in 0..10 becomes 10-4..10-2, which is 6..8. With a
// transpose the mirror applies to the input axis before the swap. In the last case the x offsets
// 2..4 mirror to 6..8 and become y 26..28, while the y offsets 1..3 become x 11..13.
TEST(Area, TransformWithinTable) {
    struct Case {
        bool mx, my, t;
        displayio_area_t inner, whole;
        const char *out;
    };
    const Case cases[] = {
        {false, false, false, A(2, 0, 4, 10), A(0, 0, 10, 10), "(2,0,4,10)"},
        {true, false, false, A(2, 0, 4, 10), A(0, 0, 10, 10), "(6,0,8,10)"},
        {false, true, false, A(0, 1, 10, 3), A(0, 0, 10, 10), "(0,7,10,9)"},
        {false, false, true, A(2, 1, 4, 3), A(0, 0, 10, 10), "(1,2,3,4)"},
        {true, false, true, A(12, 21, 14, 23), A(10, 20, 20, 30), "(11,26,13,28)"},
    };
    for (const Case &c : cases) {
        displayio_area_t out;
        displayio_area_transform_within(c.mx, c.my, c.t, &c.inner, &c.whole, &out);
        EXPECT_EQ(S(out), c.out) << S(c.inner);
    }
}

TEST(Area, CanonSizeEqual) {
    // Both axes are given end first, so canon has to swap each pair. The result is 4 wide and 5
    // high, hence the size of 20.
    displayio_area_t a = A(5, 7, 1, 2);
    displayio_area_canon(&a);
    EXPECT_EQ(S(a), "(1,2,5,7)");
    EXPECT_EQ(displayio_area_width(&a), 4);
    EXPECT_EQ(displayio_area_size(&a), 20u);
    displayio_area_t b = a;
    b.next = &a;
    EXPECT_TRUE(displayio_area_equal(&a, &b));  // next is ignored
    displayio_area_shift(&b, -1, 3);
    EXPECT_EQ(S(b), "(0,5,4,10)");
}

// Covers the two ways of packing several pixels into a byte. When pixels share a row, index 5 at
// depth 1 is byte 0, bit 5 (0x20), or bit 2 (0x04) when reversed. Otherwise a byte holds a
// vertical strip: with width 4, index 5 is column 1, row 1, which is byte 1, bit 1.
TEST(PixelStore, PackingTable) {
    struct Case {
        int depth;
        bool share_row, reverse;
        uint16_t width;
        uint32_t i, value;
        int byte;
        uint8_t bits;
    };
    const Case cases[] = {
        {1, false, false, 4, 5, 1, 1, 0x02},  // row 1, column 1: second column byte, bit 1
        {1, false, true, 4, 5, 1, 1, 0x40},   // reversed: bit 6
        {1, true, false, 4, 5, 1, 0, 0x20},   {1, true, true, 4, 5, 1, 0, 0x04},     {2, true, true, 8, 1, 3, 0, 0x30},
        {4, true, false, 8, 3, 0xA, 1, 0xA0}, {4, false, false, 3, 4, 0xC, 1, 0xC0},  // row 1 of a two-row byte column
    };
    for (const Case &c : cases) {
        _displayio_colorspace_t cs = {};
        cs.depth = uint8_t(c.depth);
        cs.pixels_in_byte_share_row = c.share_row;
        cs.reverse_pixels_in_byte = c.reverse;
        uint32_t buffer[4] = {};
        displayio_pixel_store(&cs, buffer, c.width, c.i, c.value);
        const uint8_t *bytes = (const uint8_t *)buffer;
        // Goes over the whole 16-byte buffer, not just the expected byte, so a stray write to a
        // neighbour also fails.
        for (int b = 0; b < 16; b++) {
            EXPECT_EQ(bytes[b], b == c.byte ? c.bits : 0) << "depth " << c.depth << " byte " << b;
        }
    }
}

// The pixel index is scaled by the pixel size. At 24 bits, index 1 fills bytes 3 to 5; at 16 bits,
// index 4 fills bytes 8 and 9; at 32 bits, index 3 fills the last word. The ranges don't meet, so
// the buffer needs no clearing between stores.
TEST(PixelStore, WideDepths) {
    _displayio_colorspace_t cs = {};
    uint32_t buffer[4] = {};
    cs.depth = 24;
    displayio_pixel_store(&cs, buffer, 4, 1, 0x123456);
    const uint8_t *b = (const uint8_t *)buffer;
    EXPECT_EQ(b[3], 0x56);  // lowest byte first
    EXPECT_EQ(b[5], 0x12);
    cs.depth = 16;
    displayio_pixel_store(&cs, buffer, 4, 4, 0xBEEF);
    EXPECT_EQ(((uint16_t *)buffer)[4], 0xBEEF);
    cs.depth = 32;
    displayio_pixel_store(&cs, buffer, 4, 3, 0xCAFEF00D);
    EXPECT_EQ(buffer[3], 0xCAFEF00Du);
}

// Starts and stops the scripting environment around each test that uses it, so scene_run and
// scene_global work inside the test and scripts don't share names across tests. The tests on plain
// area, packing and colour functions do without it.
class Core : public ::testing::Test {
protected:
    void SetUp() override { scene_env_start(); }
    void TearDown() override { scene_env_stop(); }
};

// One red pixel at user (0, 0) on a 240 x 135 panel (native sizes, then rotated).
const char *one_pixel_scene = R"(
import displayio
b = displayio.Bitmap(1, 1, 2)
b[0] = 1
p = displayio.Palette(2)
p[1] = 0xFF0000
root = displayio.Group()
root.append(displayio.TileGrid(b, pixel_shader=p))
)";

// Attaches one scene to a fresh display per rotation and checks both the computed transform and
// where the pixel really lands. The two are checked separately because a transform can look right
// while the drawing uses it wrongly.
TEST_F(Core, RotationMapsUserOrigin) {
    struct Case {
        int rotation;
        int native_w, native_h;
        const char *area;
        // tx and ty are edges, not pixel positions. With dx = -1 and tx = 135 the first user pixel
        // spans 135 down to 134, so it lands in column 134.
        int tx, dx, ty, dy;
        int col, row;
    };
    const Case cases[] = {
        {0, 240, 135, "(0,0,240,135)", 0, 1, 0, 1, 0, 0},
        {90, 135, 240, "(0,0,135,240)", 135, -1, 0, 1, 134, 0},
        {180, 240, 135, "(0,0,240,135)", 240, -1, 135, -1, 239, 134},
        {270, 135, 240, "(0,0,135,240)", 0, 1, 240, -1, 0, 239},
        {450, 135, 240, "(0,0,135,240)", 135, -1, 0, 1, 134, 0},
        {-90, 135, 240, "(0,0,135,240)", 0, 1, 240, -1, 0, 239},  // -90 turns the other way: 270
    };
    ASSERT_EQ(scene_run(one_pixel_scene), "");
    for (const Case &c : cases) {
        Offscreen d;
        offscreen_init(&d, uint16_t(c.native_w), uint16_t(c.native_h), c.rotation % 360, 16, false, true, false, false);
        // Gets the raw angle, unlike the init call above, so the values 450 and -90 test the
        // normalisation here.
        displayio_display_core_set_rotation(&d.core, c.rotation);
        EXPECT_EQ(S(d.core.area), c.area) << c.rotation;
        // The C++ remainder keeps the sign, so -90 % 360 is -90; adding 360 and reducing again
        // gives 270. For 450 the steps are 90, 450, 90.
        EXPECT_EQ(d.core.rotation, ((c.rotation % 360) + 360) % 360);
        EXPECT_EQ(d.core.transform.x, c.tx);
        EXPECT_EQ(d.core.transform.dx, c.dx);
        EXPECT_EQ(d.core.transform.y, c.ty);
        EXPECT_EQ(d.core.transform.dy, c.dy);
        ASSERT_TRUE(offscreen_set_root(&d, scene_group("root")));
        offscreen_refresh(&d);
        // Full red in RGB565 is 31 shifted left by 11, which is 0xF800.
        EXPECT_EQ(offscreen_pixel(&d, c.col, c.row), 0xF800u) << c.rotation;
        // The next case attaches the same root group to a new display, and a group that is still
        // another display's root is refused, so the release has to come first.
        release_display_core(&d.core);
    }
}

TEST_F(Core, ValidateRotation) {
    EXPECT_EQ(displayio_display_core_validate_rotation(-90), 270);
    EXPECT_EQ(displayio_display_core_validate_rotation(450), 90);
    ASSERT_EQ(scene_run("import displayio\n"), "");
    nlr_buf_t nlr;
    // Set before nlr_push and changed only after the jump has come back, so its value is well
    // defined after the non-local return.
    bool raised = false;
    // nlr_push returns 0 the first time and non-zero when an exception jumps back here. 45 is not
    // a multiple of 90, so the call should raise and skip nlr_pop, which belongs to the normal
    // path only: the jump has already unlinked the buffer.
    if (nlr_push(&nlr) == 0) {
        displayio_display_core_validate_rotation(45);
        nlr_pop();
    } else {
        raised = true;
    }
    EXPECT_TRUE(raised);
}

TEST_F(Core, ClipRoundsToWholeBytes) {
    Offscreen d;
    offscreen_init(&d, 16, 16, 0, 1, true, false, false, false);  // byte columns 8 pixels tall
    displayio_area_t dirty = A(2, 3, 5, 6), clipped;
    // At depth 1 with vertical bytes, rows are rounded out to multiples of 8, so y 3..6 becomes
    // 0..8. Columns need no rounding and stay 2..5.
    ASSERT_TRUE(displayio_display_core_clip_area(&d.core, &dirty, &clipped));
    EXPECT_EQ(S(clipped), "(2,0,5,8)");
    Offscreen r;
    offscreen_init(&r, 20, 8, 0, 1, true, true, false, false);
    dirty = A(9, 1, 17, 2);
    // Here bytes run along the row, so x is rounded instead: 9 goes down to 8 and 17 up to 24,
    // past the panel width of 20.
    ASSERT_TRUE(displayio_display_core_clip_area(&r.core, &dirty, &clipped));
    EXPECT_EQ(S(clipped), "(8,1,24,2)");  // may reach past the panel edge by less than a byte
    // Starts at x = 30 on a panel 20 wide, so nothing is left after clipping and the function
    // reports false.
    dirty = A(30, 0, 40, 5);
    EXPECT_FALSE(displayio_display_core_clip_area(&r.core, &dirty, &clipped));
}

// The checks build on each other: g stays the root of d until the null root frees it, and only
// then can the other display take it. Reordering the calls changes the expected answers.
TEST_F(Core, RootGroupRules) {
    ASSERT_EQ(scene_run("import displayio\ng = displayio.Group()\ninner = displayio.Group()\ng.append(inner)\n"), "");
    Offscreen d;
    offscreen_init(&d, 8, 8, 0, 16, false, true, false, false);
    EXPECT_TRUE(offscreen_set_root(&d, scene_group("g")));
    EXPECT_TRUE(offscreen_set_root(&d, scene_group("g")));       // the same root again
    EXPECT_FALSE(offscreen_set_root(&d, scene_group("inner")));  // sits inside another group
    Offscreen other;
    offscreen_init(&other, 8, 8, 0, 16, false, true, false, false);
    EXPECT_FALSE(offscreen_set_root(&other, scene_group("g")));  // another display's root
    EXPECT_TRUE(offscreen_set_root(&d, nullptr));
    EXPECT_TRUE(offscreen_set_root(&other, scene_group("g")));
    // After losing its root, d still has the whole panel due for redraw, so the old picture would
    // not be left standing.
    EXPECT_TRUE(d.core.full_refresh);
}

TEST_F(Core, BitmapStrideHoldsRoundedDownPacking) {
    // 3 bits per value pack two values per byte: 32 values need 16 bytes a row, more than
    // (32 * 3 + 31) / 32 words.
    ASSERT_EQ(scene_run("import displayio\nholder = displayio.Bitmap(1, 1, 2)\n"), "");
    // The script object only supplies an allocated bitmap; it is constructed again in place below,
    // where the value size is given directly in bits.
    displayio_bitmap_t *b = (displayio_bitmap_t *)OV_OBJ_TO_PTR(scene_global("holder"));
    common_hal_displayio_bitmap_construct(b, 32, 2, 3);
    // The stride counts 32-bit words. Two values per byte make 16 bytes, or 4 words, a row; the
    // tight formula gives (96 + 31) / 32 = 3 words, room for only 24 values.
    EXPECT_EQ(b->stride, 4);
    for (int x = 0; x < 32; x++) common_hal_displayio_bitmap_set_pixel(b, int16_t(x), 0, uint32_t(x % 8));
    for (int x = 0; x < 32; x++) EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, int16_t(x), 0), uint32_t(x % 8));
    // Row 1 must still be zero. With a stride of 3 words, values 24 to 31 of row 0 would have
    // spilled into it.
    for (int x = 0; x < 32; x++) EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, int16_t(x), 1), 0u);
    common_hal_displayio_bitmap_fill(b, 5);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 31, 1), 5u);
    // The value 5 sits at shifts 3 and 0: 5 * 8 + 5 = 45, which is 0x2D. The top two bits of the
    // byte stay unused.
    EXPECT_EQ(((uint8_t *)b->data)[0], 0x2D);  // shifts 3 and 0 in each byte
    // 32 bits: the whole word survives fill (no 16-bit mask, no shift by 32).
    common_hal_displayio_bitmap_construct(b, 3, 2, 32);
    common_hal_displayio_bitmap_fill(b, 0xDEADBEEF);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 2, 1), 0xDEADBEEFu);
    EXPECT_EQ(b->bitmask, 0xFFFFFFFFu);
}

// Dirty-area refresh: after each change only the changed area is redrawn, and the frame then
// equals a full redraw of the same scene.
const char *sprite_scene = R"(
import displayio
sheet = displayio.Bitmap(20, 10, 4)
for i in range(200):
    sheet[i] = (i * 7 + i // 20) % 4
pal = displayio.Palette(4)
pal[0] = 0x000000
pal[1] = 0xFF8000
pal[2] = 0x20C0FF
pal[3] = 0xFFFFFF
pal.make_transparent(0)
back = displayio.Bitmap(8, 8, 4)
back.fill(2)
bg = displayio.TileGrid(back, pixel_shader=pal, width=8, height=5)
sprite = displayio.TileGrid(sheet, pixel_shader=pal, tile_width=10, tile_height=10, x=3, y=4)
grid = displayio.TileGrid(sheet, pixel_shader=pal, width=3, height=2, tile_width=10, tile_height=10, x=20, y=10)
inner = displayio.Group(scale=2, x=5, y=2)
inner.append(grid)
root = displayio.Group()
root.append(bg)
root.append(inner)
root.append(sprite)
)";

// One script change and what its refresh should cost. The pixel count is compared only when areas
// is checked too and the depth is at least 8; a pixels value of 0 leaves it open.
struct Step {
    const char *code;
    int areas;
    uint64_t pixels;
};  // -1: not checked

// Redraws the whole panel from a cleared frame and compares: what the dirty refresh left in the
// frame must equal it. (The redraw changes no state: the tree is clean after a refresh.)
void check_against_full(Offscreen *d, int rotation, int depth) {
    // Copied before the clear below, since the full redraw writes into the same frame.
    std::vector<uint8_t> dirty_frame = d->frame;
    // The counter describes the latest refresh, and the redraw below overwrites it. It is put back
    // at the end so the caller still sees the count of its own refresh.
    uint64_t written = d->pixels_written;
    // Without the clear, pixels that the full redraw failed to write would keep the dirty
    // refresh's result and compare equal.
    std::fill(d->frame.begin(), d->frame.end(), 0);
    offscreen_refresh(d, true);
    // Comparing inside EXPECT_TRUE keeps a failure to one short message instead of printing the
    // contents of both frames.
    EXPECT_TRUE(d->frame == dirty_frame) << "rotation " << rotation << " depth " << depth;
    d->pixels_written = written;
}

TEST_F(Core, DirtyRefreshMatchesFullRedraw) {
    struct Config {
        int rotation, depth;
        bool gray, share_row;
    };
    // Mixes the four rotations with whole-byte and sub-byte depths, and with bytes that run along
    // rows or down columns, since clipping and packing depend on these together.
    const Config configs[] = {{0, 16, false, true},  {90, 16, false, true}, {180, 8, true, true},
                              {270, 4, false, true}, {0, 1, true, false},   {90, 2, true, false}};
    // The steps run in order on one scene, and each starts from the state the previous one left.
    // Moving the sprite by one joins x 3..13 and 4..14 into 3..14, 11 wide; the far move leaves
    // two separate areas of 100 pixels.
    const Step steps[] = {
        {"sprite.x += 1", 1, 11 * 10},             // one pixel: one 11 x 10 area
        {"sprite.x = 70; sprite.y = 40", 2, 200},  // far: the old and new 10 x 10 areas apart
        {"sprite[0] = 1", 1, 100},
        {"grid[4] = 0", 1, 400},  // one cell of a scaled grid: 20 x 20
        {"sheet[5, 5] = 3", -1, 0},
        {"pal[2] = 0x00FF00", -1, 0},
        {"sprite.flip_x = True", 1, 100},
        {"inner.x = 1", -1, 0},
        {"sprite.hidden = True", 1, 100},
        {"sprite.hidden = False", 1, 100},
        {"root.remove(inner)", 1, 0},
        {"grid.transpose_xy = True; root.insert(1, inner)", -1, 0},
        {"inner.hidden = True", -1, 0},
    };
    for (const Config &c : configs) {
        // Builds the scene again for each configuration, because the steps move, hide and
        // re-insert its objects.
        ASSERT_EQ(scene_run(sprite_scene), "");
        Offscreen d;
        // Width and height are swapped for 90 and 270 degrees, so the scene always sees a 96 x 64
        // area and the step sizes hold for every rotation.
        offscreen_init(&d, c.rotation % 180 ? 64 : 96, c.rotation % 180 ? 96 : 64, c.rotation, c.depth, c.gray,
                       c.share_row, true, false);
        ASSERT_TRUE(offscreen_set_root(&d, scene_group("root")));
        offscreen_refresh(&d);
        // The first refresh has no earlier frame to build on and must cover the whole panel, 6144
        // pixels.
        EXPECT_EQ(d.pixels_written, uint64_t(96) * 64);
        check_against_full(&d, c.rotation, c.depth);
        for (const Step &s : steps) {
            ASSERT_EQ(scene_run(s.code), "") << s.code;
            offscreen_refresh(&d);
            // Below 8 bits, area edges are widened to whole bytes, so the exact pixel count
            // depends on position and packing. The number of areas is still checked.
            bool byte_rounding = c.depth < 8;
            if (s.areas >= 0) {
                EXPECT_EQ(int(d.last_areas.size()), s.areas) << s.code << " rot " << c.rotation;
            }
            if (s.areas >= 0 && s.pixels != 0 && !byte_rounding) {
                EXPECT_EQ(d.pixels_written, s.pixels) << s.code << " rot " << c.rotation;
            }
            // Holds for every step, including those with no exact figures: a change must not fall
            // back to redrawing the whole panel.
            EXPECT_LT(d.pixels_written, uint64_t(96) * 64) << s.code;
            check_against_full(&d, c.rotation, c.depth);
            // Later steps build on this state, so after one failure their results would say
            // nothing more.
            if (HasFailure()) return;
        }
        offscreen_refresh(&d);
        EXPECT_EQ(d.pixels_written, 0u);  // nothing changed: nothing drawn
        release_display_core(&d.core);
    }
}

}  // namespace

#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/TileGrid.h"

namespace {

// The hue circle has 240 steps, with red at 0, green at 80 and blue at 160. Luma adds up by
// channel: yellow is 19 + 182 = 201. Chroma is the largest channel minus the smallest, so greys
// give 0, and their hue is 0 as well.
TEST(Color, HueLumaChromaTable) {
    struct Case {
        uint32_t rgb;
        uint8_t hue, luma, chroma;
    };
    const Case cases[] = {
        {0xFF0000, 0, 19, 255},   {0x00FF00, 80, 182, 255},  {0x0000FF, 160, 54, 255},
        {0xFF00FF, 200, 73, 255}, {0x808080, 0, 128, 0},     {0x7F7F7F, 0, 127, 0},
        {0xFFFF00, 40, 201, 255}, {0x00FFFF, 120, 236, 255}, {0xFF8000, 20, 110, 255},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(displayio_colorconverter_compute_hue(c.rgb), c.hue) << std::hex << c.rgb;
        EXPECT_EQ(displayio_colorconverter_compute_luma(c.rgb), c.luma) << std::hex << c.rgb;
        EXPECT_EQ(displayio_colorconverter_compute_chroma(c.rgb), c.chroma) << std::hex << c.rgb;
    }
    // Hue distance is taken the short way round, so 0 and 235 are 5 apart. A distance of 10 still
    // matches and 11 does not, as the next two checks show.
    EXPECT_TRUE(displayio_colorconverter_hue_match(0, 235));  // wraps round 240
    EXPECT_TRUE(displayio_colorconverter_hue_match(80, 90));
    EXPECT_FALSE(displayio_colorconverter_hue_match(80, 91));
}

// Output formats of the one conversion: grey, tri- and four-colour planes, e-paper codes.
TEST(Color, ConvertTable) {
    struct Case {
        int depth;
        bool grey, tri, four, six, seven;
        uint8_t hue1, hue2;
        uint32_t rgb;
        bool opaque;
        uint32_t out;
    };
    // In RGB332, 0xFF8040 keeps 3, 3 and 2 top bits: 111, 100, 01, which is 0xF1. At 4 bits
    // without a palette, 0xFF80FF gives one top bit per channel and a zero: 1110, or 0xE.
    const Case cases[] = {
        {1, true, false, false, false, false, 0, 0, 0x808080, true, 1},  // luma 128
        {1, true, false, false, false, false, 0, 0, 0x7F7F7F, true, 0},  // luma 127
        {4, true, false, false, false, false, 0, 0, 0xFFFFFF, true, 15},
        {8, false, false, false, false, false, 0, 0, 0xFF8040, true, 0xF1},  // RGB332
        {4, false, false, false, false, false, 0, 0, 0xFF80FF, true, 0xE},   // RGB and a zero bit
        {4, false, false, false, true, false, 0, 0, 0x0000FF, true, 5},      // six colours: blue
        {4, false, false, false, false, true, 0, 0, 0x00FF00, true, 2},      // seven colours: green
        {4, false, false, false, false, true, 0, 0, 0x909090, true, 1},      // low chroma: white
        {1, false, true, false, false, false, 0, 0, 0xFF0000, true, 1},      // colour plane, hue match
        {1, true, true, false, false, false, 0, 0, 0xFF0000, true, 0},       // grey pass of the match
        {1, true, true, false, false, false, 0, 0, 0xFFFFFF, true, 1},       // grey pass keeps luma
        {1, false, true, false, false, false, 0, 0, 0x00FF00, true, 0},
        {2, false, false, true, false, false, 0, 80, 0x00FF00, true, 3},  // four colours
        {2, false, false, true, false, false, 0, 80, 0xFF0000, true, 2},
        {2, false, false, true, false, false, 0, 80, 0xFFFFFF, true, 1},
        {1, false, false, false, false, false, 0, 0, 0xFFFFFF, false, 0},  // no 1-bit colour
        {24, false, false, false, false, false, 0, 0, 0x123456, true, 0x123456},
    };
    for (const Case &c : cases) {
        _displayio_colorspace_t cs = {};
        cs.depth = uint8_t(c.depth);
        cs.grayscale = c.grey;
        // The lowest luma bit that is kept. Depth 1 gives 7, so 128 >> 7 is 1 and 127 >> 7 is 0;
        // depth 4 gives 4, so 255 >> 4 is 15. From depth 8 up it is 0.
        cs.grayscale_bit = uint8_t(8 - (c.depth < 8 ? c.depth : 8));
        cs.tricolor = c.tri;
        cs.fourcolor = c.four;
        cs.sixcolor = c.six;
        cs.sevencolor = c.seven;
        cs.tricolor_hue = c.hue1;
        cs.fourcolor_hue = c.hue2;
        displayio_input_pixel_t in = {};
        in.pixel = c.rgb;
        // Starts as opaque, so the case with no 1-bit colour passes only if the conversion clears
        // the flag itself.
        displayio_output_pixel_t out = {0, true};
        displayio_convert_color(&cs, false, &in, &out);
        EXPECT_EQ(out.opaque, c.opaque) << std::hex << c.rgb << " depth " << std::dec << c.depth;
        // An output that is not opaque carries no meaningful pixel value, so only the flag is
        // compared for it.
        if (c.opaque) {
            EXPECT_EQ(out.pixel, c.out) << std::hex << c.rgb << " depth " << std::dec << c.depth;
        }
    }
    // RGB565 byte-swapped for panels that take the high byte last.
    _displayio_colorspace_t cs = {};
    cs.depth = 16;
    cs.reverse_bytes_in_word = true;
    displayio_input_pixel_t in = {};
    in.pixel = 0xFF0000;
    displayio_output_pixel_t out = {0, true};
    displayio_convert_color(&cs, false, &in, &out);
    // Red is 0xF800 in RGB565; exchanging its two bytes gives 0x00F8.
    EXPECT_EQ(out.pixel, 0x00F8u);
}

TEST(Color, DitherNoiseIsDeterministicAndBounded) {
    uint32_t seen_max = 0;
    for (uint32_t x = 0; x < 64; x++) {
        uint32_t n = displayio_colorconverter_dither_noise_2(x, 3);
        // Two-dimensional noise is the one-dimensional noise at x + y * 65535, so the same
        // position gives the same value on each redraw.
        EXPECT_EQ(n, displayio_colorconverter_dither_noise_1(x + 3 * 65535));
        EXPECT_LE(n, 255u);
        seen_max = n > seen_max ? n : seen_max;
    }
    // The bound of 255 alone would also pass for noise stuck at zero; this asks for values in the
    // upper half too.
    EXPECT_GT(seen_max, 128u);
}

TEST_F(Core, BitmapDirtyClipsAndFinishEmpties) {
    ASSERT_EQ(scene_run("import displayio\nbm = displayio.Bitmap(10, 10, 2)\n"), "");
    displayio_bitmap_t *b = (displayio_bitmap_t *)OV_OBJ_TO_PTR(scene_global("bm"));
    EXPECT_EQ(S(b->dirty_area), "(0,0,10,10)");  // a new bitmap is dirty all over
    displayio_area_t tail = A(0, 0, 1, 1);
    // The areas form a linked list built from the tail. A dirty bitmap puts its own area at the
    // head; once finished, it hands back the tail unchanged.
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &b->dirty_area);
    displayio_bitmap_finish_refresh(b);
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &tail);
    ASSERT_EQ(scene_run("bm.dirty(5, 5, 100, 100)\n"), "");
    EXPECT_EQ(S(b->dirty_area), "(5,5,10,10)");
    // Marks are joined with what is already dirty, so the area has to be emptied before the next
    // one can be checked alone.
    displayio_bitmap_finish_refresh(b);
    ASSERT_EQ(scene_run("bm.dirty()\n"), "");
    EXPECT_EQ(S(b->dirty_area), "(0,0,10,10)");
    displayio_bitmap_finish_refresh(b);
    // Pixel (3,4) marks (3,4,4,5) and pixel (1,2) marks (1,2,2,3); their union is (1,2,4,5).
    ASSERT_EQ(scene_run("bm[3, 4] = 1\nbm[1, 2] = 1\n"), "");
    EXPECT_EQ(S(b->dirty_area), "(1,2,4,5)");
}

// A bitmap deinitialised while a TileGrid and a memoryview still use it: the grid draws value 0,
// the view keeps its storage, nothing touches freed memory.
TEST_F(Core, DeinitialisedBitmapReadsZero) {
    // Filling with 3 at two bits per pixel makes each byte 0xFF. The collection and the 50 arrays
    // give the heap a chance to reuse the storage if it was wrongly freed, which would disturb
    // view[1]. Blue for value 0 and red for value 3 show which one the grid drew.
    ASSERT_EQ(scene_run(R"(
import displayio, gc
bm = displayio.Bitmap(4, 4, 4)
bm.fill(3)
view = memoryview(bm)
pal = displayio.Palette(4)
pal[0] = 0x0000FF
pal[3] = 0xFF0000
root = displayio.Group()
root.append(displayio.TileGrid(bm, pixel_shader=pal))
bm.deinit()
gc.collect()
junk = [bytearray(64) for i in range(50)]
view[0] = 0x55
)"),
              "");
    Offscreen d;
    offscreen_init(&d, 4, 4, 0, 16, false, true, false, false);
    ASSERT_TRUE(offscreen_set_root(&d, scene_group("root")));
    offscreen_refresh(&d);
    EXPECT_EQ(offscreen_pixel(&d, 0, 0), 0x001Fu);  // palette entry 0
    EXPECT_EQ(offscreen_pixel(&d, 3, 3), 0x001Fu);
    // Run after the refresh, so it also shows that drawing the deinitialised bitmap left the
    // view's bytes alone.
    EXPECT_EQ(scene_run("assert view[0] == 0x55 and view[1] == 0xFF\n"), "");
    release_display_core(&d.core);
}

// Transparency lets the layer below show and makes the fill report partial coverage; a tile
// index beyond 255 is read whole.
TEST_F(Core, TransparencyAndWideTiles) {
    ASSERT_EQ(scene_run(R"(
import displayio
under = displayio.Bitmap(2, 1, 2)
over = displayio.Bitmap(2, 1, 2)
over[1] = 1
pal = displayio.Palette(2)
pal[0] = 0x00FF00
pal[1] = 0xFF0000
pal2 = displayio.Palette(2)
pal2[1] = 0xFFFFFF
pal2.make_transparent(0)
root = displayio.Group()
root.append(displayio.TileGrid(under, pixel_shader=pal))
top = displayio.TileGrid(over, pixel_shader=pal2)
root.append(top)
strip = displayio.Bitmap(512, 1, 2)
strip[300, 0] = 1
wide = displayio.TileGrid(strip, pixel_shader=pal, width=1, height=1, tile_width=1, tile_height=1, x=0, y=1)
wide[0] = 300
root.append(wide)
)"),
              "");
    Offscreen d;
    offscreen_init(&d, 2, 2, 0, 16, false, true, false, false);
    ASSERT_TRUE(offscreen_set_root(&d, scene_group("root")));
    offscreen_refresh(&d);
    EXPECT_EQ(offscreen_pixel(&d, 0, 0), 0x07E0u);  // green from below through the transparent entry
    EXPECT_EQ(offscreen_pixel(&d, 1, 0), 0xFFFFu);
    EXPECT_EQ(offscreen_pixel(&d, 0, 1), 0xF800u);  // tile 300 (not 44) holds the set pixel
    displayio_tilegrid_t *top = (displayio_tilegrid_t *)OV_OBJ_TO_PTR(scene_global("top"));
    // The top layer is filled directly here, using a copy of the display's colour settings, to see
    // the coverage result that a normal refresh keeps to itself.
    _displayio_colorspace_t cs = d.core.colorspace;
    displayio_area_t area = A(0, 0, 2, 1);
    uint32_t mask[1] = {0}, buffer[2] = {0, 0};
    // False means the area is not fully covered, so layers below still have to draw. Pixel 0 is
    // transparent and leaves its mask bit clear; pixel 1 sets bit 1, giving 0x2.
    EXPECT_FALSE(displayio_tilegrid_fill_area(top, &cs, &area, mask, buffer));
    EXPECT_EQ(mask[0], 0x2u);  // only the opaque pixel is claimed
    release_display_core(&d.core);
}

}  // namespace

namespace {

// Several cells may show the one tile of a single-tile bitmap: a change in the bitmap redraws
// every cell, not only the first.
TEST_F(Core, SingleTileBitmapInManyCells) {
    ASSERT_EQ(scene_run(R"(
import displayio
pic = displayio.Bitmap(3, 3, 2)
pal = displayio.Palette(2)
pal[1] = 0xFFFFFF
root = displayio.Group()
root.append(displayio.TileGrid(pic, pixel_shader=pal, width=3, height=2))
)"),
              "");
    Offscreen d;
    offscreen_init(&d, 9, 6, 0, 16, false, true, false, false);
    ASSERT_TRUE(offscreen_set_root(&d, scene_group("root")));
    // Draws the unchanged scene first, so the second refresh has only the bitmap change to act on.
    // Without it the initial full redraw would hide a missed cell.
    offscreen_refresh(&d);
    ASSERT_EQ(scene_run("pic[1, 1] = 1\n"), "");
    offscreen_refresh(&d);
    for (int cell = 0; cell < 6; cell++) {
        // Picks the centre of each 3 x 3 cell: cell 4 is column 1, row 1, so its centre is pixel
        // (4, 4).
        EXPECT_EQ(offscreen_pixel(&d, (cell % 3) * 3 + 1, (cell / 3) * 3 + 1), 0xFFFFu) << "cell " << cell;
    }
    check_against_full(&d, 0, 16);
    release_display_core(&d.core);
}

}  // namespace

#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"

namespace {

// Drawing marks one past the last row and column it drew, so a display redraws all of it.
TEST_F(Core, BitmaptoolsDirtyReachesLastPixel) {
    ASSERT_EQ(scene_run(R"(
import displayio, bitmaptools, array
bm = displayio.Bitmap(20, 20, 2)
)"),
              "");
    displayio_bitmap_t *b = (displayio_bitmap_t *)OV_OBJ_TO_PTR(scene_global("bm"));
    struct Case {
        const char *code;
        const char *dirty;
    };
    // Ends are exclusive: the polygon spans x 2..9 and y 3..8, giving (2,3,10,9), and the circle
    // spans 7..13, giving 14. fill_region already takes exclusive ends, so nothing is added.
    // Earlier shapes stay in the bitmap, but the last fill still reaches all four edges.
    const Case cases[] = {
        {"bitmaptools.draw_polygon(bm, array.array('h', [2, 9, 5]), array.array('h', [3, 3, 8]), 1)", "(2,3,10,9)"},
        {"bitmaptools.draw_circle(bm, 10, 10, 3, 1)", "(7,7,14,14)"},
        {"bitmaptools.draw_line(bm, 4, 1, 1, 6, 1)", "(1,1,5,7)"},
        {"bitmaptools.fill_region(bm, 3, 4, 6, 5, 1)", "(3,4,6,5)"},
        {"bitmaptools.boundary_fill(bm, 0, 0, 1)", "(0,0,20,20)"},
    };
    for (const Case &c : cases) {
        // Empties the dirty area first, since otherwise a case would report its union with the
        // shapes drawn before it.
        displayio_bitmap_finish_refresh(b);
        ASSERT_EQ(scene_run(c.code), "") << c.code;
        EXPECT_EQ(S(b->dirty_area), c.dirty) << c.code;
    }
}

// Ctrl-C during a flood fill stops it at once, marks nothing and leaves the interrupt pending.
TEST_F(Core, BoundaryFillStopsAtInterrupt) {
    ASSERT_EQ(scene_run("import displayio\nbm = displayio.Bitmap(30, 30, 2)\n"), "");
    displayio_bitmap_t *b = (displayio_bitmap_t *)OV_OBJ_TO_PTR(scene_global("bm"));
    displayio_bitmap_finish_refresh(b);
    // Raised before the fill starts, so it is already pending at the fill's first check.
    ov_sched_keyboard_interrupt();
    common_hal_bitmaptools_boundary_fill(b, 0, 0, 1, BITMAPTOOLS_NO_COLOR);
    EXPECT_TRUE(ov_hal_is_interrupted());
    int filled = 0;
    for (int y = 0; y < 30; y++) {
        // The bitmap holds only 0 and 1, so the sum of its values is the number of filled pixels.
        for (int x = 0; x < 30; x++) filled += common_hal_displayio_bitmap_get_pixel(b, int16_t(x), int16_t(y));
    }
    EXPECT_EQ(filled, 1);  // the first pixel, then the check
    // Equal x ends mean an empty area: the stopped fill has not marked even the pixel it wrote.
    EXPECT_EQ(b->dirty_area.x1, b->dirty_area.x2);
    // The interrupt left pending by the fill surfaces in the next script, whose error text names
    // it. This proves it was kept for the interpreter rather than swallowed.
    EXPECT_NE(scene_run("x = 1\nfor i in range(3):\n    x += 1\n").find("KeyboardInterrupt"), std::string::npos);
}

}  // namespace
