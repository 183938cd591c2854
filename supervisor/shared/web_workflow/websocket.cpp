// WebSocket console frames (RFC 6455): the reader decodes client frames byte by byte from a
// non-blocking socket, so it can stop anywhere and go on at the next call.
#include "supervisor/shared/web_workflow/websocket.h"

#include "py/errno_numbers.h"
#include "py/ringbuf.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/web_workflow/web_workflow.h"

// Carries console text between one WebSocket client and the firmware. Input is pulled:
// websocket_background runs reader rounds while the ring has room, and each round completes the
// frame header before it takes payload according to the opcode. All progress is kept in one static
// connection record, so a round that runs out of bytes returns and a later one resumes at the same
// byte. websocket_init must run first, then a handoff supplies the connected socket. Output
// bypasses the ring and goes straight to the socket as unmasked frames.
enum { OP_CONTINUATION = 0, OP_TEXT = 1, OP_BINARY = 2, OP_CLOSE = 8, OP_PING = 9, OP_PONG = 10 };

typedef struct {
    socketpool_socket_obj_t socket;
    uint8_t opcode;
    // Length of the header alone, 2 to 14 bytes, not of the whole frame; payload starts when
    // frame_index reaches it.
    uint8_t frame_len;
    uint8_t payload_len_size;
    bool masked;
    uint8_t mask[4];
    // Bytes of the current frame taken so far, header included; 0 means the next byte starts a new
    // frame.
    int frame_index;
    size_t payload_remaining;
} _websocket;

static _websocket tw_serial;
static uint8_t _incoming_ringbuf_storage[16];
static ringbuf_t _incoming_ringbuf;
static bool _reading;

void websocket_init(void) {
    socketpool_socket_reset(&tw_serial.socket);
    ringbuf_init(&_incoming_ringbuf, _incoming_ringbuf_storage, sizeof _incoming_ringbuf_storage);
}

void websocket_handoff(socketpool_socket_obj_t *socket) {
    if (!common_hal_socketpool_socket_get_closed(&tw_serial.socket)) {
        common_hal_socketpool_socket_close(&tw_serial.socket);
    }
    socketpool_socket_move(socket, &tw_serial.socket);
    // A previous client may have left half a frame behind; starting at index 0 makes the new
    // client's first byte a header byte.
    tw_serial.frame_index = 0;
    tw_serial.opcode = 0;
    tw_serial.frame_len = 2;
    tw_serial.payload_remaining = 0;
    ringbuf_clear(&_incoming_ringbuf);
    supervisor_status_bar_request_update(true);
}

bool websocket_connected(void) {
    // The ring has no size until websocket_init has run, so an earlier call stops here without
    // touching the socket.
    return _incoming_ringbuf.size > 0 && !common_hal_socketpool_socket_get_closed(&tw_serial.socket) &&
           common_hal_socketpool_socket_get_connected(&tw_serial.socket);
}

// One byte from the client, or false when none is there yet. A peer that went away closes the
// client's socket.
static bool _read_byte(uint8_t *c) {
    int len = socketpool_socket_recv_into(&tw_serial.socket, c, 1);
    if (len == 1) return true;
    if (len != -TW_EAGAIN) common_hal_socketpool_socket_close(&tw_serial.socket);
    return false;
}

// A client that stops reading is dropped, so that console output does not wait on it again.
static void _send_raw(bool flush, const uint8_t *buf, int len) {
    if (!web_workflow_send_raw(&tw_serial.socket, flush, buf, len)) {
        common_hal_socketpool_socket_close(&tw_serial.socket);
    }
}

// The difference is the position in the payload, so callers must unmask before they advance
// frame_index. With an 8-byte header, the byte at index 13 is payload byte 5 and uses mask[1].
static uint8_t _unmask(uint8_t c) { return c ^ tw_serial.mask[(tw_serial.frame_index - tw_serial.frame_len) % 4]; }

// Reads the frame header; true once it is complete.
static bool _read_header(void) {
    _websocket *ws = &tw_serial;
    uint8_t c;
    if (ws->frame_index == 0) {
        if (!_read_byte(&c)) return false;
        ws->opcode = c & 0x0F;
        ws->frame_index = 1;
    }
    if (ws->frame_index == 1) {
        if (!_read_byte(&c)) return false;
        ws->masked = (c & 0x80) != 0;
        uint8_t len = c & 0x7F;
        ws->payload_len_size = len == 126 ? 2 : len == 127 ? 8 : 0;
        ws->payload_remaining = ws->payload_len_size == 0 ? len : 0;
        // A masked frame with a 2-byte length gives 2 + 2 + 4 = 8: length at indices 2 and 3, mask
        // at 4 to 7.
        ws->frame_len = uint8_t(2 + ws->payload_len_size + (ws->masked ? 4 : 0));
        ws->frame_index = 2;
    }
    while (ws->frame_index >= 2 && ws->frame_index < ws->payload_len_size + 2) {
        if (!_read_byte(&c)) return false;
        // The length arrives high byte first: 0x01 then 0x2C gives 300.
        ws->payload_remaining = size_t(uint32_t((ws->payload_remaining << 8) | c));
        ws->frame_index++;
    }
    while (ws->frame_index >= ws->payload_len_size + 2 && ws->frame_index < ws->frame_len) {
        if (!_read_byte(&c)) return false;
        ws->mask[ws->frame_index - ws->payload_len_size - 2] = c;
        ws->frame_index++;
    }
    return true;
}

