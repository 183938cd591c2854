// UART devices: the USB CDC-ACM channels (console and data) and the board's uart0.
#include "rtos/uart.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/kernel/internal.h"

using namespace tw;

namespace {

constexpr size_t FIFO_SIZE = 64;
// How long an interrupt byte waits behind a full receive queue before it is pushed through: it
// must reach a program that no longer reads its input.
constexpr int64_t PACING_LIMIT_MS = 1000;
constexpr size_t OUT_BUFFER = 4096;

struct Uart {
    const char *name;
    bool paced;  // USB channels: the computer waits while the device's receive queue is full
    // Receive side (kernel lock).
    uart_irq_callback_user_data_t callback;
    void *user_data;
    bool rx_enabled;
    uint8_t fifo[FIFO_SIZE];
    size_t fifo_len, fifo_pos;
    k_msgq *rx_queue;
    bool input_ended;
    bool console;
    int close_byte;
    // Transmit side.
    std::mutex out_lock;
    int out_fd;
    uint8_t out[OUT_BUFFER];
    size_t out_len;
    void (*sink)(const uint8_t *, size_t);
};

Uart uarts[] = {
    {"cdc_acm_uart0", true, nullptr, nullptr, false, {}, 0, 0, nullptr, false, false, -1, {}, -1, {}, 0, nullptr},
    {"cdc_acm_uart1", true, nullptr, nullptr, false, {}, 0, 0, nullptr, false, false, -1, {}, -1, {}, 0, nullptr},
    {"uart0", false, nullptr, nullptr, false, {}, 0, 0, nullptr, false, false, -1, {}, -1, {}, 0, nullptr},
};

struct UartApi {};
constexpr UartApi uart_api = {};

}  // namespace

namespace tw {
// The device records, in the order of uarts[].
extern const struct device uart_devices[] = {
    {"cdc_acm_uart0", &uart_api, &uarts[0]},
    {"cdc_acm_uart1", &uart_api, &uarts[1]},
    {"uart0", &uart_api, &uarts[2]},
};
extern const size_t uart_device_count = sizeof uart_devices / sizeof uart_devices[0];
}  // namespace tw

namespace {

Uart *state(const struct device *dev) { return static_cast<Uart *>(dev->data); }

Uart *by_name(const char *name) {
    for (Uart &u : uarts) {
        if (strcmp(u.name, name) == 0) return &u;
    }
    return nullptr;
}

const struct device *device_of(Uart *u) { return &uart_devices[u - uarts]; }

void write_all(int fd, const uint8_t *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the computer went away: output is lost, as on a cut cable
        data += n;
        length -= size_t(n);
    }
}

void flush_locked(Uart &u) {
    if (u.out_len == 0) return;
    if (u.sink) {
        u.sink(u.out, u.out_len);
    } else if (u.out_fd >= 0) {
        write_all(u.out_fd, u.out, u.out_len);
    }
    u.out_len = 0;
}

// Output is written out in batches: at most 2 ms after the first unwritten byte.
// Never destroyed: the flusher thread still waits on them while the program exits.
std::mutex &dirty_lock = *new std::mutex;
std::condition_variable &dirty_cond = *new std::condition_variable;
bool output_dirty;
bool flusher_started;

void flusher_main() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(dirty_lock);
            dirty_cond.wait(lock, [] { return output_dirty; });
            output_dirty = false;
        }
        usleep(2000);
        tw_uart_flush_all();
    }
}

void mark_dirty() {
    std::lock_guard<std::mutex> lock(dirty_lock);
    if (!output_dirty) {
        output_dirty = true;
        dirty_cond.notify_one();
    }
}

void run_callback(void *arg) {
    Uart *u = static_cast<Uart *>(arg);
    if (u->callback) u->callback(device_of(u), u->user_data);
}

// Input ended and every byte reached the firmware and was taken out of its receive queue: a byte
// still queued is one the firmware has yet to read, so it is not waiting for one that cannot come.
// Called under the kernel lock.
bool console_drained(Uart &u) {
    return u.input_ended && u.fifo_pos == u.fifo_len && (u.rx_queue == nullptr || u.rx_queue->used == 0);
}

// Powers off once the console's input has ended, everything was delivered, and the main thread
// waits without a deadline: it waits for a byte that can no longer come.
void check_console_end() {
    for (Uart &u : uarts) {
        if (!u.console) continue;
        klock();
        bool drained = console_drained(u);
        kunlock();
        if (drained && tw_kernel_main_idles_forever()) tw_board_request_power_off();
    }
}

