// The display panel models driven through the stand-in's SPI, I2C and GPIO calls, as a panel
// driver would: window and pixel writes read back from the PNG and the log, 3-wire decoding, OLED
// page and column writes, SH1107 addressing, memory LCD lines and VCOM, e-paper planes and busy
// timing under a time scale, and reset.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtos/i2c.h"
#include "rtos/kernel.h"
#include "rtos/spi.h"
#include "standin/drivers/models/models.h"
#include "tw_hw_sim.h"
#include "tw_standin.h"

namespace {

constexpr unsigned CS = 44, DC = 43, RST = 42, BUSY = 41;  // D10, D9, D8, D7

// A PNG as our writer makes it (8-bit RGB or grey of 1..8 bits, filter 0), as RGB or grey values.
struct Png {
    unsigned width = 0, height = 0, depth = 0, type = 0;
    std::vector<uint8_t> rows;
    unsigned stride() const { return type == 2 ? width * 3 : (width * depth + 7) / 8; }
    uint32_t rgb(unsigned x, unsigned y) const {
        const uint8_t *p = &rows[y * stride() + 3 * x];
        return uint32_t(p[0] << 16 | p[1] << 8 | p[2]);
    }
    unsigned grey(unsigned x, unsigned y) const {
        unsigned per = 8 / depth, byte = rows[y * stride() + x / per];
        return (byte >> (depth * (per - 1 - x % per))) & ((1u << depth) - 1);
    }
};

uint32_t be32(const std::string &s, size_t at) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s.data()) + at;
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool read_png(const std::string &path, Png *png) {
    *png = Png();
    std::ifstream f(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() < 8 || file.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return false;
    std::string idat;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t len = be32(file, at);
        std::string type = file.substr(at + 4, 4);
        std::string body = file.substr(at + 4, 4 + len);
        if (crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size())) != be32(file, at + 8 + len))
            return false;
        if (type == "IHDR") {
            png->width = be32(file, at + 8);
            png->height = be32(file, at + 12);
            png->depth = uint8_t(file[at + 16]);
            png->type = uint8_t(file[at + 17]);
        } else if (type == "IDAT") {
            idat += file.substr(at + 8, len);
        }
        at += 12 + len;
    }
    std::vector<uint8_t> raw((png->stride() + 1) * png->height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) != Z_OK ||
        size != raw.size())
        return false;
    for (unsigned y = 0; y < png->height; y++) {
        if (raw[y * (png->stride() + 1)] != 0) return false;
        png->rows.insert(png->rows.end(), raw.begin() + y * (png->stride() + 1) + 1,
                         raw.begin() + (y + 1) * (png->stride() + 1));
    }
    return true;
}

std::vector<std::string> read_lines(const std::string &path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

class Panels : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        tw_gpio_reset_for_tests();
        tw_spi_reset_for_tests();
        char tmpl[] = "/tmp/tw-panels-XXXXXX";
        dir = mkdtemp(tmpl);
        line(CS, 1);
        line(DC, 1);
        line(RST, 1);
    }
    void TearDown() override {
        tw_panels_flush();
        std::string cmd = "rm -rf " + dir;
        system(cmd.c_str());
        tw_kernel_set_time_scale(1);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    static void line(unsigned n, int level) { tw_gpio_drive(n, level); }
    static void spi(const std::vector<uint8_t> &bytes, unsigned bits = 8) {
        const struct device *bus = device_get_binding("spi4");
        spi_config config = {8000000, uint16_t(SPI_WORD_SET(bits)), 0, nullptr};
        spi_buf b = {const_cast<uint8_t *>(bytes.data()), bytes.size()};
        spi_buf_set tx = {&b, 1};
        k_poll_signal sig;
        k_poll_signal_init(&sig);
        ASSERT_EQ(spi_transceive_signal(bus, &config, &tx, nullptr, &sig), 0);
        k_poll_event ev = K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &sig);
        ASSERT_EQ(k_poll(&ev, 1, K_SECONDS(5)), 0);
    }
    // 4-wire: a command byte (D/C low), then its data (D/C high), chip select held low.
    static void command(uint8_t c, const std::vector<uint8_t> &data = {}) {
        line(CS, 0);
        line(DC, 0);
        spi({c});
        if (!data.empty()) {
            line(DC, 1);
            spi(data);
        }
        line(CS, 1);
    }
    static int i2c_write(uint16_t address, std::vector<uint8_t> bytes) {
        i2c_msg m = {bytes.data(), uint32_t(bytes.size()), I2C_MSG_WRITE};
        return i2c_transfer(device_get_binding("i2c1"), &m, 1, address);
    }
};

}  // namespace

