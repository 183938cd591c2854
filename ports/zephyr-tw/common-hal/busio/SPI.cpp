/*
 * Runs SPI transfers for Python on a bus that the device tree defines. Write, read and transfer
 * each wrap their buffers in RTOS descriptors and pass them to run_transfer, which starts the
 * controller and waits on the record's poll signal while background work goes on. The frequency
 * and mode come from the current one of two configuration records, which configure switches. The
 * one signal serves every transfer, so transfers must not overlap; the lock exists for that, but
 * the transfer functions do not check it.
 */
#include "common-hal/busio/SPI.h"

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/run.h"

namespace {

// The settings in force until the first configure call: 100 kHz and 8-bit words, with neither
// clock mode flag set.
constexpr uint32_t DEFAULT_FREQUENCY = 100000;
constexpr uint16_t DEFAULT_OPERATION = SPI_WORD_SET(8);
// How long one wait for the completion signal lasts before the loop looks at the callbacks and
// the pending exception again.
constexpr int32_t POLL_SLICE_MS = 2;

// Runs one transfer to its end. A pending exception (Ctrl-C, a reload) fails the call, but only
// once the controller has finished: until then it still reads and writes the buffers, and its
// completion would raise the signal in the middle of the next transfer.
bool run_transfer(busio_spi_obj_t *self, const struct spi_buf_set *tx, const struct spi_buf_set *rx) {
    // A raised signal stays raised, so without this reset the loop below would take the last
    // transfer's completion for this one's.
    k_poll_signal_reset(&self->signal);
    // A transfer that fails to start never raises the signal, so the wait must be skipped.
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], tx, rx, &self->signal) != 0) {
        return false;
    }
    bool interrupted = false;
    for (;;) {
        unsigned int signaled;
        int result;
        // Checked before the first wait, so a transfer that is already done returns without
        // sleeping.
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            // An interrupted transfer reports failure even if the controller finished it without
            // error.
            return !interrupted && result == 0;
        }
        if (!interrupted && ov_hal_is_interrupted()) {
            interrupted = true;
        }
        // Once an exception is pending, callbacks stop and the loop only waits for the controller.
        if (!interrupted) {
            background_callback_run_all();
        }
        // Built anew on each pass because k_poll writes its outcome into the event.
        struct k_poll_event event =
            K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &self->signal);
        k_poll(&event, 1, K_MSEC(POLL_SLICE_MS));
    }
}

}  // namespace

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *dev) {
    self->base.type = &busio_spi_type;
    self->spi_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    // Both records start out equal and record 0 is current, so the first configure call with other
    // settings fills record 1.
    for (struct spi_config &c : self->config) {
        c = spi_config{DEFAULT_FREQUENCY, DEFAULT_OPERATION, 0, nullptr};
    }
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
}

// Raises every time, as the I2C constructor does.
void common_hal_busio_spi_construct(busio_spi_obj_t *self, const mcu_pin_obj_t *clock, const mcu_pin_obj_t *mosi,
                                    const mcu_pin_obj_t *miso, bool half_duplex) {
    (void)self, (void)clock, (void)mosi, (void)miso, (void)half_duplex;
    ov_raise_NotImplementedError_varg(OV_MSG("Use device tree to define %q devices"), OV_QSTR_SPI);
}

// Stays false because the deinit calls below leave the bus as it is.
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    (void)self;
    return false;
}
void common_hal_busio_spi_deinit(busio_spi_obj_t *self) { (void)self; }
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self) { (void)self; }
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self) { (void)self; }

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) { return self->has_lock; }

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    // Cleared before the release, so that it cannot overwrite the true of the next owner.
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

// Retries the lock about once a millisecond until it succeeds, the time runs out or an exception
// is pending. The try comes before the deadline test, so a time-out of 0 still gets one attempt,
// unless an exception is already pending.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    int64_t deadline = k_uptime_get() + timeout_ms;
    while (!ov_hal_is_interrupted()) {
        if (common_hal_busio_spi_try_lock(self)) {
            return true;
        }
        if (k_uptime_get() >= deadline) {
            break;
        }
        background_callback_run_all();
        // Sleeping lets the thread that holds the lock run and release it.
        k_msleep(1);
    }
    return false;
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t operation = (uint16_t)(SPI_WORD_SET(bits) | (polarity ? SPI_MODE_CPOL : 0) | (phase ? SPI_MODE_CPHA : 0));
    struct spi_config *current = &self->config[self->active_config];
    // Changed settings go into the other record, because the driver would not notice an edit of
    // the one it last used. With record 0 current at 100000, asking for 1000000 fills record 1 and
    // makes it current; asking for 1000000 again with the same mode changes nothing, so the bus is
    // not reconfigured.
    if (current->frequency != baudrate || current->operation != operation) {
        self->active_config ^= 1;
        self->config[self->active_config].frequency = baudrate;
        self->config[self->active_config].operation = operation;
    }
    return true;
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    if (len == 0) {
        return true;
    }
    // The descriptors may live on the stack because run_transfer does not return before the
    // controller is done with them.
    struct spi_buf buf = {(void *)data, len};
    struct spi_buf_set tx = {&buf, 1};
    return run_transfer(self, &tx, nullptr);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    struct spi_buf rx_buf = {data, len};
    struct spi_buf_set rx = {&rx_buf, 1};
    // A fill of zero needs no buffer of its own: the transfer runs without a transmit set.
    if (write_value == 0) {
        return run_transfer(self, nullptr, &rx);
    }
    // The fill bytes: from the collected heap while a program runs, else from the port heap.
    bool collected = vm_is_running();
    uint8_t *fill = collected ? (uint8_t *)m_malloc(len) : (uint8_t *)port_malloc(len, true);
    if (fill == nullptr) {
        return false;
    }
    memset(fill, write_value, len);
    struct spi_buf tx_buf = {fill, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    bool ok = run_transfer(self, &tx, &rx);
    // The same flag picks the matching free. The controller no longer reads the fill bytes here,
    // even after an interrupted transfer.
    if (collected) {
        m_free(fill);
    } else {
        port_free(fill);
    }
    return ok;
}

// Sends and receives len bytes at the same time, one in for each one out.
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    if (len == 0) {
        return true;
    }
    struct spi_buf tx_buf = {(void *)data_out, len};
    struct spi_buf rx_buf = {data_in, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    struct spi_buf_set rx = {&rx_buf, 1};
    return run_transfer(self, &tx, &rx);
}
