// The USB console channel: the CDC-ACM device's received bytes go through its receive callback
// into a 128-entry queue; the interrupt character is caught there and never queued.
#include <string.h>

#include "py/runtime.h"
#include "rtos/device.h"
#include "rtos/kernel.h"
#include "rtos/uart.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

static const struct device *console_dev = nullptr;
static char console_buffer[128];
static struct k_msgq console_queue;
// Given for every received byte and interrupt character: a waiting main thread never misses one.
static K_SEM_DEFINE(console_arrived, 0, 1);

static void console_received(const struct device *dev, void *user_data) {
    struct k_msgq *queue = static_cast<struct k_msgq *>(user_data);
    uart_irq_update(dev);
    uint8_t byte;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &byte, 1) == 1) {
        if (ov_interrupt_char >= 0 && byte == ov_interrupt_char) {
            ov_sched_keyboard_interrupt();
        } else {
            k_msgq_put(queue, &byte, K_NO_WAIT);
        }
    }
    k_sem_give(&console_arrived);
    port_wake_main_task();
}

void port_serial_early_init(void) {}

void port_serial_init(void) {
    if (console_dev != nullptr) {
        return;
    }
    const struct device *dev = device_get_binding("cdc_acm_uart0");
    if (dev == nullptr || !device_is_ready(dev)) {
        return;
    }
    k_msgq_init(&console_queue, console_buffer, 1, sizeof console_buffer);
    uart_irq_callback_user_data_set(dev, console_received, &console_queue);
    uart_irq_rx_enable(dev);
    console_dev = dev;
}

bool port_serial_connected(void) { return console_dev != nullptr; }

uint32_t port_serial_bytes_available(void) {
    return console_dev == nullptr ? 0 : k_msgq_num_used_get(&console_queue);
}

char port_serial_read(void) {
    uint8_t byte;
    if (console_dev == nullptr || k_msgq_get(&console_queue, &byte, K_NO_WAIT) != 0) {
        return (char)0xFF;
    }
    return (char)byte;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    if (console_dev == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        uart_poll_out(console_dev, (unsigned char)text[i]);
    }
}

void port_serial_wait(void) {
    if (console_dev == nullptr) {
        port_idle_until_interrupt();
        return;
    }
    if (k_msgq_num_used_get(&console_queue) == 0) {
        k_sem_take(&console_arrived, K_FOREVER);
    }
}
