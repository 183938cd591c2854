// The SD card model against the SPI-mode protocol, driven byte by byte as a host would: command
// checksums, the initialisation answers of each kind, the CSD's capacity, single and multi-block
// transfers, and the fault switches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rtos/kernel.h"
#include "rtos/spi.h"
#include "standin/drivers/models/models.h"
#include "tw_hw_sim.h"

namespace {

// Plays the host's side of the SD protocol against the card model and checks its answers byte by
// byte. Host builds command frames and polls for replies, one SPI transfer per call of xfer(). The
// SdCard fixture makes a temporary image and holds chip select low, attach() puts a card of the
// wanted kind on the bus, and init() brings it out of idle. Tests that move data take these steps
// in that order, since a card still idle refuses to read.
constexpr unsigned CS = 44;  // D10

struct Host {
    const struct device *bus = device_get_binding("spi4");
    // Full duplex: as many bytes come back as go out, so the answer to a command is read by later
    // calls. The transfer goes on after the start call returns, and its buffers and signal live on
    // this stack, so the poll has to see the end first.
    std::vector<uint8_t> xfer(std::vector<uint8_t> out) {
        std::vector<uint8_t> in(out.size());
        spi_config config = {8000000, uint16_t(SPI_WORD_SET(8)), 0, nullptr};
        spi_buf tb = {out.data(), out.size()}, rb = {in.data(), in.size()};
        spi_buf_set tx = {&tb, 1}, rx = {&rb, 1};
        k_poll_signal sig;
        k_poll_signal_init(&sig);
        EXPECT_EQ(spi_transceive_signal(bus, &config, &tx, &rx, &sig), 0);
        k_poll_event ev = K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &sig);
        EXPECT_EQ(k_poll(&ev, 1, K_SECONDS(5)), 0);
        return in;
    }
    uint8_t byte(uint8_t b = 0xff) { return xfer({b})[0]; }
    // Sends a command; returns R1 (0xFF when none came within 8 bytes).
    uint8_t cmd(uint8_t index, uint32_t arg) {
        // The argument goes high byte first: CMD8 with 0x1aa becomes 48 00 00 01 aa 87.
        uint8_t c[6] = {uint8_t(0x40 | index), uint8_t(arg >> 24), uint8_t(arg >> 16),
                        uint8_t(arg >> 8),     uint8_t(arg),       0};
        c[5] = tw_sdcard_crc7(c, 5);
        xfer(std::vector<uint8_t>(c, c + 6));
        for (int i = 0; i < 8; i++) {
            uint8_t r = byte();
            // R1 has its top bit clear, while the 0xff of an idle line has it set.
            if (!(r & 0x80)) return r;
        }
        return 0xff;
    }
    std::vector<uint8_t> bytes(size_t n) { return xfer(std::vector<uint8_t>(n, 0xff)); }
    // Consumes the byte it waits for, so the next read starts at the first data byte. It also
    // waits for busy (0x00) and for the end of busy (0xff).
    bool token(uint8_t want = 0xfe) {
        for (int i = 0; i < 64; i++) {
            if (byte() == want) return true;
        }
        return false;
    }
};

class SdCard : public ::testing::Test {
protected:
    std::string image;
    void SetUp() override {
        tw_spi_reset_for_tests();
        tw_gpio_reset_for_tests();
        char path[] = "/tmp/sd-model-XXXXXX";
        int fd = mkstemp(path);
        // 1 MiB is 2048 blocks of 512 bytes, the figure both capacity tests expect.
        ASSERT_EQ(ftruncate(fd, 1024 * 1024), 0);
        close(fd);
        image = path;
        tw_gpio_drive(CS, 0);
    }
    void TearDown() override {
        unlink(image.c_str());
        tw_spi_reset_for_tests();
    }
    void attach(std::vector<std::pair<std::string, std::string>> keys) {
        keys.insert(keys.begin(), {{"cs", "D10"}, {"image", image}});
        tw_dev_spec spec{"spi4", "sdcard", -1, keys};
        std::string error;
        ASSERT_TRUE(tw_model_sdcard_attach(spec, &error)) << error;
    }
    // CMD0, CMD8, then ACMD41 until ready; the count of ACMD41 tries.
    int init(Host &h, bool v2 = true) {
        EXPECT_EQ(h.cmd(0, 0), 0x01);
        if (v2) {
            EXPECT_EQ(h.cmd(8, 0x1aa), 0x01);
            EXPECT_EQ(h.bytes(4), (std::vector<uint8_t>{0, 0, 0x01, 0xaa}));
        } else {
            EXPECT_EQ(h.cmd(8, 0x1aa), 0x05);
        }
        for (int tries = 1; tries < 50; tries++) {
            // CMD55 makes just the next command an application command, so each try repeats it.
            h.cmd(55, 0);
            if (h.cmd(41, v2 ? 0x40000000 : 0) == 0) return tries;
        }
        return -1;
    }
};

