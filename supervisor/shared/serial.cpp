// Console routing: everything the firmware writes goes to the display terminal (while one is
// started), the WebSocket client (when one is attached) and the USB console channel; input comes
// from the WebSocket first, then from USB.
#include "supervisor/shared/serial.h"

#include <string.h>

#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/port.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/run.h"
#include "supervisor/shared/web_workflow/websocket.h"

static bool serial_early_inited = false;
static bool serial_console_write_disabled = false;
static bool serial_display_write_disabled = false;

void serial_early_init(void) {
    if (serial_early_inited) {
        return;
    }
    serial_early_inited = true;
    port_serial_early_init();
}

void serial_init(void) { port_serial_init(); }

bool serial_connected(void) {
    return websocket_connected() || supervisor_terminal_started() || port_serial_connected();
}

uint32_t serial_bytes_available(void) { return websocket_available() + port_serial_bytes_available(); }

char serial_read(void) {
    if (websocket_available() > 0) {
        return websocket_read_char();
    }
    return port_serial_read();
}

void serial_write(const char *text) { serial_write_substring(text, strlen(text)); }

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t result = length;
    if (!serial_display_write_disabled) {
        int errcode = 0;
        result = common_hal_terminalio_terminal_write(&supervisor_terminal, (const uint8_t *)text, length, &errcode);
    }
    if (serial_console_write_disabled) {
        return result;
    }
    websocket_write(text, length);
    port_serial_write_substring(text, length);
    return result;
}

bool serial_console_write_disable(bool disabled) {
    bool was = serial_console_write_disabled;
    serial_console_write_disabled = disabled;
    return was;
}

bool serial_display_write_disable(bool disabled) {
    bool was = serial_display_write_disabled;
    serial_display_write_disabled = disabled;
    return was;
}

void ov_hal_stdout_tx_strn(const char *str, size_t len) {
    supervisor_boot_output_write(str, len);  // kept in /boot_out.txt while boot.py runs
    serial_write_substring(str, len);
}

void ov_hal_stdout_tx_str(const char *str) { ov_hal_stdout_tx_strn(str, strlen(str)); }

void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *run = str;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            ov_hal_stdout_tx_strn(run, &str[i] - run);
            ov_hal_stdout_tx_strn("\r\n", 2);
            run = &str[i + 1];
        }
    }
    ov_hal_stdout_tx_strn(run, str + len - run);
}

// Waits for a console byte. Between checks the background work runs and a pending exception (Ctrl-C
// while a program runs, a reload request) is raised; with nothing to do the main thread idles until
// a byte or the interrupt character arrives, so an idle console does not spin the processor.
int ov_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        ov_handle_pending(true);
        if (serial_bytes_available() != 0) {
            return (uint8_t)serial_read();
        }
        port_serial_wait();
    }
}

uintptr_t ov_hal_stdio_poll(uintptr_t flags) {
    uintptr_t ret = 0;
    if ((flags & OV_STREAM_POLL_RD) && serial_bytes_available() != 0) {
        ret |= OV_STREAM_POLL_RD;
    }
    return ret;
}

void ov_hal_move_cursor_back(unsigned int pos) {
    if (pos <= 4) {
        ov_hal_stdout_tx_strn("\b\b\b\b", pos);
    } else {
        char buf[16];
        int n = 0;
        char digits[12];
        int d = 0;
        unsigned int v = pos;
        do {
            digits[d++] = (char)('0' + v % 10);
            v /= 10;
        } while (v != 0);
        buf[n++] = '\x1b';
        buf[n++] = '[';
        while (d > 0) buf[n++] = digits[--d];
        buf[n++] = 'D';
        ov_hal_stdout_tx_strn(buf, n);
    }
}

void ov_hal_erase_line_from_cursor(unsigned int n_chars) {
    (void)n_chars;
    ov_hal_stdout_tx_strn("\x1b[K", 3);
}