// Devices are attached by their model functions with parsed options (--dev's list is the board's).
static tw_dev_spec spec(const std::string &bus, const std::string &model, long address,
                        std::vector<std::pair<std::string, std::string>> keys) {
    return tw_dev_spec{bus, model, address, std::move(keys)};
}

TEST_F(Panels, TftWindowAndPixelsReachThePngAndTheLog) {
    struct Case {
        const char *format, *bits, *order, *addr_bytes;
        std::vector<uint8_t> caset, pixels;  // window x 1..2, y 2..2 on a 4 x 3 panel
        uint32_t left, right;                // expected PNG values at (1, 2) and (2, 2)
        const char *log_caset;
    } cases[] = {
        {"rgb565", nullptr, "be", "2", {0, 1, 0, 2}, {0xF8, 0x00, 0x07, 0xE0}, 0xF80000, 0x00FC00, "2A 00 01 00 02"},
        {"rgb565", nullptr, "le", "2", {1, 0, 2, 0}, {0x1F, 0x00, 0xFF, 0xFF}, 0x0000F8, 0xF8FCF8, "2A 01 00 02 00"},
        {"rgb332", nullptr, "be", "1", {1, 2}, {0xE0, 0x1F}, 0xE00000, 0x00E0C0, "2A 01 02"},
        {"grey", "8", "be", "1", {1, 2}, {0x80, 0xFF}, 0x80, 0xFF, "2A 01 02"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        TearDown();
        SetUp();
        std::vector<std::pair<std::string, std::string>> keys = {{"cs", "D10"},
                                                                 {"dc", "D9"},
                                                                 {"width", "4"},
                                                                 {"height", "3"},
                                                                 {"format", c.format},
                                                                 {"byte_order", c.order},
                                                                 {"addr_bytes", c.addr_bytes},
                                                                 {"png", path("tft.png")},
                                                                 {"log", path("tft.log")}};
        if (c.bits) keys.push_back({"bits", c.bits});
        std::string error;
        ASSERT_TRUE(tw_model_tft_attach(spec("spi4", "tft", -1, keys), &error)) << error;
        command(0x2A, c.caset);
        std::vector<uint8_t> raset =
            c.caset.size() == 4 ? std::vector<uint8_t>{0, 2, 0, 2} : std::vector<uint8_t>{2, 2};
        if (c.caset.size() == 4 && std::string(c.order) == "le") raset = {2, 0, 2, 0};
        command(0x2B, raset);
        command(0x2C, c.pixels);
        tw_panels_flush();
        Png png;
        ASSERT_TRUE(read_png(path("tft.png"), &png));
        ASSERT_EQ(png.width, 4u);
        ASSERT_EQ(png.height, 3u);
        bool rgb = std::string(c.format) != "grey";
        EXPECT_EQ(png.type, rgb ? 2u : 0u);
        EXPECT_EQ(rgb ? png.rgb(1, 2) : png.grey(1, 2), c.left);
        EXPECT_EQ(rgb ? png.rgb(2, 2) : png.grey(2, 2), c.right);
        EXPECT_EQ(rgb ? png.rgb(0, 2) : png.grey(0, 2), 0u);
        EXPECT_EQ(rgb ? png.rgb(1, 1) : png.grey(1, 1), 0u);
        std::vector<std::string> log = read_lines(path("tft.log"));
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], c.log_caset);
        EXPECT_EQ(log[2].substr(0, 2), "2C");
    }
}

