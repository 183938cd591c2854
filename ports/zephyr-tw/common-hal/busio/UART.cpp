#include "common-hal/busio/UART.h"

#include "py/runtime.h"
#include "rtos/uart.h"
#include "shared-bindings/busio/UART.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"

namespace {

constexpr int64_t TICKS_PER_SECOND = CONFIG_SYS_CLOCK_TICKS_PER_SEC;
// A waiting read looks for a pending exception this often: Ctrl-C and reload requests do not
// wake the queue it waits in.
constexpr int64_t WAIT_SLICE_TICKS = TICKS_PER_SECOND / 100;
// The longest finite time-out (about 136 years); longer ones are clamped to it.
constexpr ov_float_t MAX_TIMEOUT_SECONDS = 4294967295.0f;

void serial_cb(const struct device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    uart_irq_update(dev);
    uint8_t byte;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &byte, 1) == 1) {
        if (ov_interrupt_char >= 0 && byte == ov_interrupt_char) {
            k_msgq_purge(&self->msgq);
            self->rx_paused = false;
            ov_sched_keyboard_interrupt();
        } else if (!self->rx_paused && k_msgq_put(&self->msgq, &byte, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
    k_sem_give(&self->arrived);
    port_wake_main_task();
}

k_timeout_t timeout_from_seconds(ov_float_t seconds) {
    if (!(seconds >= 0)) {
        return K_FOREVER;
    }
    if (seconds > MAX_TIMEOUT_SECONDS) {
        seconds = MAX_TIMEOUT_SECONDS;
    }
    // Whole seconds and the microseconds beyond them apart, so that the product stays in 64 bits
    // for every time-out up to the clamp.
    uint64_t us = (uint64_t)((double)seconds * 1000000.0);
    uint64_t ticks = us / 1000000 * TICKS_PER_SECOND + (us % 1000000 * TICKS_PER_SECOND + 999999) / 1000000;
    return K_TICKS((int64_t)ticks);
}

ov_float_t seconds_from_timeout(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return -1;
    }
    return (ov_float_t)((double)timeout.ticks / TICKS_PER_SECOND);
}

// One byte within the time-out; false on time-out or once an exception is pending.
bool read_byte(busio_uart_obj_t *self, uint8_t *byte) {
    bool forever = self->timeout.ticks == K_TICKS_FOREVER;
    int64_t deadline = forever ? 0 : k_uptime_ticks() + self->timeout.ticks;
    for (;;) {
        if (k_msgq_get(&self->msgq, byte, K_NO_WAIT) == 0) {
            return true;
        }
        if (ov_hal_is_interrupted()) {
            return false;
        }
        int64_t wait = WAIT_SLICE_TICKS;
        if (!forever) {
            int64_t remaining = deadline - k_uptime_ticks();
            if (remaining <= 0) {
                return false;
            }
            if (remaining < wait) {
                wait = remaining;
            }
        }
        if (k_msgq_get(&self->msgq, byte, K_TICKS(wait)) == 0) {
            return true;
        }
    }
}

}  // namespace

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *dev, uint32_t size,
                                                 uint8_t *buffer) {
    self->base.type = &busio_uart_type;
    self->uart_device = dev;
    k_msgq_init(&self->msgq, (char *)buffer, 1, size);
    k_sem_init(&self->arrived, 0, 1);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    uart_irq_callback_user_data_set(dev, serial_cb, self);
    uart_irq_rx_enable(dev);
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t count = 0;
    while (count < len && read_byte(self, &data[count])) {
        self->rx_paused = false;
        count++;
    }
    return count;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

// Clears the pause too: an empty queue that stayed paused would drop every later byte.
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
    self->rx_paused = false;
}

ov_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) { return seconds_from_timeout(self->timeout); }

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, ov_float_t timeout) {
    self->timeout = timeout_from_seconds(timeout);
}

ov_float_t common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return seconds_from_timeout(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, ov_float_t timeout) {
    self->write_timeout = timeout_from_seconds(timeout);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) { return !device_is_ready(self->uart_device); }