// The main thread idles without a deadline, or after finding the console's queue empty.
void idle_forever_hook() {
    bool forever = tw_kernel_main_idles_forever();
    k_msgq *waited = tw_kernel_main_waits_for_queue();
    for (Uart &u : uarts) {
        if (!u.console) continue;
        klock();
        // A console that never delivered a byte has not shown its queue yet: any queue found empty
        // counts as waiting for it.
        bool drained = console_drained(u) && (forever || (waited && (!u.rx_queue || waited == u.rx_queue)));
        kunlock();
        if (drained) tw_board_request_power_off();
    }
}

// The byte the console's receive callback turns into a keyboard interrupt.
constexpr uint8_t INTERRUPT_BYTE = 0x03;
// How long one wait for queue room lasts before the caller may look for more input.
constexpr int64_t ROOM_WAIT_MS = 50;

// Waits until the device has a callback, reception is on and its FIFO was emptied.
k_msgq *wait_receiver(Uart &u) {
    klock();
    while (!u.callback || !u.rx_enabled || u.fifo_pos < u.fifo_len) {
        if (u.callback && u.rx_enabled) {
            // The callback left bytes: let it try again soon.
            kunlock();
            usleep(1000);
            uart_rx_queue_slot = &u.rx_queue;
            tw_irq_run(run_callback, &u);
            uart_rx_queue_slot = nullptr;
            klock();
            continue;
        }
        kwait(FOREVER, false);
    }
    k_msgq *queue = u.rx_queue;
    kunlock();
    return queue;
}

// Offers the front of data to the device's receive FIFO and runs its callback in interrupt
// context. Returns how many bytes were offered; 0 when the receiver's queue stayed full for one
// room wait, so the caller can gather later input. The computer holds input back while the queue
// is full, as USB flow control does, without limit: nothing is dropped. Only an interrupt byte
// waiting behind a queue full for longer than the pacing limit is pushed through, together with
// the bytes before it, which the full queue drops, as it would on the board.
size_t deliver_step(Uart &u, const uint8_t *data, size_t length, int64_t *full_since) {
    k_msgq *queue = wait_receiver(u);
    size_t n = length < FIFO_SIZE ? length : FIFO_SIZE;
    if (u.paced) {
        if (!queue) {
            n = 1;  // the first byte shows which queue the callback fills
        } else if (k_msgq_num_free_get(queue) == 0 && !wait_msgq_room(queue, ROOM_WAIT_MS)) {
            int64_t now = k_uptime_get();
            if (*full_since < 0) *full_since = now;
            const void *interrupt = memchr(data, INTERRUPT_BYTE, length);
            if (!interrupt || double(now - *full_since) < double(PACING_LIMIT_MS) * tw_kernel_time_scale()) {
                return 0;
            }
            size_t through = size_t(static_cast<const uint8_t *>(interrupt) - data) + 1;
            if (through < n) n = through;
        } else {
            *full_since = -1;
            size_t room = k_msgq_num_free_get(queue);
            if (room > 0 && room < n) n = room;
        }
    }
    klock();
    memcpy(u.fifo, data, n);
    u.fifo_pos = 0;
    u.fifo_len = n;
    kunlock();
    uart_rx_queue_slot = &u.rx_queue;
    tw_irq_run(run_callback, &u);
    uart_rx_queue_slot = nullptr;
    return n;
}

void deliver(Uart &u, const uint8_t *data, size_t length) {
    int64_t full_since = -1;
    while (length > 0) {
        size_t n = deliver_step(u, data, length, &full_since);
        data += n;
        length -= n;
    }
}

struct Attached {
    Uart *u;
    int in_fd;
};

// Reads what the computer sent; returns false at the end of input. The close byte ends the
// input after the bytes before it.
bool read_input(const Attached &a, std::vector<uint8_t> &pending, bool *closing) {
    uint8_t buffer[256];
    for (;;) {
        ssize_t n = read(a.in_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) {  // a pseudo-terminal with nobody on the other side
            usleep(100000);
            continue;
        }
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; i++) {
            if (buffer[i] == a.u->close_byte) {
                pending.insert(pending.end(), buffer, buffer + i);
                *closing = true;
                return false;
            }
        }
        pending.insert(pending.end(), buffer, buffer + n);
        return true;
    }
}