// Memory write fills the window column by column, then row by row, and wraps inside it; RAMWR
// starts again at the window's corner; sub-byte grey packs the first pixel in the high bits.
TEST_F(Panels, TftWritesWrapInsideTheWindowAndGreyPacksPixels) {
    std::string error;
    ASSERT_TRUE(tw_model_tft_attach(spec("spi4", "tft", -1,
                                         {{"cs", "D10"},
                                          {"dc", "D9"},
                                          {"width", "8"},
                                          {"height", "4"},
                                          {"format", "grey"},
                                          {"bits", "2"},
                                          {"addr_bytes", "1"},
                                          {"png", path("g.png")}}),
                                    &error))
        << error;
    command(0x2A, {1, 1});  // one byte = 4 pixels: x 4..7
    command(0x2B, {1, 2});
    command(0x2C, {0x1B, 0xE4, 0xFF});  // rows 1, 2, then row 1 again
    command(0x2C, {0x00});              // restarts at the corner
    tw_panels_flush();
    Png png;
    ASSERT_TRUE(read_png(path("g.png"), &png));
    EXPECT_EQ(png.depth, 2u);
    unsigned row1[] = {0, 0, 0, 0, 0, 0, 0, 0}, row2[] = {0, 0, 0, 0, 3, 2, 1, 0};
    for (unsigned x = 0; x < 8; x++) {
        EXPECT_EQ(png.grey(x, 1), row1[x]) << x;
        EXPECT_EQ(png.grey(x, 2), row2[x]) << x;
    }
}

// 3-wire: the bit stream of 9-bit words (D/C first) across bytes; a chip-select pulse drops the
// fill bits of an unfinished word. 0x2A as a command is the bytes 0x15 0x00; eight words fill
// nine bytes exactly. Also 9-bit SPI words (two buffer bytes each).
TEST_F(Panels, TftThreeWireDecodesNineBitWords) {
    std::string error;
    ASSERT_TRUE(tw_model_tft_attach(spec("spi4", "tft", -1,
                                         {{"cs", "D10"},
                                          {"wire", "3"},
                                          {"width", "2"},
                                          {"height", "1"},
                                          {"addr_bytes", "1"},
                                          {"png", path("3.png")},
                                          {"log", path("3.log")}}),
                                    &error))
        << error;
    // Packs 9-bit words MSB first into bytes, zero-filled.
    auto pack = [](const std::vector<unsigned> &words) {
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        unsigned n = 0;
        for (unsigned w : words) {
            acc = acc << 9 | w;
            n += 9;
            while (n >= 8) {
                n -= 8;
                out.push_back(uint8_t(acc >> n));
            }
        }
        if (n) out.push_back(uint8_t(acc << (8 - n)));
        return out;
    };
    EXPECT_EQ(pack({0x02A}), (std::vector<uint8_t>{0x15, 0x00}));
    line(CS, 0);
    spi(pack({0x02A}));
    line(CS, 1);
    line(CS, 0);  // the pulse dropped the 7 fill bits
    spi(pack({0x100, 0x101, 0x02B, 0x100, 0x100}));
    line(CS, 1);
    line(CS, 0);
    // Red, blue, then red again over (0, 0) after the wrap, and half a pixel.
    std::vector<unsigned> ramwr = {0x02C, 0x1F8, 0x100, 0x100, 0x11F, 0x1F8, 0x100, 0x1F8};  // 8 words: 9 bytes
    EXPECT_EQ(pack(ramwr).size(), 9u);
    spi(pack(ramwr));
    line(CS, 1);
    line(CS, 0);
    spi({0x2B, 0x00, 0x00, 0x01, 0x00, 0x01}, 9);  // RASET 0..0 as 9-bit SPI words
    line(CS, 1);
    tw_panels_flush();
    std::vector<std::string> log = read_lines(path("3.log"));
    std::vector<std::string> want = {"02A CS 100 101", "02B 100 100 CS", "02C 1F8 100 100 11F 1F8 100 1F8 CS",
                                     "02B 100 100 CS"};
    EXPECT_EQ(log, want);
    Png png;
    ASSERT_TRUE(read_png(path("3.png"), &png));
    EXPECT_EQ(png.rgb(0, 0), 0xF80000u);
    EXPECT_EQ(png.rgb(1, 0), 0x0000F8u);
}

