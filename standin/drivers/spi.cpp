// The SPI controller spi4. A transfer starts at once and completes on a board timer after
// (bytes x bits / frequency): only then does the controller read the transmit buffers, exchange
// the bytes with the attached devices and write the receive buffers, and raise the caller's
// signal in interrupt context. Devices see the line levels of the transfer's start (chip select,
// D/C). A 9-bit word takes two buffer bytes, low byte first.
#include <string.h>

#include <mutex>
#include <vector>

#include "rtos/gpio.h"
#include "rtos/spi.h"
#include "standin/kernel/internal.h"
#include "tw_hw_sim.h"

namespace {

struct Device {
    unsigned cs_line;
    const tw_spi_model_ops *ops;
    void *state;
};

constexpr size_t MAX_DEVICES = 8;
constexpr size_t MAX_BUFS = 4;
constexpr size_t HISTORY = 64;  // the last transfers, for tests

struct Transfer {
    bool busy;
    tw_spi_transfer_info info;
    spi_buf tx[MAX_BUFS], rx[MAX_BUFS];
    size_t tx_count, rx_count, length;
    bool selected[MAX_DEVICES];
    k_poll_signal *signal;
    int64_t start_tick;
};

Device devices[MAX_DEVICES];
size_t device_count;
Transfer current;
k_timer done_timer;
std::mutex &spi_lock = *new std::mutex;
std::vector<tw_spi_record> &history = *new std::vector<tw_spi_record>;
// Devices dropped by a test reset: models live as long as the board, so they stay reachable.
std::vector<Device> &retired = *new std::vector<Device>;

size_t total(const spi_buf *bufs, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; i++) n += bufs[i].len;
    return n;
}

void gather(const spi_buf *bufs, size_t count, std::vector<uint8_t> &out) {
    size_t at = 0;
    for (size_t i = 0; i < count && at < out.size(); i++) {
        size_t n = bufs[i].len < out.size() - at ? bufs[i].len : out.size() - at;
        if (bufs[i].buf) memcpy(out.data() + at, bufs[i].buf, n);
        at += n;
    }
}

void scatter(const spi_buf *bufs, size_t count, const std::vector<uint8_t> &in) {
    size_t at = 0;
    for (size_t i = 0; i < count && at < in.size(); i++) {
        size_t n = bufs[i].len < in.size() - at ? bufs[i].len : in.size() - at;
        if (bufs[i].buf) memcpy(bufs[i].buf, in.data() + at, n);
        at += n;
    }
}

// Interrupt context (the board timer).
void complete(k_timer *) {
    k_poll_signal *signal;
    {
        std::lock_guard<std::mutex> g(spi_lock);
        Transfer &t = current;
        std::vector<uint8_t> mosi(t.length, 0), miso(t.length, 0xff), out(t.length);
        gather(t.tx, t.tx_count, mosi);
        for (size_t d = 0; d < device_count; d++) {
            std::fill(out.begin(), out.end(), 0xff);
            devices[d].ops->transfer(devices[d].state, t.info, mosi.data(), out.data(), t.length, t.selected[d]);
            if (t.selected[d]) {
                for (size_t i = 0; i < t.length; i++) miso[i] &= out[i];
            }
        }
        scatter(t.rx, t.rx_count, miso);
        if (history.size() == HISTORY) history.erase(history.begin());
        history.push_back({t.info, mosi, miso, t.start_tick, k_uptime_ticks()});
        t.busy = false;
        signal = t.signal;
    }
    k_poll_signal_raise(signal, 0);
}

}  // namespace

namespace tw {
extern const struct device spi4_device = {"spi4", nullptr, nullptr};
}

int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    if (dev != &tw::spi4_device || !config || !sig || config->frequency == 0) return -TW_EINVAL;
    unsigned bits = SPI_WORD_SIZE_GET(config->operation);
    if (bits < 8 || bits > 9) return -TW_EINVAL;
    size_t tx_count = tx_bufs ? tx_bufs->count : 0, rx_count = rx_bufs ? rx_bufs->count : 0;
    if (tx_count > MAX_BUFS || rx_count > MAX_BUFS) return -TW_EINVAL;
    std::lock_guard<std::mutex> g(spi_lock);
    if (current.busy) return -TW_EBUSY;
    Transfer &t = current;
    t = Transfer{};
    t.busy = true;
    t.info = {config->frequency,
              unsigned(((config->operation & SPI_MODE_CPOL) ? 2 : 0) | ((config->operation & SPI_MODE_CPHA) ? 1 : 0)),
              bits, 0};
    if (tx_count) memcpy(t.tx, tx_bufs->buffers, tx_count * sizeof(spi_buf));
    if (rx_count) memcpy(t.rx, rx_bufs->buffers, rx_count * sizeof(spi_buf));
    t.tx_count = tx_count;
    t.rx_count = rx_count;
    size_t tx_len = total(t.tx, tx_count), rx_len = total(t.rx, rx_count);
    t.length = tx_len > rx_len ? tx_len : rx_len;
    t.info.levels = tw_gpio_levels();
    for (size_t d = 0; d < device_count; d++) t.selected[d] = !((t.info.levels >> devices[d].cs_line) & 1);
    t.signal = sig;
    t.start_tick = k_uptime_ticks();
    // A 9-bit word fills two buffer bytes.
    uint64_t words = bits > 8 ? (t.length + 1) / 2 : t.length;
    int64_t ticks =
        int64_t((words * bits * CONFIG_SYS_CLOCK_TICKS_PER_SEC + config->frequency - 1) / config->frequency);
    k_timer_init(&done_timer, complete, nullptr);
    k_timer_start(&done_timer, K_TICKS(ticks < 1 ? 1 : ticks), K_NO_WAIT);
    return 0;
}

int spi_release(const struct device *dev, const struct spi_config *config) {
    (void)config;
    return dev == &tw::spi4_device ? 0 : -TW_EINVAL;
}

void tw_spi_attach(unsigned cs_line, const tw_spi_model_ops *ops, void *state) {
    std::lock_guard<std::mutex> g(spi_lock);
    if (device_count < MAX_DEVICES) devices[device_count++] = {cs_line, ops, state};
}

std::vector<tw_spi_record> tw_spi_history(void) {
    std::lock_guard<std::mutex> g(spi_lock);
    return history;
}

void tw_spi_reset_for_tests(void) {
    std::lock_guard<std::mutex> g(spi_lock);
    history.clear();
    retired.insert(retired.end(), devices, devices + device_count);
    device_count = 0;
}
