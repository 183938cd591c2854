// terminalio.Terminal: the Python type and the C operations.
#pragma once

#include "shared-module/terminalio/Terminal.h"

// Connects the Python type to the terminal operations behind it: an object is set up once by the
// construct function, and the stream and cursor calls then work on it.
extern const ov_obj_type_t terminalio_terminal_type;

// Pass a null status_bar for a terminal without one.
void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              ov_obj_t font, displayio_tilegrid_t *status_bar);
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
                                            int *errcode);
uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self);
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self);