// The reset line (active low) clears the picture and the window.
TEST_F(Panels, TftResetClearsThePanel) {
    std::string error;
    ASSERT_TRUE(tw_model_tft_attach(spec("spi4", "tft", -1,
                                         {{"cs", "D10"},
                                          {"dc", "D9"},
                                          {"reset", "D8"},
                                          {"width", "2"},
                                          {"height", "2"},
                                          {"png", path("r.png")},
                                          {"log", path("r.log")}}),
                                    &error))
        << error;
    command(0x2A, {0, 1, 0, 1});
    command(0x2C, {0xFF, 0xFF});
    tw_panels_flush();
    Png png;
    ASSERT_TRUE(read_png(path("r.png"), &png));
    EXPECT_EQ(png.rgb(1, 0), 0xF8FCF8u);
    line(RST, 0);
    line(RST, 1);
    command(0x2C, {0x00, 0x1F, 0x00, 0x1F, 0x00, 0x1F});  // full window again: (0,0), (1,0), (0,1)
    tw_panels_flush();
    ASSERT_TRUE(read_png(path("r.png"), &png));
    EXPECT_EQ(png.rgb(0, 0), 0x0000F8u);
    EXPECT_EQ(png.rgb(0, 1), 0x0000F8u);
    EXPECT_EQ(png.rgb(1, 1), 0u);
    std::vector<std::string> log = read_lines(path("r.log"));
    EXPECT_EQ(log[2], "RESET");
}

// I2C control bytes: 0x80 one command then a control byte, 0x00 commands to the end, 0x40 data
// to the end. The log has the raw bytes of each write; no device at an address is a NACK.
TEST_F(Panels, OledOnI2cTakesControlBytesAndPages) {
    std::string error;
    ASSERT_TRUE(tw_model_oled_i2c_attach(
        spec("i2c1", "oled", 0x3C, {{"width", "16"}, {"height", "16"}, {"png", path("o.png")}, {"log", path("o.log")}}),
        &error))
        << error;
    EXPECT_EQ(i2c_write(0x3D, {0x80, 0xAE}), -TW_EIO);
    EXPECT_EQ(i2c_write(0x3C, {}), 0);  // the probe
    EXPECT_EQ(i2c_write(0x3C, {0x80, 0xAE, 0x80, 0xD5}), 0);
    EXPECT_EQ(i2c_write(0x3C, {0x80, 0x80}), 0);  // D5's parameter
    // Horizontal mode, columns 2..3, pages 1..1: four bytes wrap back to column 2.
    EXPECT_EQ(i2c_write(0x3C, {0x00, 0x20, 0x00, 0x21, 0x02, 0x03, 0x22, 0x01, 0x01}), 0);
    EXPECT_EQ(i2c_write(0x3C, {0x40, 0x01, 0x02, 0x03}), 0);
    // Page mode, page 0, column 0x05 by nibbles; a 0xC0 control byte carries one data byte.
    EXPECT_EQ(i2c_write(0x3C, {0x80, 0x20, 0x80, 0x02, 0x80, 0xB0, 0x80, 0x05, 0x80, 0x10, 0xC0, 0x81}), 0);
    tw_panels_flush();
    std::vector<std::string> log = read_lines(path("o.log"));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "80 AE 80 D5");
    EXPECT_EQ(log[3], "40 01 02 03");
    Png png;
    ASSERT_TRUE(read_png(path("o.png"), &png));
    EXPECT_EQ(png.depth, 1u);
    EXPECT_EQ(png.grey(2, 8), 1u);  // 0x03 over 0x01 at column 2: rows 8 and 9
    EXPECT_EQ(png.grey(2, 9), 1u);
    EXPECT_EQ(png.grey(3, 9), 1u);  // 0x02: row 9
    EXPECT_EQ(png.grey(3, 8), 0u);
    EXPECT_EQ(png.grey(5, 0), 1u);  // 0x81: rows 0 and 7
    EXPECT_EQ(png.grey(5, 7), 1u);
    EXPECT_EQ(png.grey(5, 1), 0u);
}