// The expected bytes hold the seven CRC bits followed by the end bit: CMD0 has CRC 0x4a, and 0x4a
// * 2 + 1 is 0x95.
TEST(SdCrc7, CommandsOfTheInitialisation) {
    struct Case {
        uint8_t index;
        uint32_t arg;
        uint8_t crc;
    } cases[] = {{0, 0, 0x95},  {8, 0x1aa, 0x87}, {55, 0, 0x65}, {41, 0x40000000, 0x77}, {58, 0, 0xfd},
                 {17, 0, 0x55}, {16, 512, 0x15},  {9, 0, 0xaf},  {12, 0, 0x61}};
    for (const Case &c : cases) {
        uint8_t b[5] = {uint8_t(0x40 | c.index), uint8_t(c.arg >> 24), uint8_t(c.arg >> 16), uint8_t(c.arg >> 8),
                        uint8_t(c.arg)};
        EXPECT_EQ(tw_sdcard_crc7(b, 5), c.crc) << int(c.index);
    }
}

TEST_F(SdCard, SdhcInitialisesAndReportsItsCapacity) {
    attach({{"slow_init", "3"}});
    Host h;
    EXPECT_EQ(h.cmd(17, 0), 0xff & 0x05);  // before CMD0 the card is idle: illegal
    // Three tries still answer idle, as slow_init asks, and the fourth is ready.
    EXPECT_EQ(init(h), 4);
    EXPECT_EQ(h.cmd(58, 0), 0x00);
    EXPECT_EQ(h.bytes(4)[0] & 0xc0, 0xc0);  // powered up, block addressed
    ASSERT_EQ(h.cmd(9, 0), 0x00);
    ASSERT_TRUE(h.token());
    std::vector<uint8_t> csd = h.bytes(16);
    h.bytes(2);
    EXPECT_EQ(csd[0] >> 6, 1);
    // A 22-bit size in units of 1024 blocks, stored less one: this image gives 1, and (1 + 1) *
    // 1024 is 2048.
    uint32_t c_size = uint32_t(csd[7] & 0x3f) << 16 | csd[8] << 8 | csd[9];
    EXPECT_EQ((c_size + 1) * 1024, 2048u);  // 1 MiB of 512-byte blocks
}

TEST_F(SdCard, SdscCapacityUsesTheV1Formula) {
    attach({{"kind", "sdsc"}});
    Host h;
    init(h);
    h.cmd(58, 0);
    EXPECT_EQ(h.bytes(4)[0] & 0xc0, 0x80);  // byte addressed
    ASSERT_EQ(h.cmd(9, 0), 0x00);
    ASSERT_TRUE(h.token());
    std::vector<uint8_t> c = h.bytes(16);
    EXPECT_EQ(c[0] >> 6, 0);
    // Block length exponent, 12-bit size and 3-bit multiplier. A size of 511, multiplier 0 and
    // exponent 9, for instance, give 512 * 4 * 512 / 512 = 2048 blocks.
    unsigned bl = c[5] & 0xf, size = (c[6] & 3) << 10 | c[7] << 2 | c[8] >> 6, mult = (c[9] & 3) << 1 | c[10] >> 7;
    EXPECT_EQ((size + 1) * (1u << (mult + 2)) * (1u << bl) / 512, 2048u);
}

