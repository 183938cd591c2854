// A stand-in firmware for the board program's own tests: reports its boot, its static state and
// its device id on the console, echoes input, and resets the board on 'r', sleeps
// 10 board seconds on 's', and computes for ever on 'b'.
#include <stdio.h>
#include <string.h>

#include "rtos/device.h"
#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "rtos/uart.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

static int boots_in_this_image;  // fresh after every reset
static char buffer[16];
static struct k_msgq queue;

static void received(const struct device *dev, void *) {
    uart_irq_update(dev);
    uint8_t byte;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &byte, 1) == 1) k_msgq_put(&queue, &byte, K_NO_WAIT);
}

static void say(const struct device *dev, const char *text) {
    for (; *text; text++) uart_poll_out(dev, uint8_t(*text));
}

int tw_rtos_main() {
    boots_in_this_image++;
    const struct device *console = device_get_binding("cdc_acm_uart0");
    k_msgq_init(&queue, buffer, 1, sizeof buffer);
    uart_irq_callback_user_data_set(console, received, &queue);
    uart_irq_rx_enable(console);
    uint8_t id[8];
    hwinfo_get_device_id(id, sizeof id);
    char line[96];
    snprintf(line, sizeof line, "boot static=%d id=%02x%02x%02x%02x%02x%02x%02x%02x uptime_ms=%lld\r\n",
             boots_in_this_image, id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], (long long)k_uptime_get());
    say(console, line);
    for (;;) {
        uint8_t byte;
        k_msgq_get(&queue, &byte, K_FOREVER);
        if (byte == 'r') sys_reboot(SYS_REBOOT_WARM);
        if (byte == 'b') {  // compute for ever, as a Python loop would, checking background work
            port_init();
            say(console, "busy\r\n");
            for (;;) background_callback_run_all();
        }
        if (byte == 's') {
            k_sleep(K_SECONDS(10));  // 10 board seconds
            say(console, "slept\r\n");
            continue;
        }
        uart_poll_out(console, byte);
    }
}
