// The USB serial channels: which channels the set-up builds, usb_cdc.Serial reads with and
// without time-outs, the 128-byte receive queue, Ctrl-C and reload ending an untimed read, and the
// UART record's receive pause.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "interp.h"
#include "common-hal/busio/UART.h"
#include "py/runtime.h"
#include "rtos/device.h"
#include "rtos/usb.h"
#include "shared-module/usb_cdc/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"
#include "tw_standin.h"

namespace {

std::string console_out;
void console_sink(const uint8_t *d, size_t n) { console_out.append((const char *)d, n); }
std::atomic<bool> data_marker{false};
void data_sink(const uint8_t *d, size_t n) {
    if (memchr(d, 'R', n) != nullptr) data_marker = true;
}

class UsbCdc : public ::testing::Test {
protected:
    void SetUp() override {
        interp_start();
        tw_uart_set_output_sink("cdc_acm_uart0", console_sink);
        console_out.clear();
    }
    void TearDown() override {
        ov_hal_set_interrupt_char(-1);
        interp_stop();
        tw_usb_reset_for_tests();
        usb_msc_reset_for_tests();
        usb_cdc_set_defaults();
        tw_uart_set_output_sink("cdc_acm_uart0", nullptr);
    }
    // The device as boot.py's choice leaves it.
    void start(bool console, bool data) {
        common_hal_usb_cdc_enable(console, data);
        usb_init();
    }
    std::string run(const char *source) { return interp_run(source); }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(UsbCdc, ChannelsFollowTheChoiceMadeBeforeTheSetUp) {
    struct Case {
        bool console, data;
        const char *seen;
    } cases[] = {
        {true, false, "('Serial', 'NoneType')"},
        {true, true, "('Serial', 'Serial')"},
        {false, true, "('NoneType', 'Serial')"},
        {false, false, "('NoneType', 'NoneType')"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "console " << c.console << " data " << c.data);
        start(c.console, c.data);
        EXPECT_EQ(run("import usb_cdc\nr = (type(usb_cdc.console).__name__, type(usb_cdc.data).__name__)\n"), c.seen);
        EXPECT_EQ(usb_cdc_serial_get_console() != nullptr, c.console);
        // Changing the choice afterwards is refused and builds or removes nothing.
        EXPECT_EQ(run("import usb_cdc\ntry:\n    usb_cdc.enable(console=True, data=True)\nexcept RuntimeError as e:\n"
                      "    r = str(e)\n"),
                  "'Cannot change USB devices now'");
        EXPECT_EQ(run("import usb_cdc\nr = usb_cdc.data is None\n"), c.data ? "False" : "True");
        tw_usb_reset_for_tests();
        usb_msc_reset_for_tests();
        usb_cdc_set_defaults();
    }
    start(true, false);
    EXPECT_EQ(run("import usb_cdc\nusb_cdc.enable(True)\n"), "EXC: TypeError('extra positional arguments given',)")
        << "console and data are keyword-only";
}

TEST_F(UsbCdc, SerialMembersAndTimeouts) {
    start(true, true);
    EXPECT_EQ(run("import usb_cdc\ns = usb_cdc.data\n"
                  "r = [s.timeout, s.write_timeout, s.in_waiting, s.out_waiting, s.connected, s.read(0)]\n"
                  "s.timeout = 0.5\ns.write_timeout = 2\nr += [s.timeout, s.write_timeout]\n"
                  "s.timeout = None\nr.append(s.timeout)\n"),
              "[None, None, 0, 0, True, b'', 0.5, 2.0, None]");
    EXPECT_EQ(run("import usb_cdc\nusb_cdc.data.timeout = -1\n"), "EXC: ValueError('timeout must be >= 0',)");
    EXPECT_EQ(run("import usb_cdc\nusb_cdc.data.timeout = 'x'\n").rfind("EXC: TypeError", 0), 0u);
    // Output goes to the channel; a write to the console channel lands among print's text.
    serial_init();
    EXPECT_EQ(run("import usb_cdc\nprint('a')\nr = usb_cdc.console.write(b'bc')\nusb_cdc.console.flush()\n"
                  "print('d')\n"),
              "2");
    tw_uart_flush_all();
    EXPECT_EQ(console_out, "a\r\nbcd\r\n");
}

TEST_F(UsbCdc, TimedReadReturnsWhatArrivedAfterOneTimeout) {
    start(true, true);
    tw_uart_feed("cdc_acm_uart1", "abc", 3);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run("import usb_cdc\ns = usb_cdc.data\ns.timeout = 0.5\nr = (s.in_waiting, s.read(10))\n"),
              "(3, b'abc')");
    double took = seconds_since(t0);
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 0.9) << "one time-out, not one per pass over the request";
    tw_uart_feed("cdc_acm_uart1", "xy\nz", 4);
    EXPECT_EQ(run("import usb_cdc\ns = usb_cdc.data\ns.timeout = 0.1\nb = bytearray(8)\n"
                  "r = (s.readline(), s.readinto(b), bytes(b[:1]), s.read(4))\n"),
              "(b'xy\\n', 1, b'z', b'')");
}

