// Piece planning, sequence checks, FramebufferDisplay over a test double of the framebuffer
// protocol, and the run-end copy of heap bus records into the bus slot.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "rtos/device.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/framebufferio/FramebufferDisplay.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/displayio/bus_core.h"
#include "tests/unit/displayio/scene_env.h"

namespace {

// The second corner is exclusive: A(0, 0, 100, 2) holds 200 pixels.
displayio_area_t A(int x1, int y1, int x2, int y2) {
    return displayio_area_t{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), nullptr};
}

// ---- piece planning ----

TEST(Plan, PiecesFitTheBufferTable) {
    struct Case {
        // The units are the steps in which a piece may grow, such as 8 rows where a byte holds 8
        // pixels of one column; rows and columns are the expected plan.
        int w, h, depth, row_unit, column_unit, rows, columns;
    };
    // The cases share one buffer size: 256 pixels at 16 bits, 1024 at 4 bits and 4096 at 1 bit are
    // all 512 bytes. At width 128 that gives 4096 / 128 = 32 rows. At width 1024 only 4 rows would
    // fit, less than a unit of 8, so rows stay at 8 and columns drop to 4096 / 8 = 512.
    const Case cases[] = {
        {240, 240, 16, 1, 1, 1, 240},  // 256 pixels a buffer: one-row windows
        {320, 240, 16, 1, 1, 1, 256},  // a row wider than the buffer: column chunks
        {100, 2, 16, 1, 1, 2, 100},    // small area: one piece
        {128, 64, 1, 8, 1, 32, 128},   // column-packed mono: whole byte rows
        {1024, 64, 1, 8, 1, 8, 512},   // wider than 512: chunks, never 0 rows
        {5000, 10, 1, 1, 8, 1, 4096},  // row-packed: chunks of whole bytes
        {1000, 10, 4, 1, 2, 1, 1000},  // acep 4-bit: 1024 pixels a buffer
    };
    for (const Case &c : cases) {
        displayio_area_t area = A(0, 0, c.w, c.h);
        displayio_piece_plan_t plan;
        displayio_plan_pieces(&area, uint8_t(c.depth), uint16_t(c.row_unit), uint16_t(c.column_unit), &plan);
        EXPECT_EQ(plan.rows, c.rows) << c.w << "x" << c.h << "@" << c.depth;
        EXPECT_EQ(plan.columns, c.columns) << c.w << "x" << c.h << "@" << c.depth;
        EXPECT_LE(displayio_piece_bytes(uint32_t(plan.rows) * plan.columns, uint8_t(c.depth)),
                  DISPLAYIO_BUFFER_WORDS * 4u);
        // The pieces cover the area exactly once.
        uint64_t covered = 0;
        for (int y = 0; y < c.h; y += plan.rows) {
            for (int x = 0; x < c.w; x += plan.columns) {
                displayio_area_t piece;
                // Pieces at the edges have to be cut to the area: 320 columns split into 256 and
                // 64. Uncut pieces would push the sum above the area's size.
                displayio_plan_piece(&area, &plan, int16_t(x), int16_t(y), &piece);
                covered += displayio_area_size(&piece);
            }
        }
        EXPECT_EQ(covered, uint64_t(c.w) * c.h);
    }
}

// ---- sequence checks ----

std::string check_sequence(const std::vector<uint8_t> &seq, bool two_byte) {
    // Turns a raise into a string the table can compare. nlr_pop belongs to the normal return
    // only, since a raise has already unlinked the nlr buffer. The validator raises interpreter
    // exceptions, so the interpreter must be running.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        displayio_validate_sequence(seq.data(), uint32_t(seq.size()), two_byte, OV_QSTR_init_sequence);
        nlr_pop();
        return "ok";
    }
    return "error";
}

// Starts an interpreter for each test. TearDown releases the displays before stopping it, while
// the heap objects they may refer to still exist.
class Displays : public ::testing::Test {
protected:
    void SetUp() override { scene_env_start(); }
    void TearDown() override {
        common_hal_displayio_release_displays();
        scene_env_stop();
    }
};

