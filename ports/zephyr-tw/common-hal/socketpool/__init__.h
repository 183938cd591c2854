// Socket records of socketpool and of the web workflow (which keeps its own in static storage).
//
// Guarantees:
// - Every platform socket is non-blocking; all waiting happens here, on the main thread, in loops
//   that run the background callbacks between tries and measure time-outs with the supervisor's
//   millisecond clock. A try that succeeds returns its result even when the deadline passed
//   during it.
// - `num` is the platform descriptor while open and -1 once closed; a descriptor of 0 is valid.
//   Ownership of a descriptor moves only through socketpool_socket_move.
// - Non-raising forms return negative board errno values; raising forms raise OSError(errno).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

#define SOCKETPOOL_TIMEOUT_FOREVER 0xFFFFFFFFu

typedef struct {
    ov_obj_base_t base;
} socketpool_socketpool_obj_t;

typedef struct _socketpool_socket_obj_t {
    ov_obj_base_t base;
    int num;
    int type;
    int family;
    int ipproto;
    bool connected;
    socketpool_socketpool_obj_t *pool;
    void *ssl_socket;  // a TLS socket wrapping this one (none in this build)
    uint32_t timeout_ms;
} socketpool_socket_obj_t;
