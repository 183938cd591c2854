// Console output of the supervisor under test, as the computer receives it on the USB console.
#include <string>

#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"
#include "tw_standin.h"

namespace {
std::string received;
}

void console_clear(void) {
    usb_init();  // the console channel comes with the USB device
    serial_init();
    tw_uart_set_output_sink("cdc_acm_uart0", [](const uint8_t *d, size_t n) { received.append((const char *)d, n); });
    tw_uart_flush_all();
    received.clear();
}

std::string console_text(void) {
    tw_uart_flush_all();
    return received;
}
