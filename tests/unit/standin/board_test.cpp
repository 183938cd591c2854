// The log, hardware id, entropy, reboot handler, memory map and the serial channels' receive path.
#include <gtest/gtest.h>

#include <errno.h>
#include <setjmp.h>

#include <string>

#include "rtos/board.h"
#include "rtos/device.h"
#include "rtos/sys.h"
#include "rtos/uart.h"
#include "support.h"
#include "tw_standin.h"

// Shared by the printk test through capture, which appends, so the result does not depend on how
// many calls the text arrives in. The test clears it before installing the sink.
static std::string logged;
static void capture(const char *text, size_t length) { logged.append(text, length); }

TEST(Log, PrintkGoesToTheLogNotTheConsole) {
    // Static, so the lambda can reach it without a capture.
    static std::string console;
    tw_uart_set_output_sink("cdc_acm_uart0", [](const uint8_t *d, size_t n) { console.append((const char *)d, n); });
    logged.clear();
    tw_log_set_sink(capture);
    tw_log_set_fd(-1);  // nothing to standard error during the test
    printk("value %d %s\n", 42, "ok");
    // 600 characters show that a long message is not cut: the log must hold 12 characters from the
    // first printk and 601 from the second.
    std::string long_line(600, 'x');
    printk("%s\n", long_line.c_str());
    tw_log_set_sink(nullptr);
    tw_log_set_fd(2);
    // Without this flush, an empty console could just mean that output was still queued.
    tw_uart_flush_all();
    EXPECT_EQ(logged, "value 42 ok\n" + long_line + "\n");
    EXPECT_EQ(console, "");
    tw_uart_set_output_sink("cdc_acm_uart0", nullptr);
}

TEST(Errno, HostNumbersBecomeTheBoards) {
    struct Case {
        int host, board;
    };
    // Host values are written by name because they differ between systems: ENOTCONN is 107 on
    // Linux but 128 on the board. The last entry is a number without a mapping, which must fall
    // back to TW_EIO.
    const Case cases[] = {
        {ENOENT, TW_ENOENT}, {ENOTCONN, 128},  {ETIMEDOUT, 116}, {EADDRINUSE, 112},  {ECONNREFUSED, 111},
        {EAGAIN, TW_EAGAIN}, {EOPNOTSUPP, 95}, {ENOSYS, 88},     {ENAMETOOLONG, 91}, {123456, TW_EIO},
    };
    for (const Case &c : cases) EXPECT_EQ(tw_errno_from_host(c.host), c.board) << c.host;
}

TEST(HardwareInfo, DeviceIdIsEightSettableBytes) {
    uint8_t id[16] = {};
    // The result is the number of bytes stored, not the buffer size: 16 bytes of room still give
    // 8, and 4 bytes of room give the first 4.
    EXPECT_EQ(hwinfo_get_device_id(id, sizeof id), 8);
    const uint8_t mine[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    tw_hwinfo_set_device_id(mine);
    EXPECT_EQ(hwinfo_get_device_id(id, 4), 4);
    EXPECT_EQ(memcmp(id, mine, 4), 0);
    EXPECT_EQ(hwinfo_get_device_id(id, 8), 8);
    EXPECT_EQ(memcmp(id, mine, 8), 0);
}

TEST(Entropy, RandomBytesAndAFailureSwitch) {
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_EQ(sys_csrand_get(a, sizeof a), 0);
    EXPECT_EQ(sys_csrand_get(b, sizeof b), 0);
    // Two honest 32-byte draws match with a chance of 1 in 2^256, so equal buffers mean the source
    // repeats itself.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    tw_entropy_set_failing(true);
    EXPECT_EQ(sys_csrand_get(a, sizeof a), -TW_EIO);
    // The switch outlasts a single call, so it has to be turned off again for later users of the
    // entropy source. The last call checks that it recovers.
    tw_entropy_set_failing(false);
    EXPECT_EQ(sys_csrand_get(a, sizeof a), 0);
}

static jmp_buf reboot_return;
static int reboot_type = -1;
// The handler must not return, so it leaves by longjmp. That is valid only while the function that
// called setjmp is still running. The type goes into a static, whose value survives the jump.
[[noreturn]] static void catch_reboot(int type) {
    reboot_type = type;
    longjmp(reboot_return, 1);
}

TEST(Reboot, GoesThroughTheInstalledHandler) {
    tw_set_reboot_handler(catch_reboot);
    // setjmp first returns 0 and the reboot is requested. The handler's jump makes it return 1, so
    // the call is skipped and the test goes on below.
    if (setjmp(reboot_return) == 0) sys_reboot(SYS_REBOOT_WARM);
    EXPECT_EQ(reboot_type, SYS_REBOOT_WARM);
    tw_set_reboot_handler(nullptr);
}

TEST(Memory, RamRegionIs448KiBWritable) {
    char *start, *end;
    board_ram_region(&start, &end);
    EXPECT_EQ(size_t(end - start), 448u * 1024);
#ifndef TW_SANITIZE
    // With a length of 448 * 1024 = 0x70000, this end puts the start at 0x20000000.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(end), 0x20070000u);
#endif
    // Writes to the first and last byte show that both ends are mapped. The end pointer is one
    // past the region, hence the -1.
    start[0] = 1;
    end[-1] = 2;
    char *again_start, *again_end;
    // A second call must hand back the same region, not a new mapping.
    board_ram_region(&again_start, &again_end);
    EXPECT_EQ(again_start, start);
}

// A receiver like the firmware's: every byte from the FIFO into a small queue.
static char rx_buffer[8];
static struct k_msgq rx_queue;
static std::atomic<int> callbacks_in_isr;
// Drains the FIFO completely on each call. The put cannot wait and its result is ignored, so a
// byte that meets a full queue is dropped here; avoiding loss is up to the pacing on the feeding
// side.
static void on_receive(const struct device *dev, void *user) {
    if (k_is_in_isr()) callbacks_in_isr++;
    // Has to come first: it refreshes the interrupt state that uart_irq_rx_ready reports.
    uart_irq_update(dev);
    uint8_t byte;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &byte, 1) == 1) {
        k_msgq_put(static_cast<k_msgq *>(user), &byte, K_NO_WAIT);
    }
}