// SH1107 page addressing as the bus core sends it: column 0x23 is 0x12 0x03, page 0xB0 | page;
// 16 pages of RAM. On SPI with D/C: commands logged decoded, data as DATA runs.
TEST_F(Panels, OledSh1107OnSpiAddressesColumnsByNibbles) {
    std::string error;
    ASSERT_TRUE(tw_model_oled_spi_attach(
        spec("spi4", "oled", -1,
             {{"cs", "D10"}, {"dc", "D9"}, {"controller", "sh1107"}, {"png", path("s.png")}, {"log", path("s.log")}}),
        &error))
        << error;
    command(0x12);
    command(0x03);
    command(0xBF);
    line(CS, 0);
    line(DC, 1);
    spi({0x80, 0x01});
    line(CS, 1);
    command(0xDC, {});  // start line command waiting for its parameter
    line(CS, 0);
    line(DC, 0);
    spi({0x00});
    line(CS, 1);
    tw_panels_flush();
    EXPECT_EQ(read_lines(path("s.log")), (std::vector<std::string>{"12", "03", "BF", "DATA 80 01", "DC 00"}));
    Png png;
    ASSERT_TRUE(read_png(path("s.png"), &png));
    EXPECT_EQ(png.width, 128u);
    EXPECT_EQ(png.height, 128u);
    EXPECT_EQ(png.grey(0x23, 127), 1u);
    EXPECT_EQ(png.grey(0x24, 120), 1u);
    EXPECT_EQ(png.grey(0x23, 126), 0u);
}

// The memory LCD listens while chip select is high: mode byte (VCOM 0x40), then per line the
// bit-reversed line number, the pixels and a zero; a zero address ends the write; 0x20 clears.
TEST_F(Panels, SharpWritesLinesByReversedAddresses) {
    std::string error;
    line(CS, 0);
    ASSERT_TRUE(tw_model_sharp_attach(
        spec("spi4", "sharp", -1, {{"cs", "D10"}, {"png", path("m.png")}, {"log", path("m.log")}}), &error))
        << error;
    std::vector<uint8_t> frame = {0xC0};
    for (uint8_t addr : {0x80, 0x40}) {  // lines 1 and 2
        frame.push_back(addr);
        for (int i = 0; i < 50; i++) frame.push_back(addr == 0x80 ? 0x0F : 0xFF);
        frame.push_back(0);
    }
    frame.push_back(0);
    EXPECT_EQ(frame.size(), 1 + 2u * 52 + 1);
    spi({0xFF});  // not selected: ignored
    line(CS, 1);
    spi(frame);
    line(CS, 0);
    tw_panels_flush();
    Png png;
    ASSERT_TRUE(read_png(path("m.png"), &png));
    EXPECT_EQ(png.width, 400u);
    EXPECT_EQ(png.height, 240u);
    EXPECT_EQ(png.grey(0, 0), 0u);  // 0x0F: first four pixels black
    EXPECT_EQ(png.grey(4, 0), 1u);
    EXPECT_EQ(png.grey(0, 1), 1u);
    std::vector<std::string> log = read_lines(path("m.log"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "C0");
    EXPECT_EQ(log[1].substr(0, 6), "80 0F ");
    EXPECT_EQ(log[1].size(), 52u * 3 - 1);
    EXPECT_EQ(log[2].substr(0, 3), "40 ");
    line(CS, 1);
    spi({0x80, 0x00, 0x00});  // VCOM low, no lines
    line(CS, 0);
    line(CS, 1);
    spi({0x60, 0x00});  // clear
    line(CS, 0);
    tw_panels_flush();
    log = read_lines(path("m.log"));
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3], "80");
    EXPECT_EQ(log[4], "60");
    ASSERT_TRUE(read_png(path("m.png"), &png));
    EXPECT_EQ(png.grey(0, 0), 1u);
}

