// The UART record: an RTOS UART device with interrupt-driven receive into a byte queue and polled
// transmit. It also stands behind the USB serial channels (usb_cdc.Serial).
//
// Receive runs in the driver's interrupt context: each byte goes into the queue without waiting;
// the console's interrupt character (while one is set) empties the queue and makes
// KeyboardInterrupt pending instead. A byte that finds the queue full sets rx_paused, and from then
// on bytes are dropped until a read (or a reset of the input) makes room again.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "rtos/device.h"
#include "rtos/kernel.h"

typedef struct {
    ov_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq;   // 1-byte messages over the caller's buffer
    k_timeout_t timeout;  // per received byte; K_FOREVER: without limit
    k_timeout_t write_timeout;
    volatile bool rx_paused;
    struct k_sem arrived;  // given for every received byte and interrupt character
} busio_uart_obj_t;

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *dev, uint32_t size,
                                                 uint8_t *buffer);
// Up to len bytes, each waited for up to the time-out. The wait also ends once an exception is
// pending (Ctrl-C, a reload request); the caller raises it. Returns the count read.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Seconds; a negative value means without limit (both ways).
ov_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, ov_float_t timeout);
ov_float_t common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, ov_float_t timeout);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
