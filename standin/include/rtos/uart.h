// UART drivers (the board's uart0 and the USB CDC-ACM channels): interrupt-driven receive and
// polled transmit.
//
// Receive: the driver calls the callback in interrupt context whenever bytes are in its receive
// FIFO and receive interrupts are enabled; the callback calls uart_irq_update, then reads bytes
// with uart_fifo_read while uart_irq_rx_ready. Transmit: uart_poll_out blocks until the byte is
// taken. CDC-ACM channels pace their input like a USB host: new bytes are offered only once the
// callback's receive queue has room again (flow control: a reader that keeps up loses nothing);
// a queue that stays full for a second gets the bytes anyway, and its receiver drops them.
#pragma once

#include <stdint.h>

#include "rtos/device.h"

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
int uart_irq_update(const struct device *dev);    // 1
int uart_irq_rx_ready(const struct device *dev);  // 1 while the receive FIFO holds bytes
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size);
void uart_poll_out(const struct device *dev, unsigned char out_char);
int uart_poll_in(const struct device *dev, unsigned char *p_char);  // 0, or -1 when empty

enum uart_line_ctrl { UART_LINE_CTRL_DTR = 1 << 2, UART_LINE_CTRL_DCD = 1 << 3 };
// DTR: 1 while the computer has the channel open.
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val);