TEST_F(Displays, SequenceLengthsTable) {
    struct Case {
        std::vector<uint8_t> seq;
        bool two_byte;
        const char *result;
    };
    // A command byte is followed by a length byte, whose 0x80 bit asks for a delay byte after the
    // data: 0x11 0x80 0x78 has no data and the delay 0x78. With two_byte the length takes two
    // bytes, high one first, so 0x00 0x03 fails when only two data bytes follow. An empty sequence
    // is valid.
    const Case cases[] = {
        {{0x11, 0x80, 0x78, 0x29, 0x00}, false, "ok"},
        {{0x36, 0x01, 0x08}, false, "ok"},
        {{0x36, 0x02, 0x08}, false, "error"},  // one data byte short
        {{0x11, 0x80}, false, "error"},        // the delay byte is missing
        {{0x29}, false, "error"},              // no length byte
        {{0x24, 0x00, 0x02, 0xAA, 0xBB}, true, "ok"},
        {{0x24, 0x00, 0x03, 0xAA, 0xBB}, true, "error"},
        {{}, false, "ok"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(check_sequence(c.seq, c.two_byte).c_str(), c.result) << c.seq.size();
    }
}

// Every aligned word of both slots that holds an address on the collected heap.
int heap_words_in_slots() {
    // Words are judged by value alone, without regard to the record's type, so a plain number that
    // looks like a heap address would count too. The tests therefore ask only whether the count is
    // zero.
    int n = 0;
    auto scan = [&](const void *p, size_t size) {
        const uintptr_t *w = (const uintptr_t *)p;
        for (size_t i = 0; i < size / sizeof(uintptr_t); i++) {
            if (gc_ptr_on_heap((const void *)w[i])) {
                n++;
            }
        }
    };
    scan(displays, sizeof displays);
    scan(display_buses, sizeof display_buses);
    return n;
}

// ---- the framebuffer protocol, served by a test double ----

struct FbDouble {
    // Must stay first: the interpreter reads an object's type through a pointer to its start.
    ov_obj_base_t base;
    int width, height, depth;
    // The length reported to the display, kept apart from sizeof mem so that a test can offer too
    // short a framebuffer.
    size_t len;
    uint8_t mem[64 * 64 * 2];
    uint8_t last_mask[64];
    int swaps;
};

// The protocol functions ignore their object argument and use this instance, so even a bare object
// on the heap is served from here.
FbDouble fb;

void fb_get_bufinfo(ov_obj_t, ov_buffer_info_t *bufinfo) {
    bufinfo->buf = fb.mem;
    bufinfo->len = fb.len;
    bufinfo->typecode = 'B';
}
void fb_swapbuffers(ov_obj_t, uint8_t *mask) {
    // One bit per row in whole bytes: 12 rows take (12 + 7) / 8 = 2.
    memcpy(fb.last_mask, mask, (size_t(fb.height) + 7) / 8);
    fb.swaps++;
}
// A null type is how the double shows that it has been deinitialised.
void fb_deinit(ov_obj_t) { fb.base.type = nullptr; }
int fb_get_width(ov_obj_t) { return fb.width; }
int fb_get_height(ov_obj_t) { return fb.height; }
int fb_get_color_depth(ov_obj_t) { return fb.depth; }

// Only the required members (and a depth for the second): every other value takes its default.
constexpr framebuffer_p_t make_proto(framebuffer_get_int_fun get_color_depth) {
    framebuffer_p_t p{};
    p.name = OV_QSTR_protocol_framebuffer;
    p.get_bufinfo = fb_get_bufinfo;
    p.swapbuffers = fb_swapbuffers;
    p.deinit = fb_deinit;
    p.get_width = fb_get_width;
    p.get_height = fb_get_height;
    p.get_color_depth = get_color_depth;
    return p;
}
// With no get_color_depth the display falls back to its own depth, which the defaults test expects
// to be 16.
const framebuffer_p_t minimal_proto = make_proto(nullptr);
const framebuffer_p_t mono_proto = make_proto(fb_get_color_depth);

OV_DEFINE_CONST_OBJ_TYPE(fb_minimal_type, OV_QSTR_framebuffer, OV_TF_NONE, protocol, &minimal_proto);
OV_DEFINE_CONST_OBJ_TYPE(fb_mono_type, OV_QSTR_framebuffer, OV_TF_NONE, protocol, &mono_proto);

void set_global(const char *name, ov_obj_t value) {
    // This lookup kind returns the entry of an existing key or adds one, so a repeated call
    // rebinds the name.
    ov_map_lookup(&OV_STATE_VM(dict_main).map, OV_OBJ_NEW_QSTR(qstr_from_str(name)), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = value;
}

void fb_reset(const ov_obj_type_t *type, int w, int h, int depth, size_t len) {
    // Clears pixels, mask and swap count along with the type, which is why the type is set
    // afterwards. Binding the global needs a running interpreter.
    memset(&fb, 0, sizeof fb);
    fb.base.type = type;
    fb.width = w;
    fb.height = h;
    fb.depth = depth;
    fb.len = len;
    set_global("fb", OV_OBJ_FROM_PTR(&fb));
}

TEST_F(Displays, FramebufferDefaultsAndDirtyRows) {
    fb_reset(&fb_minimal_type, 16, 12, 16, 16 * 12 * 2);
    // The first refresh shows an empty group over the whole panel, so that the second one's mask
    // reflects only the appended tile. auto_refresh=False keeps the swap count down to the two
    // explicit refreshes.
    ASSERT_EQ(scene_run("import framebufferio, displayio\n"
                        "d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)\n"
                        "try:\n    d.brightness\nexcept RuntimeError as e:\n    msg = str(e)\n"
                        "p = displayio.Palette(1)\np[0] = 0xFFFFFF\n"
                        "bm = displayio.Bitmap(16, 12, 1)\n"
                        "g = displayio.Group()\nd.root_group = g\nd.refresh()\n"
                        "t = displayio.TileGrid(displayio.Bitmap(2, 3, 1), pixel_shader=p, x=4, y=3)\n"
                        "g.append(t)\nd.refresh()\n"),
              "");
    framebufferio_framebufferdisplay_obj_t *d = &displays[0].framebuffer_display;
    EXPECT_EQ(d->core.colorspace.depth, 16);
    EXPECT_EQ(d->core.colorspace.bytes_per_cell, 2);
    EXPECT_EQ(d->native_frames_per_second, 60);
    // 16 pixels of 2 bytes each.
    EXPECT_EQ(d->row_stride, 32);
    EXPECT_STREQ(ov_obj_str_get_str(scene_global("msg")), "Brightness not adjustable");
    // The tile covers native rows 3 to 5: exactly those bits.
    EXPECT_EQ(fb.swaps, 2);
    // Bit n of byte 0 stands for row n: 0x08 + 0x10 + 0x20 = 0x38. Byte 1 holds rows 8 to 11,
    // which the tile does not reach.
    EXPECT_EQ(fb.last_mask[0], 0x38);
    EXPECT_EQ(fb.last_mask[1], 0x00);
    // White at (4, 3) in RGB565 (not byte-swapped by default).
    EXPECT_EQ(fb.mem[3 * 32 + 4 * 2], 0xFF);
    EXPECT_EQ(fb.mem[3 * 32 + 4 * 2 + 1], 0xFF);
    // Column 3 lies just left of the tile and must stay black.
    EXPECT_EQ(fb.mem[3 * 32 + 3 * 2], 0x00);
}

TEST_F(Displays, FramebufferLengthCheckRoundsUp) {
    // 10 pixels at 1 bit take 2 bytes a row: two rows need 4 bytes, not 2.
    fb_reset(&fb_mono_type, 10, 2, 1, 3);
    // The length of 3 is chosen to tell the roundings apart: rounding down gives 10 / 8 = 1 byte a
    // row, 2 in all, and would accept it.
    EXPECT_EQ(scene_run("import framebufferio\nframebufferio.FramebufferDisplay(fb, auto_refresh=False)\n"),
              "ValueError('framebuffer length must be >= 4',)");
    // Frees the slot for the next constructor, whatever the failed one left in it.
    common_hal_displayio_release_displays();
    fb_reset(&fb_mono_type, 10, 2, 1, 4);
    EXPECT_EQ(scene_run("import framebufferio\nd = framebufferio.FramebufferDisplay(fb, auto_refresh=False)\n"
                        "d.refresh()\n"),
              "");
}

TEST_F(Displays, FramebufferWithoutProtocolAndDeinitedFramebuffer) {
    EXPECT_EQ(scene_run("import framebufferio\nframebufferio.FramebufferDisplay(1)\n"),
              "TypeError(\"'int' object does not support 'protocol_framebuffer'\",)");
    common_hal_displayio_release_displays();
    fb_reset(&fb_minimal_type, 8, 8, 16, 8 * 8 * 2);
    ASSERT_EQ(scene_run("import framebufferio\nd = framebufferio.FramebufferDisplay(fb)\n"), "");
    fb.base.type = nullptr;  // the program deinitialised its framebuffer
    // With its framebuffer gone the display cannot outlive the run, so its slot has to be free
    // afterwards.
    reset_displays();
    EXPECT_FALSE(displayio_slot_occupied(&displays[0].base));
    // A framebuffer object on the collected heap goes with the run: the display is released too.
    fb_reset(&fb_minimal_type, 8, 8, 16, 8 * 8 * 2);
    // The header alone is enough, because the protocol functions work on fb and never look into
    // this object.
    ov_obj_base_t *heap_fb = (ov_obj_base_t *)m_malloc(sizeof(ov_obj_base_t));
    heap_fb->type = &fb_minimal_type;
    set_global("fb", OV_OBJ_FROM_PTR(heap_fb));
    ASSERT_EQ(scene_run("import framebufferio\nd = framebufferio.FramebufferDisplay(fb)\n"), "");
    reset_displays();
    EXPECT_FALSE(displayio_slot_occupied(&displays[0].base));
    // An empty slot is not enough: the pointer to heap_fb must be wiped from its memory as well.
    EXPECT_EQ(heap_words_in_slots(), 0);
}

// ---- the slots after a run ----

TEST_F(Displays, NoSlotPointsIntoTheHeapAfterARun) {
    // The programs cover a display of each kind. The second passes its sequences as bytearrays,
    // which are heap objects, so a display that kept pointers to them after the run would be
    // caught by the scan.
    const char *programs[] = {
        "import board, displayio, fourwire, busdisplay\n"
        "bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10, reset=board.D8)\n"
        "d = busdisplay.BusDisplay(bus, b'\\x29\\x00', width=16, height=8, auto_refresh=False)\n",
        "import board, displayio, fourwire, epaperdisplay\n"
        "bus = fourwire.FourWire(board.SPI(), command=board.D9, chip_select=board.D10)\n"
        "d = epaperdisplay.EPaperDisplay(bus, bytearray(b'\\x12\\x00'), bytearray(b'\\x10\\x00'), width=8,\n"
        "    height=8, ram_width=8, ram_height=8, write_black_ram_command=0x24,\n"
        "    refresh_display_command=bytearray(b'\\x20\\x00'))\n",
    };
    for (const char *program : programs) {
        ASSERT_EQ(scene_run(program), "") << program;
        // Runs in the same globals, so d and displayio from the program above are still bound.
        ASSERT_EQ(
            scene_run("g = displayio.Group()\n"
                      "g.append(displayio.TileGrid(displayio.Bitmap(4, 4, 2), pixel_shader=displayio.Palette(2)))\n"
                      "d.root_group = g\n"),
            "");
        // Also proves that the scan can find a heap pointer, without which the zero below would
        // mean little.
        EXPECT_GT(heap_words_in_slots(), 0);  // the program's root group
        reset_displays();
        EXPECT_EQ(heap_words_in_slots(), 0) << program;
        // The display itself survives the run; the splash takes the place of the program's group.
        EXPECT_EQ(displays[0].display.core.current_group, &tarnwick_splash);
        // Empties the slots so that the next program's display lands in displays[0] again.
        common_hal_displayio_release_displays();
    }
}

// ---- the run-end copy of a heap bus ----

TEST_F(Displays, HeapSpiBusCopyGetsItsOwnLockAndSignal) {
    busio_spi_obj_t *heap_spi = (busio_spi_obj_t *)m_malloc(sizeof(busio_spi_obj_t));
    memset(heap_spi, 0, sizeof *heap_spi);
    common_hal_busio_spi_construct_from_device(heap_spi, device_get_binding("spi4"));
    // The copy under test concerns bus records on the collected heap, so a record placed elsewhere
    // would leave it untested.
    ASSERT_TRUE(gc_ptr_on_heap(heap_spi));
    fourwire_fourwire_obj_t *fw = &allocate_display_bus()->fourwire_bus;
    fw->base.type = &fourwire_fourwire_type;
    common_hal_fourwire_fourwire_construct(fw, heap_spi, ov_const_none, ov_const_none, ov_const_none, 1000000, 0, 0);
    // The run ends while the heap record is locked and its signal raised.
    ASSERT_TRUE(common_hal_busio_spi_try_lock(heap_spi));
    heap_spi->signal.signaled = 1;
    reset_displays();
    // The bus now points into its own slot and no longer depends on the heap record.
    ASSERT_EQ(fw->bus, &fw->inline_bus);
    // A plain byte copy would bring along the owner, the lock count and the raised signal, leaving
    // the new bus locked by a lock that nobody releases on it.
    EXPECT_EQ(fw->inline_bus.mutex.owner, nullptr);
    EXPECT_EQ(fw->inline_bus.mutex.lock_count, 0u);
    EXPECT_EQ(fw->inline_bus.signal.signaled, 0u);
    EXPECT_FALSE(fw->inline_bus.has_lock);
    // The device, by contrast, must carry over: both records drive the same one.
    EXPECT_EQ(fw->inline_bus.spi_device, heap_spi->spi_device);
    // The copy works as a bus of its own: a transaction locks and unlocks it.
    EXPECT_TRUE(common_hal_fourwire_fourwire_begin_transaction(OV_OBJ_FROM_PTR(fw)));
    common_hal_fourwire_fourwire_end_transaction(OV_OBJ_FROM_PTR(fw));
    // The lock taken before the reset is still held on the heap record, since the transaction
    // locked only the copy.
    common_hal_busio_spi_unlock(heap_spi);
}

TEST_F(Displays, HeapI2cBusCopyGetsItsOwnLock) {
    busio_i2c_obj_t *heap_i2c = (busio_i2c_obj_t *)m_malloc(sizeof(busio_i2c_obj_t));
    memset(heap_i2c, 0, sizeof *heap_i2c);
    common_hal_busio_i2c_construct_from_device(heap_i2c, device_get_binding("i2c1"));
    // The bus record is filled in by hand instead of through its constructor, so the fields set
    // here are the ones the reset relies on.
    i2cdisplaybus_i2cdisplaybus_obj_t *bus = &allocate_display_bus()->i2cdisplay_bus;
    bus->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    bus->bus = heap_i2c;
    // The None type marks the reset pin as absent.
    bus->reset.base.type = &ov_type_NoneType;
    ASSERT_TRUE(common_hal_busio_i2c_try_lock(heap_i2c));
    reset_displays();
    ASSERT_EQ(bus->bus, &bus->inline_bus);
    // As with SPI, the heap record is locked at the time of the copy, and neither its owner nor
    // its count may come along.
    EXPECT_EQ(bus->inline_bus.mutex.owner, nullptr);
    EXPECT_EQ(bus->inline_bus.mutex.lock_count, 0u);
    EXPECT_FALSE(bus->inline_bus.has_lock);
    common_hal_busio_i2c_unlock(heap_i2c);
}

}  // namespace
