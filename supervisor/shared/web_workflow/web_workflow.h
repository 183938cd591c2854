// The web workflow: an HTTP/1.1 server on the Wi-Fi station that serves the file API under /fs/,
// the JSON documents and pages under /tw/ and /, and the WebSocket console at /tw/serial/.
//
// Guarantees:
// - It runs only inside the workflow background callback on the main thread and uses no
//   collected-heap memory, so it works while no program runs.
// - One connection is served at a time; a request is answered once and its connection closed.
//   A malformed or overlong request gets one error answer and is never routed.
// - Every wait on a peer is bounded: a connection idle for WEB_IDLE_TIMEOUT_MS is closed, and a
//   send or body loop that makes no progress for WEB_STALL_TIMEOUT_MS gives up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "shared-bindings/socketpool/__init__.h"

#define WEB_IDLE_TIMEOUT_MS 5000
#define WEB_STALL_TIMEOUT_MS 5000

bool supervisor_start_web_workflow(void);
void supervisor_web_workflow_background(void *data);
void supervisor_web_workflow_status(void);
bool supervisor_web_workflow_status_dirty(void);

// Sends all of buf while the socket is connected (gives up after a stall); with flush, the bytes
// leave at once (TCP_NODELAY around the send). Whether everything was sent.
bool web_workflow_send_raw(socketpool_socket_obj_t *socket, bool flush, const uint8_t *buf, int len);
// Base64 of the first in_len bytes of buf, written over them; left unchanged when out_len bytes
// (the NUL included) are too few. Returns whether it was encoded.
bool _base64_in_place(char *buf, size_t in_len, size_t out_len);
