// The stand-in's pins and buses on their own: level resolution, edge interrupts, injected
// faults, the encoder fixture's Gray code, the register memory on I2C, SPI timing, the --dev
// option's checks and the GPIO line protocol.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rtos/devicetree.h"
#include "rtos/i2c.h"
#include "rtos/kernel.h"
#include "rtos/spi.h"
#include "standin/drivers/models/models.h"
#include "tw_hw_sim.h"

namespace {

// Exercises the simulated lines and buses directly through the driver calls, with no interpreter
// running. The tests play the outside world with tw_gpio_drive, tw_encoder_turn and attached
// device models, then compare what the driver calls report with what the simulation recorded. Line
// state is global and carries over between steps, so the Lines fixture resets it around each test,
// while the SPI tests reset the lines and the bus themselves. SPI transfers finish in the
// background, so each started one is polled to its end before its results are read.
constexpr unsigned D2 = 36, D3 = 37;  // P1_04, P1_05
// Lines are numbered across ports, 32 to a port: D2 is 36 = 32 + 4, which is pin 4 of this
// controller, and D3 is pin 5.
const struct device *gpio1() { return DEVICE_DT_GET(DT_NODELABEL(gpio1)); }

// Resets afterwards as well, so that an injected fault or a port set not ready cannot reach the
// next test.
class Lines : public ::testing::Test {
protected:
    void SetUp() override { tw_gpio_reset_for_tests(); }
    void TearDown() override { tw_gpio_reset_for_tests(); }
};

// The order of strength is push-pull or a low open drain, then the outside level, then a pull,
// then nothing, which reads 0. An open drain set to 1 lets go of the line, so there the outside
// level or the pull decides.
TEST_F(Lines, LevelFollowsTheStrongestSource) {
    struct Case {
        const char *name;
        gpio_flags_t flags;
        bool out;
        // -1 leaves the line undriven from outside.
        int external;
        int level;
        tw_gpio_source source;
        const char *mode;
    } cases[] = {
        {"disconnected", GPIO_DISCONNECTED, false, -1, 0, TW_GPIO_FLOATING, "disconnected"},
        {"floating input", GPIO_INPUT, false, -1, 0, TW_GPIO_FLOATING, "input"},
        {"pull-up", GPIO_INPUT | GPIO_PULL_UP, false, -1, 1, TW_GPIO_PULL, "input-pull-up"},
        {"pull-down", GPIO_INPUT | GPIO_PULL_DOWN, false, -1, 0, TW_GPIO_PULL, "input-pull-down"},
        {"pull-up, held low", GPIO_INPUT | GPIO_PULL_UP, false, 0, 0, TW_GPIO_EXTERNAL, "input-pull-up"},
        {"input driven high", GPIO_INPUT, false, 1, 1, TW_GPIO_EXTERNAL, "input"},
        {"push-pull high over outside low", GPIO_OUTPUT, true, 0, 1, TW_GPIO_DRIVEN, "output"},
        {"push-pull low over outside high", GPIO_OUTPUT, false, 1, 0, TW_GPIO_DRIVEN, "output"},
        {"open drain low", GPIO_OUTPUT | GPIO_OPEN_DRAIN, false, 1, 0, TW_GPIO_DRIVEN, "output-open-drain"},
        {"open drain released, pulled up", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, true, -1, 1, TW_GPIO_PULL,
         "output-open-drain"},
        {"open drain released, held low", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, true, 0, 0, TW_GPIO_EXTERNAL,
         "output-open-drain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tw_gpio_drive(D2, c.external);
        ASSERT_EQ(gpio_pin_configure(gpio1(), 4, c.flags), 0);
        // Written for inputs too, so that a high output value from an earlier case does not carry
        // over.
        ASSERT_EQ(c.out ? gpio_port_set_bits_raw(gpio1(), BIT(4)) : gpio_port_clear_bits_raw(gpio1(), BIT(4)), 0);
        tw_gpio_state s = tw_gpio_get(D2);
        EXPECT_EQ(s.level, c.level);
        EXPECT_EQ(s.source, c.source);
        EXPECT_STREQ(s.mode, c.mode);
        // The pin read and the port read must agree with the simulation's own view, for outputs
        // and disconnected pins as well.
        EXPECT_EQ(gpio_pin_get_raw(gpio1(), 4), c.level);
        gpio_port_value_t v;
        ASSERT_EQ(gpio_port_get_raw(gpio1(), &v), 0);
        EXPECT_EQ((v >> 4) & 1, uint32_t(c.level));
    }
}

// in_isr starts true and is ANDed at each call, so a single call outside interrupt context turns
// it false for good; pins gathers the bits of all calls.
struct Seen {
    int calls = 0;
    bool in_isr = true;
    gpio_port_pins_t pins = 0;
};
Seen seen;
void on_edge(const struct device *, struct gpio_callback *, gpio_port_pins_t pins) {
    seen.calls++;
    seen.in_isr = seen.in_isr && k_is_in_isr();
    seen.pins |= pins;
}

TEST_F(Lines, EdgesRunTheCallbacksInInterruptContext) {
    // The record is global because the callback gets no argument of the test's own, so it has to
    // be cleared here.
    seen = Seen{};
    gpio_callback cb;
    gpio_init_callback(&cb, on_edge, BIT(4));
    ASSERT_EQ(gpio_pin_configure(gpio1(), 4, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_EQ(gpio_add_callback(gpio1(), &cb), 0);
    // A callback already on the list is refused, not added twice.
    EXPECT_EQ(gpio_add_callback(gpio1(), &cb), -TW_EINVAL);
    // The pull-up held the line at 1, so this is a real falling edge; it is not delivered later
    // either, when interrupts are turned on.
    tw_gpio_drive(D2, 0);  // interrupts still off
    EXPECT_EQ(seen.calls, 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(gpio1(), 4, GPIO_INT_EDGE_BOTH), 0);
    tw_gpio_drive(D2, -1);  // released: the pull-up raises it
    tw_gpio_drive(D2, 1);   // no change of level, no edge
    tw_gpio_drive(D2, 0);
    tw_gpio_drive(D3, 0);  // another line
    // One rising edge from the release and one falling edge from the last drive of D2.
    EXPECT_EQ(seen.calls, 2);
    EXPECT_TRUE(seen.in_isr);
    EXPECT_EQ(seen.pins, BIT(4));
    // From here the rise to 1 counts and the fall back to 0 does not, which makes three.
    ASSERT_EQ(gpio_pin_interrupt_configure(gpio1(), 4, GPIO_INT_EDGE_RISING), 0);
    tw_gpio_drive(D2, 1);
    tw_gpio_drive(D2, 0);
    EXPECT_EQ(seen.calls, 3);
    // The callback structure lives on this stack, so it must be off the list before the test
    // returns. The rising interrupt stays enabled, which shows that the removal alone stops the
    // calls.
    ASSERT_EQ(gpio_remove_callback(gpio1(), &cb), 0);
    EXPECT_EQ(gpio_remove_callback(gpio1(), &cb), -TW_EINVAL);
    tw_gpio_drive(D2, 1);
    EXPECT_EQ(seen.calls, 3);
}

TEST_F(Lines, InjectedFaults) {
    // The fault belongs to one line: pin 5 of the same port still configures.
    tw_gpio_fail_configure(D2, -TW_EIO);
    EXPECT_EQ(gpio_pin_configure(gpio1(), 4, GPIO_INPUT), -TW_EIO);
    EXPECT_EQ(gpio_pin_configure(gpio1(), 5, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(gpio1(), 16, GPIO_INPUT), -TW_EINVAL);  // gpio1 has 16 lines
    EXPECT_EQ(gpio_pin_configure(gpio1(), 5, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -TW_EINVAL);
    EXPECT_TRUE(device_is_ready(gpio1()));
    // Takes the port number. Calls on that port then fail with -TW_ENODEV, even for pin 5, which
    // worked above, while gpio0 stays ready.
    tw_gpio_set_ready(1, false);
    EXPECT_FALSE(device_is_ready(gpio1()));
    EXPECT_TRUE(device_is_ready(DEVICE_DT_GET(DT_NODELABEL(gpio0))));
    gpio_port_value_t v;
    EXPECT_EQ(gpio_port_get_raw(gpio1(), &v), -TW_ENODEV);
    EXPECT_EQ(gpio_pin_configure(gpio1(), 5, GPIO_INPUT), -TW_ENODEV);
}

TEST_F(Lines, NamesOfTheLines) {
    EXPECT_EQ(tw_gpio_line_by_name("P0_00"), 0);
    EXPECT_EQ(tw_gpio_line_by_name("P1_15"), 47);
    EXPECT_EQ(tw_gpio_line_by_name("D10"), 44);
    EXPECT_EQ(tw_gpio_line_by_name("A4"), 25);
    // Port 1 ends at 15 and port 0 at 31, there is no port 2, letters must be capitals and the pin
    // takes two digits.
    for (const char *bad : {"P1_16", "P2_00", "P0_32", "D16", "p0_00", "P0_0", ""}) {
        EXPECT_EQ(tw_gpio_line_by_name(bad), -1) << bad;
    }
    EXPECT_EQ(tw_gpio_line_name(38), "P1_06");
}

// The quadrature sequence seen on the lines: A leads when turning forwards.
TEST_F(Lines, EncoderFixtureWalksTheGrayCode) {
    // The pull-ups make both lines rest at 1, the state the sequence starts from.
    gpio_pin_configure(gpio1(), 4, GPIO_INPUT | GPIO_PULL_UP);
    gpio_pin_configure(gpio1(), 5, GPIO_INPUT | GPIO_PULL_UP);
    // A is the high bit and B the low one, so A low with B high reads 1.
    auto state = [] { return tw_gpio_get(D2).level * 2 + tw_gpio_get(D3).level; };
    std::vector<int> states;
    for (int i = 0; i < 4; i++) {
        // Each call goes on from where the last one stopped, and one step changes one line: A
        // falls, B falls, A rises, B rises.
        tw_encoder_turn(D2, D3, 1, 0);
        states.push_back(state());
    }
    EXPECT_EQ(states, (std::vector<int>{1, 0, 2, 3}));  // from rest 11: 01, 00, 10, 11
    tw_encoder_turn(D2, D3, -1, 0);
    EXPECT_EQ(state(), 2);
    tw_encoder_turn(D2, D3, 1, 3);  // bounce ends where a clean step does
    EXPECT_EQ(state(), 3);
}

TEST(I2cBus, RegisterMemoryAndFaults) {
    tw_dev_spec spec{"i2c1", "eeprom", 0x51, {}};
    std::string error;
    ASSERT_TRUE(tw_model_eeprom_attach(spec, &error));
    // The same spec is reused for a second device, which acknowledges its address but fails
    // transfers that carry data.
    spec.address = 0x52;
    spec.keys = {{"error", "-16"}};
    ASSERT_TRUE(tw_model_eeprom_attach(spec, &error));
    spec.keys = {{"error", "7"}};
    EXPECT_FALSE(tw_model_eeprom_attach(spec, &error));
    EXPECT_EQ(error, "error takes -5, -16 or -134");
    const struct device *bus = device_get_binding("i2c1");
    // The first byte sets the register pointer, so 1 and 2 land in 0xfe and 0xff, and 3 and 4 in
    // 0x00 and 0x01.
    uint8_t write[] = {0xfe, 1, 2, 3, 4};  // the pointer wraps past 0xff
    i2c_msg w = {write, sizeof write, I2C_MSG_WRITE};
    ASSERT_EQ(i2c_transfer(bus, &w, 1, 0x51), 0);
    uint8_t addr = 0xfe, got[4] = {};
    // Writes the pointer, then reads after a repeated start; the read wraps in the same way.
    i2c_msg wr[2] = {{&addr, 1, I2C_MSG_WRITE}, {got, 4, I2C_MSG_READ | I2C_MSG_RESTART}};
    ASSERT_EQ(i2c_transfer(bus, wr, 2, 0x51), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(wr[1].flags & I2C_MSG_STOP);  // the transfer function ends with a stop
    // A write without data asks only whether the address answers. 0x52 does and fails once data
    // follows; 0x53 has no device, so even the probe fails.
    i2c_msg probe = {nullptr, 0, I2C_MSG_WRITE};
    EXPECT_EQ(i2c_transfer(bus, &probe, 1, 0x52), 0);  // the address is acknowledged
    EXPECT_EQ(i2c_transfer(bus, &w, 1, 0x52), -TW_EBUSY);
    EXPECT_EQ(i2c_transfer(bus, &probe, 1, 0x53), -TW_EIO);
}

TEST(SpiBus, TransferTakesItsClockTimeAndFollowsChipSelect) {
    tw_spi_reset_for_tests();
    tw_gpio_reset_for_tests();
    tw_dev_spec spec{"spi4", "loopback", -1, {{"cs", "D10"}}};
    std::string error;
    ASSERT_TRUE(tw_model_spi_loopback_attach(spec, &error));
    const struct device *bus = device_get_binding("spi4");
    spi_config config = {100000, uint16_t(SPI_WORD_SET(8) | SPI_MODE_CPOL), 0, nullptr};
    uint8_t out[1000], in[1000];
    // The last byte is 999 * 7 modulo 256, or 81, which cannot be mistaken for the 0xff of an idle
    // line.
    for (int i = 0; i < 1000; i++) out[i] = uint8_t(i * 7);
    spi_buf tb = {out, sizeof out}, rb = {in, sizeof in};
    spi_buf_set tx = {&tb, 1}, rx = {&rb, 1};
    for (int selected = 0; selected < 2; selected++) {
        // Chip select is active low: the first pass leaves the loopback deselected and reads 0xff,
        // the second gets its own bytes back.
        tw_gpio_drive(44, selected ? 0 : 1);
        k_poll_signal sig;
        k_poll_signal_init(&sig);
        ASSERT_EQ(spi_transceive_signal(bus, &config, &tx, &rx, &sig), 0);
        // The first transfer is still clocking, so a second start is refused. It does not disturb
        // the running one and leaves no record, hence two records in the history.
        EXPECT_EQ(spi_transceive_signal(bus, &config, &tx, &rx, &sig), -TW_EBUSY);
        k_poll_event ev = K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &sig);
        ASSERT_EQ(k_poll(&ev, 1, K_SECONDS(5)), 0);
        EXPECT_EQ(in[999], selected ? out[999] : 0xff);
    }
    std::vector<tw_spi_record> h = tw_spi_history();
    ASSERT_EQ(h.size(), 2u);
    // 8000 bits at 100 kHz: 80 ms of board time.
    EXPECT_GE(h[1].end_tick - h[1].start_tick, 80 * 32768 / 1000);
    EXPECT_EQ(h[1].info.frequency, 100000u);
    // The mode is twice the clock polarity plus the phase, so CPOL alone gives 2.
    EXPECT_EQ(h[1].info.mode, 2u);
    EXPECT_EQ(h[1].info.bits, 8u);
    config.operation = SPI_WORD_SET(16);
    k_poll_signal sig;
    EXPECT_EQ(spi_transceive_signal(bus, &config, &tx, &rx, &sig), -TW_EINVAL);
    tw_spi_reset_for_tests();
}

// The recorder writes what it saw while selected: frequency, mode, word size and the bytes.
TEST(SpiBus, RecorderWritesOneLinePerSelectedTransfer) {
    tw_spi_reset_for_tests();
    tw_gpio_reset_for_tests();
    char path[] = "/tmp/spi-record-XXXXXX";
    // Only the name is needed here: the recorder gets the path and writes the file itself.
    close(mkstemp(path));
    tw_dev_spec spec{"spi4", "record", -1, {{"cs", "P0_10"}, {"file", path}}};
    std::string error;
    ASSERT_TRUE(tw_model_spi_record_attach(spec, &error));
    const struct device *bus = device_get_binding("spi4");
    uint8_t out[3] = {0x01, 0xab, 0xff};
    spi_buf tb = {out, sizeof out};
    spi_buf_set tx = {&tb, 1};
    struct Step {
        uint32_t frequency;
        uint16_t operation;
        int cs;
    } steps[] = {{1000000, uint16_t(SPI_WORD_SET(8) | SPI_MODE_CPHA), 0},
                 {250000, uint16_t(SPI_WORD_SET(8)), 1},
                 {8000000, uint16_t(SPI_WORD_SET(9) | SPI_MODE_CPOL | SPI_MODE_CPHA), 0}};
    for (const Step &st : steps) {
        tw_gpio_drive(10, st.cs);
        spi_config config = {st.frequency, st.operation, 0, nullptr};
        k_poll_signal sig;
        k_poll_signal_init(&sig);
        ASSERT_EQ(spi_transceive_signal(bus, &config, &tx, nullptr, &sig), 0);
        k_poll_event ev = K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &sig);
        ASSERT_EQ(k_poll(&ev, 1, K_SECONDS(5)), 0);
    }
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    // Zeroed and read one byte short of its size, so the text always ends in a null.
    char text[256] = {};
    fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // Removed before the comparison, so that a mismatch leaves no file behind.
    unlink(path);
    EXPECT_STREQ(text, "freq=1000000 mode=1 bits=8 tx=01abff\nfreq=8000000 mode=3 bits=9 tx=01abff\n");
    tw_spi_reset_for_tests();
}

// Addresses may be hexadecimal or decimal, 80 being 0x50, and must fit in 7 bits, so 0x80 is
// refused. The loopback takes no address at all. Each message repeats the whole option text before
// the reason.
TEST(DevOption, RefusesUnknownBusesModelsKeysAndAddresses) {
    struct Case {
        const char *spec;
        const char *error;  // null: accepted
    } cases[] = {
        {"i2c1:eeprom@0x50", nullptr},
        {"i2c1:eeprom@80,nack=1,error=-16", nullptr},
        {"spi4:loopback,cs=D10", nullptr},
        {"uart0:pty", nullptr},
        {"i2c2:eeprom@0x50", "--dev i2c2:eeprom@0x50: unknown bus i2c2"},
        {"i2c1:flash@0x50", "--dev i2c1:flash@0x50: unknown model flash on i2c1 (see --help)"},
        {"i2c1:eeprom", "--dev i2c1:eeprom: eeprom needs @ADDRESS"},
        {"i2c1:eeprom@0x80", "--dev i2c1:eeprom@0x80: bad address 0x80"},
        {"i2c1:eeprom@x", "--dev i2c1:eeprom@x: bad address x"},
        {"spi4:loopback@3,cs=D10", "--dev spi4:loopback@3,cs=D10: bad address 3"},
        {"spi4:loopback,speed=3", "--dev spi4:loopback,speed=3: unknown key speed=3 for loopback"},
        {"spi4:loopback,cs", "--dev spi4:loopback,cs: unknown key cs for loopback"},
        {"eeprom", "--dev eeprom: expected BUS:MODEL"},
    };
    for (const Case &c : cases) {
        std::string error;
        // Success and an expected message exclude each other, so a null error means the option
        // must be accepted.
        EXPECT_EQ(tw_dev_add(c.spec, &error), c.error == nullptr) << c.spec;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
    std::string help = tw_dev_help();
    for (const char *word : {"i2c1:eeprom@ADDR", "spi4:loopback", "spi4:record", "uart0:pty", "cs=", "nack="}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// The rows run in order on the same lines: the second get shows the level the set before it left.
// Replies use the port name even when the command used the board's name, and a get without a name
// reports an empty one.
TEST_F(Lines, LineProtocol) {
    struct Case {
        const char *command, *reply;
    } cases[] = {
        {"get D2", "P1_04 0 disconnected floating"},
        {"set D2 1", "ok"},
        {"get P1_04", "P1_04 1 disconnected external"},
        {"release D2", "ok"},
        {"set D2 2", "error set takes 0 or 1"},
        {"set X9 1", "error unknown line X9"},
        {"get", "error unknown line "},
        {"encoder D2 D3", "error encoder A B STEPS [BOUNCE]"},
        {"encoder D2 D3 -2 1", "ok"},
        {"fly", "error unknown command fly"},
    };
    for (const Case &c : cases) EXPECT_EQ(tw_gpio_command(c.command), c.reply) << c.command;
}

}  // namespace