TEST_F(SdCard, BlocksWrittenAreReadBack) {
    attach({{"kind", "v1"}});
    Host h;
    EXPECT_GT(init(h, false), 0);
    // CMD25 with two blocks, then the stop token; byte addresses on this kind.
    ASSERT_EQ(h.cmd(25, 3 * 512), 0x00);
    for (int b = 0; b < 2; b++) {
        // Multi-block writes start each block with 0xfc, not the 0xfe of a single write; two
        // filler bytes stand in the CRC's place.
        std::vector<uint8_t> block = {0xfc};
        for (int i = 0; i < 512; i++) block.push_back(uint8_t(i + b));
        block.insert(block.end(), {0xff, 0xff});
        h.xfer(block);
        std::vector<uint8_t> resp = h.bytes(8);
        EXPECT_EQ(resp[0] & 0x1f, 0x05);
        EXPECT_EQ(resp[1], 0x00);  // busy
    }
    // After the stop token, busy must be seen before its end: an idle line also reads 0xff and
    // would satisfy the second wait at once.
    h.xfer({0xfd, 0xff});
    EXPECT_TRUE(h.token(0x00));
    EXPECT_TRUE(h.token(0xff));
    // CMD18 from block 3, two blocks, then CMD12.
    ASSERT_EQ(h.cmd(18, 3 * 512), 0x00);
    for (int b = 0; b < 2; b++) {
        ASSERT_TRUE(h.token());
        std::vector<uint8_t> data = h.bytes(512);
        EXPECT_EQ(data[0], b);
        EXPECT_EQ(data[511], uint8_t(511 + b));
        h.bytes(2);
    }
    EXPECT_EQ(h.cmd(12, 0), 0x00);
    // Block 4 is the second one written, so its first byte is 1.
    ASSERT_EQ(h.cmd(17, 4 * 512), 0x00);
    ASSERT_TRUE(h.token());
    EXPECT_EQ(h.bytes(1)[0], 1);
}

TEST_F(SdCard, FaultSwitches) {
    struct Case {
        const char *key, *value;
    } cases[] = {{"absent", "1"}, {"token_timeout", "1"}, {"reject_writes", "1"}, {"remove_after", "1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // SetUp runs once for the whole loop, so each case resets the bus before it attaches its
        // own card.
        tw_spi_reset_for_tests();
        attach({{c.key, c.value}});
        Host h;
        if (std::string(c.key) == "absent") {
            EXPECT_EQ(h.cmd(0, 0), 0xff);
            continue;
        }
        ASSERT_GT(init(h), 0);
        ASSERT_EQ(h.cmd(17, 0), 0x00);
        // Kept rather than asserted, because token_timeout expects no token. The 514 bytes that
        // follow clock out the data and its CRC, or just an idle line.
        bool token = h.token();
        h.bytes(514);
        ASSERT_EQ(h.cmd(24, 0), std::string(c.key) == "remove_after" ? 0xff : 0x00);
        std::vector<uint8_t> block(515, 0);
        block[0] = 0xfe;
        h.xfer(block);
        uint8_t response = h.bytes(4)[0];
        if (std::string(c.key) == "token_timeout") {
            EXPECT_FALSE(token);
            EXPECT_EQ(response & 0x1f, 0x05);
        } else if (std::string(c.key) == "reject_writes") {
            EXPECT_TRUE(token);
            EXPECT_EQ(response & 0x1f, 0x0d);
        } else {
            EXPECT_TRUE(token);  // the first block still came
            EXPECT_EQ(response, 0xff);
        }
    }
}

TEST_F(SdCard, BadChecksumIsRefused) {
    attach({});
    Host h;
    // Built by hand, since cmd() would put in the right checksum.
    uint8_t c[6] = {0x40, 0, 0, 0, 0, 0x01};  // CMD0 with a wrong CRC
    h.xfer(std::vector<uint8_t>(c, c + 6));
    std::vector<uint8_t> r = h.bytes(2);
    EXPECT_EQ(r[1] & 0x08, 0x08);
}

}  // namespace
