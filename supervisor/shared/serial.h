// The console: output fan-out, blocking input and newline translation. On this board the only
// console channel is the USB CDC console (the board serial hooks are empty; no display terminal or
// WebSocket client exists yet).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/services.h"  // the interpreter's console calls

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
char serial_read(void);
void serial_write(const char *text);
uint32_t serial_write_substring(const char *text, uint32_t length);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// The port's console channel (ports/zephyr-tw/supervisor/serial.cpp).
void port_serial_early_init(void);
void port_serial_init(void);
bool port_serial_connected(void);
uint32_t port_serial_bytes_available(void);
char port_serial_read(void);
void port_serial_write_substring(const char *text, uint32_t length);
// Waits until a byte or the interrupt character has arrived on the console channel, or background
// work has been queued.
void port_serial_wait(void);

// The interpreter's console.
void ov_hal_stdout_tx_strn(const char *str, size_t len);
void ov_hal_stdout_tx_str(const char *str);
// Moves the terminal's cursor back n columns.
void ov_hal_move_cursor_back(unsigned int pos);
// Erases from the cursor to the end of the line.
void ov_hal_erase_line_from_cursor(unsigned int n_chars);
