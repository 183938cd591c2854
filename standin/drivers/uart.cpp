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

#include "standin/kernel/internal.h"

using namespace tw;

namespace {

constexpr size_t FIFO_SIZE = 64;
// How long the computer holds input back while the receiver's queue is full. After that the
// bytes go in anyway and the receiver drops what does not fit, as it does on the board: an
// interrupt character typed behind a full queue must still get through.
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
  bool overflowing;  // the queue stayed full past the pacing limit: deliver without waiting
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
    {"cdc_acm_uart0", true, nullptr, nullptr, false, {}, 0, 0, nullptr, false, false, false, -1, {}, -1, {}, 0, nullptr},
    {"cdc_acm_uart1", true, nullptr, nullptr, false, {}, 0, 0, nullptr, false, false, false, -1, {}, -1, {}, 0, nullptr},
    {"uart0", false, nullptr, nullptr, false, {}, 0, 0, nullptr, false, false, false, -1, {}, -1, {}, 0, nullptr},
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
std::mutex dirty_lock;
std::condition_variable dirty_cond;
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

void idle_forever_hook() {
  for (Uart &u : uarts) {
    if (!u.console) continue;
    klock();
    bool drained = console_drained(u);
    kunlock();
    if (drained) tw_board_request_power_off();
  }
}

// Offers bytes to the device's receive FIFO and runs its callback in interrupt context.
void deliver(Uart &u, const uint8_t *data, size_t length) {
  while (length > 0) {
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
    size_t n = length < FIFO_SIZE ? length : FIFO_SIZE;
    if (u.paced) {
      if (!queue) {
        n = 1;  // the first byte shows which queue the callback fills
      } else {
        size_t room = k_msgq_num_free_get(queue);
        if (room > 0) u.overflowing = false;
        if (!u.overflowing && room == 0) u.overflowing = !wait_msgq_room(queue, PACING_LIMIT_MS);
        if (!u.overflowing) {
          room = k_msgq_num_free_get(queue);
          if (room < n) n = room;
        }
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
    data += n;
    length -= n;
  }
}

struct Attached {
  Uart *u;
  int in_fd;
};

void input_main(Attached a) {
  tw_thread_adopt("usb-host", -2);
  uint8_t buffer[256];
  for (;;) {
    ssize_t n = read(a.in_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) {  // a pseudo-terminal with nobody on the other side
      usleep(100000);
      continue;
    }
    if (n <= 0) break;
    size_t start = 0;
    for (ssize_t i = 0; i < n; i++) {
      if (buffer[i] == a.u->close_byte) {
        deliver(*a.u, buffer + start, size_t(i) - start);
        tw_board_request_power_off();
        return;
      }
    }
    deliver(*a.u, buffer + start, size_t(n) - start);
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
int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb,
                                    void *user_data) {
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