// JDI memory LCD: plain line numbers, 4-bit pixels (red, green, blue, unused), high nibble first.
TEST_F(Panels, JdiTakesPlainLineNumbersAndColourNibbles) {
    std::string error;
    line(CS, 0);
    ASSERT_TRUE(tw_model_sharp_attach(
        spec("spi4", "sharp", -1,
             {{"cs", "D10"}, {"kind", "jdi"}, {"width", "4"}, {"height", "10"}, {"png", path("j.png")}}),
        &error))
        << error;
    line(CS, 1);
    spi({0x90, 10, 0x8E, 0x42, 0x00, 0x00, 0x00});  // line 10: red, white, green, blue
    line(CS, 0);
    tw_panels_flush();
    Png png;
    ASSERT_TRUE(read_png(path("j.png"), &png));
    EXPECT_EQ(png.rgb(0, 9), 0xFF0000u);
    EXPECT_EQ(png.rgb(1, 9), 0xFFFFFFu);
    EXPECT_EQ(png.rgb(2, 9), 0x00FF00u);
    EXPECT_EQ(png.rgb(3, 9), 0x0000FFu);
    EXPECT_EQ(png.rgb(0, 8), 0xFFFFFFu);  // untouched: white
}

// log_time=1: each line starts with the board time in milliseconds at its command.
TEST_F(Panels, LogLinesCarryTheBoardTime) {
    std::string error;
    ASSERT_TRUE(tw_model_tft_attach(
        spec("spi4", "tft", -1, {{"cs", "D10"}, {"dc", "D9"}, {"log", path("t.log")}, {"log_time", "1"}}), &error))
        << error;
    command(0x11);
    k_msleep(120);
    command(0x29);
    tw_panels_flush();
    std::vector<std::string> log = read_lines(path("t.log"));
    ASSERT_EQ(log.size(), 2u);
    long t0 = atol(log[0].c_str()), t1 = atol(log[1].c_str());
    EXPECT_EQ(log[0].substr(log[0].find(' ')), " 11");
    EXPECT_EQ(log[1].substr(log[1].find(' ')), " 29");
    EXPECT_GE(t1 - t0, 120);
    EXPECT_LT(t1 - t0, 2000);
}

// E-paper: two planes written through window and counter commands, shown only at the refresh
// command, which holds the busy line for busy_ms of board time (a time scale of 100 makes 20 s
// pass in 0.2 s of host time).
TEST_F(Panels, EpaperShowsPlanesAtRefreshAndHoldsBusy) {
    tw_kernel_set_time_scale(100);
    std::string error;
    ASSERT_TRUE(tw_model_epaper_attach(spec("spi4", "epaper", -1,
                                            {{"cs", "D10"},
                                             {"dc", "D9"},
                                             {"busy", "D7"},
                                             {"width", "16"},
                                             {"height", "4"},
                                             {"busy_ms", "20000"},
                                             {"png", path("e.png")},
                                             {"log", path("e.log")}}),
                                       &error))
        << error;
    EXPECT_EQ(tw_gpio_get(BUSY).level, 0);
    command(0x44, {1, 1});        // x bytes 1..1 (pixels 8..15)
    command(0x45, {1, 0, 2, 0});  // rows 1..2, two bytes little-endian
    command(0x24, {0x00, 0x0F});  // black, then half black
    command(0x4E, {1});
    command(0x4F, {2, 0});
    command(0x26, {0x80});  // colour at (8, 2)
    tw_panels_flush();
    Png png;
    EXPECT_FALSE(read_png(path("e.png"), &png));  // nothing shown before the refresh
    int64_t start = k_uptime_get();
    auto host_start = std::chrono::steady_clock::now();
    command(0x20);
    EXPECT_EQ(tw_gpio_get(BUSY).level, 1);
    tw_panels_flush();
    ASSERT_TRUE(read_png(path("e.png"), &png));
    EXPECT_EQ(png.rgb(0, 1), 0xFFFFFFu);
    EXPECT_EQ(png.rgb(8, 1), 0x000000u);
    EXPECT_EQ(png.rgb(9, 2), 0x000000u);
    EXPECT_EQ(png.rgb(8, 2), 0xFF0000u);
    EXPECT_EQ(png.rgb(12, 2), 0xFFFFFFu);
    while (tw_gpio_get(BUSY).level && k_uptime_get() - start < 60000) k_msleep(100);
    int64_t busy = k_uptime_get() - start;
    EXPECT_GE(busy, 20000);
    EXPECT_LT(busy, 60000);
    EXPECT_LT(std::chrono::steady_clock::now() - host_start, std::chrono::seconds(3));  // 0.2 s unloaded
    EXPECT_EQ(tw_gpio_get(BUSY).level, 0);
    std::vector<std::string> log = read_lines(path("e.log"));
    EXPECT_EQ(log,
              (std::vector<std::string>{"44 01 01", "45 01 00 02 00", "24 00 0F", "4E 01", "4F 02 00", "26 80", "20"}));
}

