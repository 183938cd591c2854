// The USB console channel: the console channel's serial record, built by the USB set-up. Its
// receive callback queues each byte (128 entries) and catches the interrupt character; with the
// console channel off (boot.py) there is no console here at all.
#include "rtos/kernel.h"
#include "shared-module/usb_cdc/Serial.h"
#include "shared-module/usb_cdc/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"

static usb_cdc_serial_obj_t *usb_console = nullptr;

void port_serial_early_init(void) {}

// Called again by the workflow start once the USB set-up has built the channel.
void port_serial_init(void) {
    if (usb_console == nullptr) {
        usb_console = usb_cdc_serial_get_console();
    }
}

bool port_serial_connected(void) {
    return usb_console != nullptr && common_hal_usb_cdc_serial_get_connected(usb_console);
}

uint32_t port_serial_bytes_available(void) {
    return usb_console == nullptr ? 0 : common_hal_usb_cdc_serial_get_in_waiting(usb_console);
}

char port_serial_read(void) {
    uint8_t byte;
    if (usb_console == nullptr || k_msgq_get(&usb_console->msgq, &byte, K_NO_WAIT) != 0) {
        return (char)0xFF;
    }
    usb_console->rx_paused = false;
    return (char)byte;
}

// Console output stops while boot.py (or a program) has turned the console flag off.
void port_serial_write_substring(const char *text, uint32_t length) {
    if (usb_console == nullptr || !usb_cdc_console_enabled()) {
        return;
    }
    common_hal_usb_cdc_serial_write(usb_console, (const uint8_t *)text, length);
}

// The receive callback wakes the main thread for every byte and interrupt character, and so does
// queued background work (the drive's write-back, USB events), which the console read then runs.
void port_serial_wait(void) {
    if (usb_console == nullptr) {
        port_idle_until_interrupt();
        return;
    }
    if (k_msgq_num_used_get(&usb_console->msgq) == 0) {
        port_wait_for_wake();
    }
}