// One step of the reader; false when it must stop until more bytes arrive.
static bool _read_round(void) {
    _websocket *ws = &tw_serial;
    // Taken before the header is read, so it is true only in the round that completes the header.
    // A ping resumed later, with its payload still outstanding, does not get a second reply
    // header.
    bool fresh = ws->frame_index < ws->frame_len || ws->frame_index == 0;
    if (!_read_header()) return false;
    uint8_t c;
    switch (ws->opcode) {
        case OP_PING:
        case OP_CLOSE: {
            if (fresh && ws->frame_index == ws->frame_len) {
                uint8_t reply[2] = {uint8_t(ws->opcode == OP_PING ? 0x8A : 0x88), uint8_t(ws->payload_remaining)};
                // The reply echoes the payload under the same length. Only the last bytes of a
                // close reply are flushed, since the socket is closed right after them.
                _send_raw(ws->opcode == OP_CLOSE && ws->payload_remaining == 0, reply, 2);
            }
            while (ws->payload_remaining > 0) {
                if (!_read_byte(&c)) return false;
                c = _unmask(c);
                ws->payload_remaining--;
                ws->frame_index++;
                _send_raw(ws->opcode == OP_CLOSE && ws->payload_remaining == 0, &c, 1);
            }
            ws->frame_index = 0;
            if (ws->opcode == OP_CLOSE) common_hal_socketpool_socket_close(&ws->socket);
            return false;
        }
        case OP_TEXT: {
            if (ws->payload_remaining == 0) {
                ws->frame_index = 0;
                return true;
            }
            if (!_read_byte(&c)) return false;
            c = _unmask(c);
            ws->payload_remaining--;
            // The last payload byte resets the index at once, so the next round reads a new
            // header.
            ws->frame_index = ws->payload_remaining == 0 ? 0 : ws->frame_index + 1;
            // The interrupt character is not stored, and input typed before it is discarded.
            if (c == ov_interrupt_char) {
                ringbuf_clear(&_incoming_ringbuf);
                ov_sched_keyboard_interrupt();
            } else {
                ringbuf_put(&_incoming_ringbuf, c);
            }
            return true;
        }
        default:
            // Continuation, binary and pong frames carry nothing for the console: their payload is
            // read and dropped, so they cannot stall the input behind them.
            while (ws->payload_remaining > 0) {
                if (!_read_byte(&c)) return false;
                ws->payload_remaining--;
                ws->frame_index++;
            }
            ws->frame_index = 0;
            return true;
    }
}

void websocket_background(void) {
    // The flag makes a nested call return at once, so two readers never advance the same frame
    // state.
    if (!websocket_connected() || _reading) return;
    _reading = true;
    // A text round stores at most one byte, so checking for room before each round is enough to
    // keep the ring from overflowing.
    while (ringbuf_num_empty(&_incoming_ringbuf) > 0 && websocket_connected() && _read_round()) {}
    _reading = false;
}

uint32_t websocket_available(void) {
    if (!websocket_connected()) return 0;
    websocket_background();
    return ringbuf_num_filled(&_incoming_ringbuf);
}

char websocket_read_char(void) {
    websocket_background();
    int c = ringbuf_get(&_incoming_ringbuf);
    return c < 0 ? char(0xFF) : char(c);
}

void websocket_write(const char *text, size_t len) {
    if (!websocket_connected()) return;
    uint8_t header[10];
    int header_len;
    // Final fragment flag plus the text opcode. A length of 300 is then written as 126, 0x01,
    // 0x2C.
    header[0] = 0x81;
    if (len <= 125) {
        header[1] = uint8_t(len);
        header_len = 2;
    } else if (len < 65536) {
        header[1] = 126;
        header[2] = uint8_t(len >> 8);
        header[3] = uint8_t(len);
        header_len = 4;
    } else {
        header[1] = 127;
        for (int i = 0; i < 4; i++) header[2 + i] = 0;
        for (int i = 0; i < 4; i++) header[6 + i] = uint8_t(uint32_t(len) >> (24 - 8 * i));
        header_len = 10;
    }
    _send_raw(false, header, header_len);
    _send_raw(false, (const uint8_t *)text, int(len));
}