TEST(PanelOption, KeysAreChecked) {
    struct Case {
        const char *spec;
        const char *error;  // null: accepted
    } cases[] = {
        {"spi4:tft,cs=D10,dc=D9,width=320,height=240,byte_order=le,png=/tmp/x.png", nullptr},
        {"spi4:tft,cs=D10,wire=3", nullptr},
        {"spi4:oled,cs=D10,dc=D9,controller=sh1107", nullptr},
        {"i2c1:oled@0x3c,height=32", nullptr},
        {"spi4:sharp,cs=D10", nullptr},
        {"spi4:epaper,cs=D10,dc=D9,busy=D7,busy_ms=5000", nullptr},
        {"i2c1:oled", "--dev i2c1:oled: oled needs @ADDRESS"},
        {"spi4:tft,cs=D10,speed=1", "--dev spi4:tft,cs=D10,speed=1: unknown key speed=1 for tft"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(tw_dev_add(c.spec, &error), c.error == nullptr) << c.spec;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
    struct Bad {
        std::vector<std::pair<std::string, std::string>> keys;
        const char *error;
    } bad[] = {
        {{{"cs", "D10"}}, "tft needs dc=PIN"},
        {{{"cs", "D10"}, {"wire", "3"}, {"dc", "D9"}}, "wire=3 takes no dc"},
        {{{"cs", "D10"}, {"dc", "D9"}, {"format", "grey"}, {"bits", "3"}}, "bits takes 1, 2, 4 or 8"},
        {{{"cs", "D10"}, {"dc", "D9"}, {"format", "rgb888"}}, "format takes rgb565|rgb332|grey"},
        {{{"cs", "D10"}, {"dc", "D9"}, {"addr_bytes", "3"}}, "addr_bytes takes 1..2"},
        {{{"cs", "Q1"}, {"dc", "D9"}}, "unknown pin Q1"},
    };
    for (const Bad &b : bad) {
        std::string error;
        EXPECT_FALSE(tw_model_tft_attach(spec("spi4", "tft", -1, b.keys), &error));
        EXPECT_EQ(error, b.error);
    }
    std::string error;
    EXPECT_FALSE(tw_model_oled_i2c_attach(spec("i2c1", "oled", 0x3C, {{"height", "65"}}), &error));
    EXPECT_EQ(error, "height takes 1..64");
    // An injected error: the empty probe answers, writes with bytes fail.
    ASSERT_TRUE(tw_model_oled_i2c_attach(spec("i2c1", "oled", 0x3E, {{"error", "-5"}}), &error)) << error;
    i2c_msg probe = {nullptr, 0, I2C_MSG_WRITE};
    EXPECT_EQ(i2c_transfer(device_get_binding("i2c1"), &probe, 1, 0x3E), 0);
    uint8_t bytes[] = {0x40, 0x01};
    i2c_msg data = {bytes, 2, I2C_MSG_WRITE};
    EXPECT_EQ(i2c_transfer(device_get_binding("i2c1"), &data, 1, 0x3E), -5);
    EXPECT_FALSE(
        tw_model_sharp_attach(spec("spi4", "sharp", -1, {{"cs", "D2"}, {"png", "/nonexistent/m.png"}}), &error));
    EXPECT_EQ(error, "cannot write /nonexistent/m.png");
}