void input_main(Attached a) {
    tw_thread_adopt("usb-host", -2);
    std::vector<uint8_t> pending;
    bool open = true, closing = false;
    int64_t full_since = -1;
    for (;;) {
        if (pending.empty()) {
            if (!open) break;
            open = read_input(a, pending, &closing);
            continue;
        }
        size_t n = deliver_step(*a.u, pending.data(), pending.size(), &full_since);
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(n));
        if (n == 0 && open) {
            // The queue is full: take in what else came meanwhile, an interrupt byte above all.
            struct pollfd p = {a.in_fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) open = read_input(a, pending, &closing);
        }
    }
    if (closing) {
        tw_board_request_power_off();
        return;
    }
    tw_uart_end_input(a.u->name);
}

}  // namespace

// ---- host side ---------------------------------------------------------------------------------
void tw_uart_attach(const char *name, int in_fd, int out_fd, bool console, int close_byte) {
    Uart *u = by_name(name);
    if (!u) return;
    {
        std::lock_guard<std::mutex> lock(u->out_lock);
        u->out_fd = out_fd;
    }
    u->console = console;
    u->close_byte = close_byte;
    if (console) tw_kernel_set_idle_forever_hook(idle_forever_hook);
    klock();
    bool start_flusher = !flusher_started;
    flusher_started = true;
    kunlock();
    if (start_flusher) std::thread(flusher_main).detach();
    if (in_fd >= 0) std::thread(input_main, Attached{u, in_fd}).detach();
}

void tw_uart_feed(const char *name, const void *data, size_t length) {
    if (Uart *u = by_name(name)) deliver(*u, static_cast<const uint8_t *>(data), length);
}

void tw_uart_end_input(const char *name) {
    Uart *u = by_name(name);
    if (!u) return;
    klock();
    u->input_ended = true;
    kbroadcast();
    kunlock();
    check_console_end();
}

void tw_uart_flush_all(void) {
    for (Uart &u : uarts) {
        std::lock_guard<std::mutex> lock(u.out_lock);
        flush_locked(u);
    }
}

void tw_uart_set_output_sink(const char *name, void (*sink)(const uint8_t *, size_t)) {
    if (Uart *u = by_name(name)) {
        std::lock_guard<std::mutex> lock(u->out_lock);
        u->sink = sink;
    }
}

// ---- driver calls ------------------------------------------------------------------------------
int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    Uart *u = state(dev);
    klock();
    u->callback = cb;
    u->user_data = user_data;
    u->rx_queue = nullptr;
    kbroadcast();
    kunlock();
    return 0;
}

static void set_rx_enabled(const struct device *dev, bool enabled) {
    klock();
    state(dev)->rx_enabled = enabled;
    kbroadcast();
    kunlock();
}

void uart_irq_rx_enable(const struct device *dev) { set_rx_enabled(dev, true); }
void uart_irq_rx_disable(const struct device *dev) { set_rx_enabled(dev, false); }
int uart_irq_update(const struct device *dev) {
    (void)dev;
    return 1;
}

int uart_irq_rx_ready(const struct device *dev) {
    Uart *u = state(dev);
    klock();
    bool ready = u->fifo_pos < u->fifo_len;
    kunlock();
    return ready ? 1 : 0;
}

int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size) {
    Uart *u = state(dev);
    klock();
    int n = 0;
    while (n < size && u->fifo_pos < u->fifo_len) rx_data[n++] = u->fifo[u->fifo_pos++];
    if (u->fifo_pos == u->fifo_len) kbroadcast();
    kunlock();
    return n;
}

int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    return uart_fifo_read(dev, p_char, 1) == 1 ? 0 : -1;
}

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    Uart *u = state(dev);
    std::lock_guard<std::mutex> lock(u->out_lock);
    if (u->out_len == OUT_BUFFER) flush_locked(*u);
    bool first = u->out_len == 0;
    u->out[u->out_len++] = out_char;
    if (first) mark_dirty();
}

int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    Uart *u = state(dev);
    if (ctrl != UART_LINE_CTRL_DTR) return -TW_ENOTSUP;
    klock();
    *val = u->out_fd >= 0 && !u->input_ended ? 1 : 0;
    kunlock();
    return 0;
}
