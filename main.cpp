// The supervisor's main loop. For now the board starts the port, announces itself and echoes the
// console; the supervisor replaces this.
#include <string.h>

#include "rtos/device.h"
#include "rtos/kernel.h"
#include "rtos/uart.h"
#include "supervisor/port.h"

static char console_buffer[128];
static struct k_msgq console_queue;

static void console_received(const struct device *dev, void *user_data) {
  struct k_msgq *queue = static_cast<struct k_msgq *>(user_data);
  uart_irq_update(dev);
  uint8_t byte;
  while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &byte, 1) == 1) {
    k_msgq_put(queue, &byte, K_NO_WAIT);
  }
}

static void console_write(const struct device *dev, const char *text) {
  for (size_t i = 0; i < strlen(text); i++) uart_poll_out(dev, static_cast<unsigned char>(text[i]));
}

int tarnwick_main(void) {
  port_init();
  port_heap_init();
  const struct device *console = device_get_binding("cdc_acm_uart0");
  k_msgq_init(&console_queue, console_buffer, 1, sizeof console_buffer);
  uart_irq_callback_user_data_set(console, console_received, &console_queue);
  uart_irq_rx_enable(console);
  console_write(console, "Tarnwick: board up; console echo until the supervisor arrives.\r\n");
  for (;;) {
    uint8_t byte;
    k_msgq_get(&console_queue, &byte, K_FOREVER);
    uart_poll_out(console, byte);
  }
}