// The computer holds back what does not fit into the 128-byte queue, and nothing is lost.
TEST_F(UsbCdc, QueueHoldsAtMost128BytesAndLosesNone) {
    start(true, true);
    std::string sent;
    for (int i = 0; i < 200; i++) sent += char('A' + i % 26);
    std::thread feeder([&] { tw_uart_feed("cdc_acm_uart1", sent.data(), sent.size()); });
    for (int i = 0; i < 500 && run("import usb_cdc\nr = usb_cdc.data.in_waiting\n") != "128"; i++) usleep(10000);
    EXPECT_EQ(run("import usb_cdc\nr = usb_cdc.data.in_waiting\n"), "128");
    std::string got = run("import usb_cdc\ns = usb_cdc.data\ns.timeout = 5\nr = s.read(200)\n");
    feeder.join();
    EXPECT_EQ(got, "b'" + sent + "'");
    EXPECT_EQ(run("import usb_cdc\ns = usb_cdc.data\nr = s.in_waiting\n"), "0");
}

// An untimed read ends when Ctrl-C arrives on the console or a reload is requested. A late byte
// makes the test fail instead of hanging if it does not.
TEST_F(UsbCdc, UntimedReadEndsOnInterruptOrReload) {
    struct Case {
        const char *name;
        void (*signal)();
        const char *expected;
    } cases[] = {
        {"ctrl-c", [] { tw_uart_feed("cdc_acm_uart0", "\x03", 1); }, "EXC: KeyboardInterrupt()"},
        {"reload", [] { reload_initiate(RUN_REASON_SUPERVISOR_RELOAD); }, "EXC: ReloadException()"},
    };
    start(true, true);
    ov_hal_set_interrupt_char(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        data_marker = false;
        tw_uart_set_output_sink("cdc_acm_uart1", data_sink);
        std::thread helper([&] {
            // Signal once the program has written its marker just before the read.
            for (int i = 0; i < 3000 && !data_marker; i++) {
                tw_uart_flush_all();
                usleep(1000);
            }
            c.signal();
            for (int i = 0; i < 300 && !done; i++) usleep(10000);
            if (!done) tw_uart_feed("cdc_acm_uart1", "!", 1);
        });
        std::string got = run("import usb_cdc\nusb_cdc.data.write(b'R')\nr = usb_cdc.data.read(1)\n");
        done = true;
        helper.join();
        tw_uart_set_output_sink("cdc_acm_uart1", nullptr);
        EXPECT_TRUE(data_marker);
        EXPECT_EQ(got, c.expected);
    }
}

// Once the device is built the console flag stays: turning it off would silence the REPL.
TEST_F(UsbCdc, ConsoleFlagCannotBeTurnedOffOnceBuilt) {
    start(true, false);
    serial_init();
    serial_write("before ");
    EXPECT_FALSE(common_hal_usb_cdc_enable(false, false));
    EXPECT_FALSE(common_hal_usb_cdc_disable());
    serial_write("after");
    tw_uart_flush_all();
    EXPECT_EQ(console_out, "before after");
}

// The board's uart0 has no flow control: bytes that find the queue full are dropped until a read
// or a reset of the input makes room.
TEST(UartRecord, FullQueuePausesReceptionUntilRoomIsMade) {
    static uint8_t buffer[128];
    static busio_uart_obj_t uart;
    common_hal_busio_uart_construct_from_device(&uart, device_get_binding("uart0"), sizeof buffer, buffer);
    common_hal_busio_uart_set_timeout(&uart, 0);
    std::string sent;
    for (int i = 0; i < 200; i++) sent += char(i);
    tw_uart_feed("uart0", sent.data(), sent.size());
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 128u);
    uint8_t b;
    ASSERT_EQ(common_hal_busio_uart_read(&uart, &b, 1), 1u);
    EXPECT_EQ(b, 0);
    tw_uart_feed("uart0", "\xf0\xf1", 2);  // one fits after the read
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 128u);
    common_hal_busio_uart_clear_rx_buffer(&uart);
    tw_uart_feed("uart0", "hello", 5);  // a reset of the input resumes reception too
    uint8_t got[8];
    EXPECT_EQ(common_hal_busio_uart_read(&uart, got, sizeof got), 5u);
    EXPECT_EQ(std::string((char *)got, 5), "hello");
    // Time-outs in RTOS ticks of 1/32768 s, rounded up; negative means without limit.
    common_hal_busio_uart_set_timeout(&uart, 0.5f);
    EXPECT_EQ(uart.timeout.ticks, 16384);
    common_hal_busio_uart_set_timeout(&uart, 0.0001f);
    EXPECT_EQ(uart.timeout.ticks, 4);
    common_hal_busio_uart_set_timeout(&uart, -1);
    EXPECT_LT(common_hal_busio_uart_get_timeout(&uart), 0);
}

}  // namespace