TEST(Serial, ConsoleInputIsPacedSoNothingIsLost) {
    const struct device *dev = device_get_binding("cdc_acm_uart1");
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(device_is_ready(dev));
    EXPECT_EQ(device_get_binding("no_such_device"), nullptr);
    // Eight one-byte slots. The queue is set up before the callback is installed and reception
    // enabled, since bytes may arrive from then on.
    k_msgq_init(&rx_queue, rx_buffer, 1, sizeof rx_buffer);
    uart_irq_callback_user_data_set(dev, on_receive, &rx_queue);
    uart_irq_rx_enable(dev);
    std::string sent;
    for (int i = 0; i < 300; i++) sent += char('a' + i % 26);
    // Feeding needs its own thread: it may wait for room in the queue, and only the loop below
    // makes room.
    std::thread computer([&] { tw_uart_feed("cdc_acm_uart1", sent.data(), sent.size()); });
    std::string got;
    while (got.size() < sent.size()) {
        uint8_t byte;
        ASSERT_EQ(k_msgq_get(&rx_queue, &byte, K_SECONDS(5)), 0);
        got += char(byte);
        if (got.size() % 50 == 0) k_sleep(K_MSEC(2));  // a slow reader
    }
    computer.join();
    EXPECT_EQ(got, sent);
    EXPECT_GT(callbacks_in_isr, 0);

    uint32_t dtr = 0;
    // DTR tells the firmware whether a computer is there: it must read 1 after the attach and 0
    // once the input has ended.
    tw_uart_attach("cdc_acm_uart1", -1, 1, false, -1);
    EXPECT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 1u);
    tw_uart_end_input("cdc_acm_uart1");
    EXPECT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 0u);
    uart_irq_rx_disable(dev);
}

TEST(Serial, AQueueThatStaysFullStillGetsLaterBytes) {
    const struct device *dev = device_get_binding("cdc_acm_uart1");
    k_msgq_init(&rx_queue, rx_buffer, 1, sizeof rx_buffer);
    uart_irq_callback_user_data_set(dev, on_receive, &rx_queue);
    uart_irq_rx_enable(dev);
    // 308 bytes: the first 8 fill the queue and the other 300 find no room.
    std::string sent(sizeof rx_buffer + 300, 'x');
    sent.back() = 3;  // Ctrl-C behind a full queue
    auto start = std::chrono::steady_clock::now();
    tw_uart_feed("cdc_acm_uart1", sent.data(), sent.size());  // nobody reads
    // The lower bound shows that the feed did wait for a reader, the upper one that it gave up
    // waiting.
    EXPECT_GE(ms_since(start), 900);
    EXPECT_LT(ms_since(start), 3000);                             // one pacing wait, not one per chunk
    EXPECT_EQ(k_msgq_num_used_get(&rx_queue), sizeof rx_buffer);  // the rest reached the callback
    uart_irq_rx_disable(dev);
}

TEST(Serial, PolledOutputReachesTheComputerInOrder) {
    static std::string out;
    tw_uart_set_output_sink("uart0", [](const uint8_t *d, size_t n) { out.append((const char *)d, n); });
    const struct device *dev = device_get_binding("uart0");
    std::string text(5000, 'q');
    text += "end";
    for (char c : text) uart_poll_out(dev, uint8_t(c));
    tw_uart_flush_all();
    EXPECT_EQ(out, text);
    tw_uart_set_output_sink("uart0", nullptr);
}
