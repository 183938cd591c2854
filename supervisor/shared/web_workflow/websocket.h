// The WebSocket console: one client at a time, text frames both ways, input through a 16-byte ring
// that the console reader empties. Ctrl-C is acted on as it is decoded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "shared-bindings/socketpool/__init__.h"

void websocket_init(void);
// Takes over an upgraded connection (closing a previous client's).
void websocket_handoff(socketpool_socket_obj_t *socket);
bool websocket_connected(void);
uint32_t websocket_available(void);
// The oldest input byte, or 255 when there is none.
char websocket_read_char(void);
// One text frame holding the whole text (so a character is never split across frames).
void websocket_write(const char *text, size_t len);
// The frame reader: decodes what the client sent while the ring has room.
void websocket_background(void);
