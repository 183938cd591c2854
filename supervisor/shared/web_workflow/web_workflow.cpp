// The web workflow's HTTP server: start-up from the settings, the byte-wise request parser, the
// checks every request passes, routing, the response helpers, the file API and the documents.
#include "supervisor/shared/web_workflow/web_workflow.h"

#include <stdio.h>
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "mbedtls/sha1.h"
#include "py/ovstate.h"
#include "py/version.h"
#include "rtos/net.h"
#include "rtos/sys.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/wifi/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/web_workflow/static_files.h"
#include "supervisor/shared/web_workflow/websocket.h"
#include "supervisor/shared/workflow.h"

// The product's multicast-DNS host name: a request for it is not ours to answer.
#define WEB_MDNS_HOSTNAME "tarnwick.local"
#define WEB_API_VERSION 4
#define WEB_CREATOR_ID 0x5A4C4D54u
#define WEB_CREATION_ID 0x00070021u

typedef enum : uint8_t {
    STATE_METHOD = 0,
    STATE_PATH = 1,
    STATE_VERSION = 2,
    STATE_HEADER_KEY = 3,
    STATE_HEADER_VALUE = 4,
    STATE_BODY = 5,
} request_state;

// One record serves one connection at a time. _reset_request prepares it, _process_request_byte
// fills it across as many background passes as the bytes need, and _reply reads it once the head
// is complete.
typedef struct {
    request_state state;
    char method[8];
    char path[256];
    char destination[256];
    char header_key[64];
    char header_value[256];
    char origin[64];
    char host[64];
    size_t content_length;
    // Write position in the field being read. The parser states share it, so it must go back to 0
    // whenever one field ends and the next begins.
    size_t offset;
    uint64_t timestamp_ms;
    // The Host header named the multicast-DNS name. _reply answers such a request with 404; no
    // redirect is sent.
    bool redirect;
    // The head is complete or has been refused. A body, if there is one, is still unread in the
    // socket at this point.
    bool done;
    // At least one byte has arrived, and autoreload is suspended on behalf of this request until
    // _finish_request resumes it.
    bool in_progress;
    bool authenticated;
    bool expect;
    bool json;
    bool websocket;
    // Accepted, but silent so far. The background loop stops on such a connection instead of
    // replacing it with the next client.
    bool new_socket;
    bool parse_error;     // answered with 501 already: not routed
    bool overlong;        // the path or the destination did not fit: answered 414, not routed
    bool value_overlong;  // the current header value did not fit
    bool value_started;   // the space after the colon was seen
    uint32_t websocket_version;
    // 24 characters and the terminator; empty when no key of that length was received.
    char websocket_key[25];
    uint64_t last_byte_ms;  // when the connection last sent a byte (or was accepted)
} _request;

static int web_api_port = 80;
static char web_instance_name[50];
// ":" and the password, Base64-encoded in place: room for the encoded form of a 63-byte password.
static char _api_password[4 * ((64 + 2) / 3) + 1];
static socketpool_socketpool_obj_t pool;
static socketpool_socket_obj_t listening;
static socketpool_socket_obj_t active;
static _request active_request;
// The result of the last attempt to join the network, kept for the status line. It is 0 after
// success and also before the first attempt.
static uint8_t _wifi_status;
// The address that the text in _our_ip_encoded was made from, in network byte order.
static uint32_t _encoded_ip;
static char _our_ip_encoded[16];
// This and the next three hold what the status line last showed;
// supervisor_web_workflow_status_dirty compares the present state with them.
static bool _last_enabled;
static uint32_t _last_ip;
static int _last_web_api_port;
static uint8_t _last_wifi_status;

// ---- Base64 ----
static constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes the first in_len bytes of buf over themselves and terminates the result. It returns
// false, with buf untouched, when the room is too small: 20 bytes make 7 groups, so 28 characters
// and 29 bytes of room.
bool _base64_in_place(char *buf, size_t in_len, size_t out_len) {
    size_t groups = (in_len + 2) / 3;
    size_t needed = groups * 4 + 1;
    if (needed > out_len) return false;
    // Last group first: output never overwrites input not yet read.
    for (size_t g = groups; g-- > 0;) {
        size_t i = g * 3;
        // A group's output overlaps its own input, for group 0 bytes 0 to 3 over bytes 0 to 2, so
        // all three bytes are read before any is written.
        uint8_t b0 = uint8_t(buf[i]);
        uint8_t b1 = i + 1 < in_len ? uint8_t(buf[i + 1]) : 0;
        uint8_t b2 = i + 2 < in_len ? uint8_t(buf[i + 2]) : 0;
        uint8_t idx[4] = {uint8_t(b0 >> 2), uint8_t(((b0 & 3) << 4) | (b1 >> 4)), uint8_t(((b1 & 15) << 2) | (b2 >> 6)),
                          uint8_t(b2 & 63)};
        // 64 is no index of the alphabet and marks padding: one byte in the last group gives two
        // '=' characters, two bytes give one.
        if (i + 1 >= in_len) idx[2] = 64;
        if (i + 2 >= in_len) idx[3] = 64;
        for (int k = 3; k >= 0; k--) buf[g * 4 + k] = idx[k] == 64 ? '=' : base64_alphabet[idx[k]];
    }
    buf[groups * 4] = '\0';
    return true;
}

// ---- sending ----
static void _set_nodelay(socketpool_socket_obj_t *socket, int on, bool *ok) {
    int result = common_hal_socketpool_socket_setsockopt(socket, NET_IPPROTO_TCP, ZSOCK_TCP_NODELAY, &on, sizeof on);
    if (ok != nullptr) *ok = result == 0;
}

// Sends all of buf, in several steps if the socket takes only part of it, and returns true when
// everything was accepted. With flush, TCP_NODELAY is on during the call, so that a short last
// piece is not held back waiting for more data.
bool web_workflow_send_raw(socketpool_socket_obj_t *socket, bool flush, const uint8_t *buf, int len) {
    bool nodelay = false;
    if (flush) _set_nodelay(socket, 1, &nodelay);
    int sent = 0;
    // The timeout runs from the last bytes accepted, not from the start, so a slow transfer that
    // keeps moving is not cut off.
    uint64_t progress_ms = supervisor_ticks_ms64();
    while (sent < len && socket->connected) {
        int result = socketpool_socket_send(socket, buf + sent, uint32_t(len - sent));
        if (result == -TW_EAGAIN) {
            if (supervisor_ticks_ms64() - progress_ms >= WEB_STALL_TIMEOUT_MS) break;  // the peer stopped reading
            continue;
        }
        if (result <= 0) break;
        sent += result;
        progress_ms = supervisor_ticks_ms64();
        // The socket took only a part, so the task sleeps a little to let the network stack drain
        // before the next attempt.
        if (sent < len) port_task_sleep_ms(4);
    }
    if (nodelay) _set_nodelay(socket, 0, nullptr);
    return sent == len;
}

static void _send_str(const char *s) { web_workflow_send_raw(&active, false, (const uint8_t *)s, int(strlen(s))); }
static void _send_final_str(const char *s) { web_workflow_send_raw(&active, true, (const uint8_t *)s, int(strlen(s))); }
static void _send_strs(const char *const *strs, size_t n) {
    for (size_t i = 0; i < n; i++) {
        // Only the last string is flushed, which lets the earlier ones share segments.
        web_workflow_send_raw(&active, i + 1 == n, (const uint8_t *)strs[i], int(strlen(strs[i])));
    }
}

// Sends the length in hexadecimal, a line end, the data and another line end; 26 bytes are
// announced as "1A". The data must not be empty, because a chunk of length 0 marks the end of the
// whole body.
static void _send_chunk(const char *data, size_t len) {
    char head[12];
    snprintf(head, sizeof head, "%X\r\n", unsigned(len));
    _send_str(head);
    web_workflow_send_raw(&active, false, (const uint8_t *)data, int(len));
    web_workflow_send_raw(&active, true, (const uint8_t *)"\r\n", 2);
}

// printf straight into one chunk (the documents are made of short pieces).
__attribute__((format(printf, 1, 2))) static void _chunk_printf(const char *fmt, ...) {
    char buf[320];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so it is brought down to the 319
    // characters that are really in buf.
    if (size_t(n) >= sizeof buf) n = sizeof buf - 1;
    _send_chunk(buf, size_t(n));
}

static void _send_chunk_str(const char *s) { _send_chunk(s, strlen(s)); }
// The chunk of length 0 closes a chunked body. Without it the client would go on waiting for more.
static void _send_end_chunk(void) { _send_final_str("0\r\n\r\n"); }

// Writes header lines but not the empty line that ends the head; the callers send that themselves,
// after any header of their own.
static void _cors_header(_request *request) {
    _send_str("Access-Control-Allow-Credentials: true\r\n");
    _send_str("Vary: Origin, Accept, Upgrade\r\n");
    _send_str("Access-Control-Allow-Origin: ");
    // The origin is echoed as received, because browsers do not accept the wildcard together with
    // credentials.
    _send_str(request->origin[0] != '\0' ? request->origin : "*");
    _send_final_str("\r\n");
}

// The explicit length of 0 tells the client that the answer is complete with its head.
static void _reply_simple(_request *request, const char *status_line) {
    _send_str(status_line);
    _send_str("Content-Length: 0\r\n");
    _cors_header(request);
    _send_final_str("\r\n");
}

static void _reply_created(_request *r) { _reply_simple(r, "HTTP/1.1 201 Created\r\n"); }
static void _reply_no_content(_request *r) { _reply_simple(r, "HTTP/1.1 204 No Content\r\n"); }
static void _reply_bad_request(_request *r) { _reply_simple(r, "HTTP/1.1 400 Bad Request\r\n"); }
static void _reply_forbidden(_request *r) { _reply_simple(r, "HTTP/1.1 403 Forbidden\r\n"); }
static void _reply_missing(_request *r) { _reply_simple(r, "HTTP/1.1 404 Not Found\r\n"); }
static void _reply_method_not_allowed(_request *r) { _reply_simple(r, "HTTP/1.1 405 Method Not Allowed\r\n"); }
static void _reply_precondition_failed(_request *r) { _reply_simple(r, "HTTP/1.1 412 Precondition Failed\r\n"); }
static void _reply_too_long(_request *r) { _reply_simple(r, "HTTP/1.1 414 URI Too Long\r\n"); }
static void _reply_server_error(_request *r) { _reply_simple(r, "HTTP/1.1 500 Internal Server Error\r\n"); }

static void _reply_unauthorized(_request *request) {
    _send_str("HTTP/1.1 401 Unauthorized\r\n");
    _send_str("Content-Length: 0\r\n");
    _send_str("WWW-Authenticate: Basic realm=\"Tarnwick\"\r\n");
    _cors_header(request);
    _send_final_str("\r\n");
}

static void _reply_conflict(_request *request) {
    _send_str("HTTP/1.1 409 Conflict\r\n");
    // 19 is the length of the sentence after the empty line below; the two must change together.
    _send_str("Content-Length: 19\r\n");
    _cors_header(request);
    _send_final_str("\r\nUSB storage active.");
}

static void _reply_access_control(_request *request) {
    static const char *const lines[] = {
        "HTTP/1.1 204 No Content\r\n",
        "Content-Length: 0\r\n",
        "Access-Control-Expose-Headers: Access-Control-Allow-Methods\r\n",
        "Access-Control-Allow-Headers: X-Timestamp, X-Destination, Content-Type, Authorization\r\n",
        "Access-Control-Allow-Methods:GET, OPTIONS, PUT, DELETE, MOVE",
        "\r\n",
    };
    for (const char *line : lines) _send_str(line);
    _cors_header(request);
    _send_final_str("\r\n");
}

// The documents are produced piece by piece and their length is not known in advance, hence the
// chunked encoding. The caller must follow with chunks and finish with _send_end_chunk.
static void _send_chunked_json_header(_request *request) {
    _send_str("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n");
    _cors_header(request);
    _send_final_str("\r\n");
}

// file must not be null. The data is already compressed, so the length sent is that of the gzip
// stream and not of the page.
static void _reply_static(const web_static_file_t *file) {
    char length[32];
    snprintf(length, sizeof length, "%u", unsigned(file->length));
    const char *const lines[] = {"HTTP/1.1 200 OK\r\n",
                                 "Content-Encoding: gzip\r\n",
                                 "Content-Length: ",
                                 length,
                                 "\r\n",
                                 "Content-Type: ",
                                 file->content_type,
                                 "\r\n",
                                 "Cache-Control: max-age=31536000\r\n",
                                 "Vary: Accept\r\n",
                                 "\r\n"};
    for (const char *line : lines) _send_str(line);
    web_workflow_send_raw(&active, true, file->data, int(file->length));
}

// ---- request record ----
static void _reset_request(_request *request) {
    // The method and path are not cleared: the log line in _process_request prints them after
    // _finish_request has reset the record.
    request->state = STATE_METHOD;
    request->offset = 0;
    request->content_length = 0;
    request->timestamp_ms = 0;
    request->redirect = false;
    request->done = false;
    request->in_progress = false;
    request->authenticated = false;
    request->expect = false;
    request->json = false;
    request->websocket = false;
    request->new_socket = false;
    request->parse_error = false;
    request->overlong = false;
    request->value_overlong = false;
    request->origin[0] = '\0';
    request->host[0] = '\0';
    // Per request, so a MOVE never acts on an earlier request's destination or key.
    request->destination[0] = '\0';
    request->websocket_key[0] = '\0';
    request->websocket_version = 0;
    request->last_byte_ms = supervisor_ticks_ms64();
}

// ---- parsing ----
static bool _is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The argument must be a hex digit. Setting bit 0x20 folds the case: 'A' (0x41) becomes 'a' (0x61)
// and gives 10.
static int _hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Only complete %XX escapes are decoded; false for a "%" without two hex digits after it.
static bool _decode_percents(char *text) {
    // Decoding works in place because the output never gets ahead of the input: "%2F" takes three
    // characters and leaves one.
    char *out = text;
    for (const char *in = text; *in != '\0'; in++) {
        if (*in == '%') {
            // The order of the tests matters: when the text ends right after the '%', the first
            // test fails and the byte behind the terminator is not read.
            if (!_is_hex(in[1]) || !_is_hex(in[2])) return false;
            *out++ = char((_hex_value(in[1]) << 4) | _hex_value(in[2]));
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return true;
}

// Stops at the first character that is not a digit: "12abc" gives 12, and text without leading
// digits gives 0.
static uint64_t _parse_decimal(const char *s) {
    uint64_t value = 0;
    while (*s >= '0' && *s <= '9') value = value * 10 + uint64_t(*s++ - '0');
    return value;
}

// Equal texts in a time that does not depend on where they differ.
static bool _constant_time_equal(const char *a, const char *b) {
    size_t la = strlen(a), lb = strlen(b);
    // Different lengths already set a bit here, so the loop needs no early exit. It walks the
    // first text and takes 0 for positions past the end of the second.
    unsigned diff = unsigned(la ^ lb);
    for (size_t i = 0; i < la; i++) diff |= unsigned(uint8_t(a[i]) ^ uint8_t(i < lb ? b[i] : 0));
    return diff == 0;
}

// Copies as much as fits and always terminates; size must be at least 1, since one byte is set
// aside for the terminator.
static void _copy_cut(char *dest, size_t size, const char *src) {
    size_t n = strlen(src);
    if (n > size - 1) n = size - 1;
    memcpy(dest, src, n);
    dest[n] = '\0';
}

// Called by the parser for each complete header line. Names are compared without regard to case,
// and headers not listed here are dropped.
static void _process_header(const char *key, const char *value, _request *request) {
    if (strcasecmp(key, "Authorization") == 0) {
        // The stored text is the Base64 form of ":" and the password, so the client must send an
        // empty user name. A value that was cut is refused, and so is every login while no
        // password is set. The prefix test comes before value + 6, which is past the end in
        // shorter values.
        request->authenticated = !request->value_overlong && strncmp(value, "Basic ", 6) == 0 &&
                                 _api_password[0] != '\0' && _constant_time_equal(value + 6, _api_password);
    } else if (strcasecmp(key, "Host") == 0) {
        size_t n = strlen(WEB_MDNS_HOSTNAME);
        // The name must end there or be followed by a port; a longer name that merely begins the
        // same way does not match.
        request->redirect = strncmp(value, WEB_MDNS_HOSTNAME, n) == 0 && (value[n] == '\0' || value[n] == ':');
        _copy_cut(request->host, sizeof request->host, value);
    } else if (strcasecmp(key, "Content-Length") == 0) {
        request->content_length = size_t(_parse_decimal(value));
    } else if (strcasecmp(key, "Expect") == 0) {
        request->expect = strcmp(value, "100-continue") == 0;
    } else if (strcasecmp(key, "Accept") == 0) {
        request->json = strcasecmp(value, "application/json") == 0;
    } else if (strcasecmp(key, "Origin") == 0) {
        _copy_cut(request->origin, sizeof request->origin, value);
    } else if (strcasecmp(key, "X-Timestamp") == 0) {
        request->timestamp_ms = _parse_decimal(value);
    } else if (strcasecmp(key, "Upgrade") == 0) {
        request->websocket = strcmp(value, "websocket") == 0;
    } else if (strcasecmp(key, "Sec-WebSocket-Version") == 0) {
        request->websocket_version = uint32_t(_parse_decimal(value));
    } else if (strcasecmp(key, "Sec-WebSocket-Key") == 0) {
        // 24 characters are the Base64 form of the 16-byte key in a WebSocket handshake; copying
        // 25 includes the terminator. Another length leaves the field as it was.
        if (strlen(value) == 24) memcpy(request->websocket_key, value, 25);
    } else if (strcasecmp(key, "X-Destination") == 0) {
        // A shortened destination would name a different file, so the whole request is marked and
        // answered with 414.
        if (request->value_overlong) request->overlong = true;
        _copy_cut(request->destination, sizeof request->destination, value);
    }
}

// Sends the short answer directly. done ends the reading loop in _process_request, and parse_error
// keeps a second answer from being sent.
static void _parse_error(_request *request) {
    int one = 1;
    common_hal_socketpool_socket_setsockopt(&active, NET_IPPROTO_TCP, ZSOCK_TCP_NODELAY, &one, sizeof one);
    static const char reply[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
    socketpool_socket_send(&active, (const uint8_t *)reply, sizeof reply - 1);
    request->parse_error = true;
    request->done = true;
}

// Advances the parser by one byte, so a request may arrive in pieces of any size. "GET /a
// HTTP/1.1" fills method with "GET" and path with "/a", then checks the version and goes on to the
// header lines.
static void _process_request_byte(_request *request, char c) {
    switch (request->state) {
        case STATE_METHOD:
            if (c == ' ') {
                // Seven characters are kept, just enough for "OPTIONS", the longest method the
                // routing compares with.
                request->method[request->offset < 7 ? request->offset : 7] = '\0';
                request->offset = 0;
                request->state = STATE_PATH;
            } else if (request->offset < 7) {
                request->method[request->offset++] = c;
            }
            break;
        case STATE_PATH:
            if (c == ' ') {
                request->path[request->offset] = '\0';
                request->offset = 0;
                request->state = STATE_VERSION;
            } else if (request->offset < 255) {
                request->path[request->offset++] = c;
            } else {
                // The extra bytes are dropped but parsing goes on, so the request is read to the
                // end of its head before 414 is sent.
                request->overlong = true;
            }
            break;
        case STATE_VERSION: {
            static const char version[] = "HTTP/1.1\r";
            if (c != version[request->offset]) {
                _parse_error(request);
                break;
            }
            request->offset++;
            // The nine characters include the carriage return. The newline behind it arrives in
            // the header state, which ignores it.
            if (request->offset == 9) {
                request->state = STATE_HEADER_KEY;
                request->offset = 0;
            }
            break;
        }
        case STATE_HEADER_KEY:
            if (c == '\r') {
                // The carriage return of the empty line ends the headers. Its newline is taken in
                // STATE_BODY, which sets done, so the first body byte is still in the socket for
                // the upload code.
                request->state = STATE_BODY;
            } else if (c == '\n') {
            } else if (c == ':') {
                request->header_key[request->offset] = '\0';
                request->offset = 0;
                request->value_overlong = false;
                request->value_started = false;
                request->state = STATE_HEADER_VALUE;
            } else if (request->offset < 63) {
                request->header_key[request->offset++] = c;
            }
            break;
        case STATE_HEADER_VALUE:
            // The space after the colon separates name and value and is not stored; a header
            // without it is answered with 501.
            if (!request->value_started) {
                if (c != ' ') {
                    _parse_error(request);
                    break;
                }
                request->value_started = true;
            } else if (c == '\r') {
                request->header_value[request->offset] = '\0';
                request->offset = 0;
                request->state = STATE_HEADER_KEY;
                // The value is handed on once it is complete and terminated. The offset has been
                // reset by then, ready for the next name.
                _process_header(request->header_key, request->header_value, request);
            } else if (request->offset < 255) {
                request->header_value[request->offset++] = c;
            } else {
                request->value_overlong = true;
            }
            break;
        case STATE_BODY: request->done = true; break;
    }
}

// ---- addresses and the status line ----
static uint32_t _station_address(void) {
    // 0 stands for no address, and the callers treat it that way: the radio is off or there is no
    // listening socket to ask.
    if (!common_hal_wifi_radio_get_enabled(&common_hal_wifi_radio_obj) || listening.num < 0) return 0;
    struct net_sockaddr addr;
    net_socklen_t len = sizeof addr;
    if (zsock_getsockname(listening.num, &addr, &len) != 0) return 0;
    return ((struct net_sockaddr_in *)&addr)->sin_addr.s_addr;
}

static void _update_encoded_ip(void) {
    uint32_t ip = _station_address();
    // The text is rebuilt only when the address changes. Both start out as 0, so the text stays
    // empty until the first real address.
    if (ip == _encoded_ip) return;
    const uint8_t *b = (const uint8_t *)&ip;
    // In network byte order the first number of the address is the first byte in memory. The
    // longest text has 15 characters, which fills the buffer with its terminator.
    snprintf(_our_ip_encoded, sizeof _our_ip_encoded, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    _encoded_ip = ip;
}

void supervisor_web_workflow_status(void) {
    // The state is recorded as it is written, so that the dirty test reports only what has changed
    // since this line.
    _last_enabled = common_hal_wifi_radio_get_enabled(&common_hal_wifi_radio_obj);
    _last_ip = _station_address();
    _last_web_api_port = web_api_port;
    _last_wifi_status = _wifi_status;
    if (_last_enabled && _last_ip != 0) {
        _update_encoded_ip();
        serial_write(_our_ip_encoded);
        // The port is left out when it is 80, the default of HTTP.
        if (web_api_port != 80) {
            char port[8];
            snprintf(port, sizeof port, ":%d", web_api_port);
            serial_write(port);
        }
        return;
    }
    serial_write("Wi-Fi: ");
    if (!_last_enabled) {
        serial_write("off");
    } else if (_wifi_status == 2 || _wifi_status == 202) {
        serial_write("Authentication failure");
    } else if (_wifi_status == 0) {
        serial_write("No IP");
    } else {
        char code[8];
        snprintf(code, sizeof code, "%u", _wifi_status);
        serial_write(code);
    }
}

bool supervisor_web_workflow_status_dirty(void) {
    // This only compares and records nothing, so the answer stays true until the status line has
    // been written again.
    return common_hal_wifi_radio_get_enabled(&common_hal_wifi_radio_obj) != _last_enabled ||
           _station_address() != _last_ip || web_api_port != _last_web_api_port || _wifi_status != _last_wifi_status;
}

// ---- start ----
bool supervisor_start_web_workflow(void) {
    // Room for 32 bytes, the longest network name Wi-Fi allows, and the terminator.
    char ssid[33];
    if (settings_get_str("FENLOCK_WIFI_SSID", ssid, sizeof ssid) != SETTINGS_OK || ssid[0] == '\0') return false;
    char password[64];
    settings_err_t result = settings_get_str("FENLOCK_WIFI_PASSWORD", password, sizeof password);
    // A missing password key means an open network and is not an error. A password that is present
    // but unusable stops the start.
    if (result == SETTINGS_ERR_NOT_FOUND) {
        password[0] = '\0';
    } else if (result != SETTINGS_OK) {
        return false;
    }
    wifi_radio_obj_t *radio = &common_hal_wifi_radio_obj;
    // The radio may already be on when this is called again, and is then left as it is.
    if (!common_hal_wifi_radio_get_enabled(radio)) {
        if (!wifi_init_noraise() || !wifi_radio_set_enabled_noraise(radio, true)) return false;
    }
    _wifi_status = uint8_t(common_hal_wifi_radio_connect(
        radio, (const uint8_t *)ssid, strlen(ssid), (const uint8_t *)password, strlen(password), 0, 8.0f, nullptr, 0));
    if (_wifi_status != 0) {
        wifi_radio_set_enabled_noraise(radio, false);
        return false;
    }
    mcu_reset_reason_t reason = common_hal_mcu_processor_get_reset_reason();
    // After one of these resets the network stays joined but the server is not started.
    if (reason == RESET_REASON_BROWNOUT || reason == RESET_REASON_WATCHDOG || reason > RESET_REASON_UNKNOWN) {
        return false;
    }
    // The type pointer doubles as a mark that the block has run. It is set near the end, so a
    // start that stopped for lack of a password reads the settings again next time. After a
    // complete one the name, port and encoded password stay; encoding the password twice would
    // spoil it.
    if (pool.base.type != &socketpool_socketpool_type) {
        if (settings_get_str("FENLOCK_WEB_INSTANCE_NAME", web_instance_name, sizeof web_instance_name) != SETTINGS_OK ||
            web_instance_name[0] == '\0') {
            strcpy(web_instance_name, "nRF7002 DK");
        }
        ov_int_t port;
        // A missing, malformed or out-of-range port leaves web_api_port unchanged.
        if (settings_get_int("FENLOCK_WEB_API_PORT", &port) == SETTINGS_OK && port > 0 && port < 65536) {
            web_api_port = int(port);
        }
        // An empty password counts as none: there is no file API without a password.
        if (settings_get_str("FENLOCK_WEB_API_PASSWORD", _api_password + 1, 64) != SETTINGS_OK ||
            _api_password[1] == '\0') {
            _api_password[0] = '\0';
            return false;
        }
        // The colon goes in front of the password, which was read one byte further on for this. At
        // most 64 characters become 22 groups, so 88 characters and a terminator, exactly the size
        // of the array.
        _api_password[0] = ':';
        _base64_in_place(_api_password, strlen(_api_password), sizeof _api_password);
        pool.base.type = &socketpool_socketpool_type;
        socketpool_socket_reset(&listening);
        socketpool_socket_reset(&active);
        websocket_init();
    }
    if (!common_hal_socketpool_socket_get_closed(&active)) common_hal_socketpool_socket_close(&active);
    // A listening socket that is still open is kept, so a repeated start does not interrupt it.
    if (common_hal_socketpool_socket_get_closed(&listening)) {
        if (socketpool_socket(&pool, SOCKETPOOL_AF_INET, NET_SOCK_STREAM, 0, &listening)) {
            // With a timeout of 0, accept returns at once when no client waits; the background
            // pass must not block on it.
            common_hal_socketpool_socket_settimeout(&listening, 0);
            struct net_sockaddr_in addr;
            memset(&addr, 0, sizeof addr);
            addr.sin_family = NET_AF_INET;
            addr.sin_port = net_htons(uint16_t(web_api_port));
            zsock_bind(listening.num, (struct net_sockaddr *)&addr, sizeof addr);
            common_hal_socketpool_socket_listen(&listening, 1);
        }
    }
    socketpool_socket_poll_resume();
    return true;
}

// ---- file API ----
static bool _endswith(const char *text, const char *suffix) {
    size_t lt = strlen(text), ls = strlen(suffix);
    // The lengths are compared first, so that the pointer never lands before the start of the
    // text.
    return lt >= ls && strcmp(text + lt - ls, suffix) == 0;
}

static DWORD _fattime_from_ms(uint64_t ms) {
    // 0 means that no time was given or that it lies before 1980, where FAT dates begin.
    // 1700000000000 ms is 2023-11-14 22:13:20 and packs as year 43, month 11, day 14, hour 22,
    // minute 13 and 10 for the seconds, which FAT stores in steps of two.
    if (ms == 0) return 0;
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(uint32_t(ms * 1000000ull / 1000000000ull), &tm);
    if (tm.tm_year < 1980) return 0;
    return (DWORD(tm.tm_year - 1980) << 25) | (DWORD(tm.tm_mon) << 21) | (DWORD(tm.tm_mday) << 16) |
           (DWORD(tm.tm_hour) << 11) | (DWORD(tm.tm_min) << 5) | DWORD(tm.tm_sec / 2);
}

// The volume of an /fs path and the path inside it; null when it names no native FAT volume.
static fs_user_mount_t *_get_volume(const char *path, const char **inside) {
    fs_user_mount_t *vfs = filesystem_for_path(path, inside);
    if (vfs == nullptr || !filesystem_native_fatfs(vfs)) return nullptr;
    return vfs;
}

// Tries the lock and releases it at once. The answer holds for this moment only, so it serves for
// display, while an upload takes the lock itself.
static bool _usb_active(fs_user_mount_t *vfs) {
    if (!filesystem_lock(vfs)) return true;
    filesystem_unlock(vfs);
    return false;
}

static void _volume_numbers(fs_user_mount_t *vfs, DWORD *free_clusters, DWORD *total, DWORD *block_size) {
    *free_clusters = 0;
    // When the call fails, the free count stays at the 0 set above. The first two entries of a FAT
    // are reserved and stand for no cluster, hence the subtraction of 2 below.
    f_getfree(&vfs->fatfs, free_clusters);
    *total = vfs->fatfs.n_fatent - 2;
    *block_size = DWORD(vfs->fatfs.csize) * 512;
}

// Receives and drops count body bytes; gives up after a stall.
static void _discard_incoming(size_t count) {
    uint8_t buf[64];
    uint64_t progress_ms = supervisor_ticks_ms64();
    while (count > 0) {
        // Asks for no more than remains, so that bytes beyond the body are not taken.
        int n = socketpool_socket_recv_into(&active, buf, uint32_t(count < sizeof buf ? count : sizeof buf));
        if (n == -TW_EAGAIN) {
            if (supervisor_ticks_ms64() - progress_ms >= WEB_STALL_TIMEOUT_MS) return;
            port_task_sleep_ms(1);
            continue;
        }
        if (n <= 0) return;
        count -= size_t(n);
        progress_ms = supervisor_ticks_ms64();
    }
}

// entry must already hold the first item; an empty name in it means an empty directory or the end
// of the list. A read error part way ends the list early, and the document is still closed
// properly.
static void _reply_directory_json(_request *request, fs_user_mount_t *vfs, FF_DIR *dir, FILINFO *entry) {
    DWORD free_clusters, total, block_size;
    _volume_numbers(vfs, &free_clusters, &total, &block_size);
    _send_chunked_json_header(request);
    _chunk_printf("{\"free\": %u, \"total\": %u, \"block_size\": %u, \"writable\": %s, ", unsigned(free_clusters),
                  unsigned(total), unsigned(block_size), _usb_active(vfs) ? "false" : "true");
    _send_chunk_str("\"files\": [");
    bool first = true;
    FRESULT res = FR_OK;
    while (res == FR_OK && entry->fname[0] != '\0') {
        if (!first) _send_chunk_str(",");
        first = false;
        _send_chunk_str("{\"name\": \"");
        _send_chunk_str(entry->fname);
        _send_chunk_str("\",");
        _send_chunk_str("\"directory\": ");
        bool is_dir = (entry->fattrib & AM_DIR) != 0;
        _send_chunk_str(is_dir ? "true" : "false");
        _send_chunk_str(", ");
        // FAT packs date and time into 16 bits each: 0x576E is 2023-11-14 (43, 11, 14) and 0xB1AA
        // is 22:13:20 (22, 13, 10 * 2).
        uint32_t seconds =
            timeutils_mktime_1970(1980 + (entry->fdate >> 9), (entry->fdate >> 5) & 0xF, entry->fdate & 0x1F,
                                  entry->ftime >> 11, (entry->ftime >> 5) & 0x3F, (entry->ftime & 0x1F) * 2);
        // Nine zeros behind the seconds make nanoseconds without any 64-bit arithmetic or
        // formatting.
        _chunk_printf("\"modified_ns\": %lu000000000, ", (unsigned long)seconds);
        _chunk_printf("\"file_size\": %d }", is_dir ? 0 : int(entry->fsize));
        res = f_readdir(dir, entry);
    }
    _send_chunk_str("]}");
    _send_end_chunk();
}

static void _reply_directory(_request *request, const char *path, bool at_root) {
    const char *inside;
    fs_user_mount_t *vfs = _get_volume(path, &inside);
    if (vfs == nullptr) {
        _reply_missing(request);
        return;
    }
    FF_DIR dir;
    FRESULT res = f_opendir(&vfs->fatfs, &dir, inside);
    if (res != FR_OK) {
        _reply_missing(request);
        return;
    }
    // A client that did not ask for JSON gets the file browser page, and only at the root; other
    // directories give 404.
    if (!request->json) {
        f_closedir(&dir);
        if (at_root && strcmp(path, "/") == 0) {
            _reply_static(web_static_lookup("/fs/"));
        } else {
            _reply_missing(request);
        }
        return;
    }
    FILINFO entry;
    // The first entry is read before anything is sent, because the status can no longer become 404
    // once the 200 head is out.
    if (f_readdir(&dir, &entry) != FR_OK) {
        f_closedir(&dir);
        _reply_missing(request);
        return;
    }
    _reply_directory_json(request, vfs, &dir, &entry);
    f_closedir(&dir);
}

static void _reply_file(_request *request, const char *path) {
    const char *inside;
    fs_user_mount_t *vfs = _get_volume(path, &inside);
    FIL file;
    // The volume is tested first; f_open is not reached with a null one.
    if (vfs == nullptr || f_open(&vfs->fatfs, &file, inside, FA_READ) != FR_OK) {
        _reply_missing(request);
        return;
    }
    char length[40];
    snprintf(length, sizeof length, "Content-Length: %d\r\n", int(file.obj.objsize));
    _send_str("HTTP/1.1 200 OK\r\n");
    _send_str(length);
    if (_endswith(path, ".txt") || _endswith(path, ".py") || _endswith(path, ".toml")) {
        _send_str("Content-Type:text/plain;charset=UTF-8\r\n");
    } else if (_endswith(path, ".js")) {
        _send_str("Content-Type:text/javascript;charset=UTF-8\r\n");
    } else if (_endswith(path, ".html")) {
        _send_str("Content-Type:text/html;charset=UTF-8\r\n");
    } else if (_endswith(path, ".json")) {
        _send_str("Content-Type:application/json;charset=UTF-8\r\n");
    } else {
        _send_str("Content-Type:application/octet-stream\r\n");
    }
    _cors_header(request);
    _send_final_str("\r\n");
    uint8_t buf[64];
    bool nodelay = false;
    for (;;) {
        UINT n = 0;
        if (f_read(&file, buf, sizeof buf, &n) != FR_OK || n == 0) break;
        // When less than a full block remains, TCP_NODELAY goes on so that the tail is not held
        // back. For 150 bytes, 86 remain after the first read and 22 after the second, so it is
        // switched on before the second block is sent.
        if (!nodelay && file.obj.objsize - f_tell(&file) < sizeof buf) _set_nodelay(&active, 1, &nodelay);
        web_workflow_send_raw(&active, false, buf, int(n));
        if (!active.connected) break;
    }
    if (nodelay) _set_nodelay(&active, 0, nullptr);
    f_close(&file);
}

// PUT of a file: reserves the whole length first, so a full drive is refused before the body.
static void _write_file_and_reply(_request *request, const char *path) {
    const char *inside;
    fs_user_mount_t *vfs = _get_volume(path, &inside);
    if (vfs == nullptr) {
        _discard_incoming(request->content_length);
        _reply_missing(request);
        return;
    }
    bool ignoring;
    if (!supervisor_workflow_lock(vfs, &ignoring)) {
        _discard_incoming(request->content_length);
        _reply_conflict(request);
        return;
    }
    DWORD fattime = _fattime_from_ms(request->timestamp_ms);
    // The given time must stay in force until the file is closed, since closing writes the time
    // stamp into the directory entry.
    if (fattime != 0) fat_override_fattime(fattime);
    FIL file;
    bool new_file = false;
    FSIZE_t old_size = 0;
    // The first attempt does not create the file, which tells a new file from an existing one.
    // That decides between 201 and 204, and how a failed reservation is undone.
    FRESULT res = f_open(&vfs->fatfs, &file, inside, FA_WRITE);
    if (res == FR_NO_FILE) {
        new_file = true;
        res = f_open(&vfs->fatfs, &file, inside, FA_WRITE | FA_OPEN_ALWAYS);
    } else if (res == FR_OK) {
        old_size = file.obj.objsize;
    }
    if (res != FR_OK) {
        fat_override_fattime(0);
        supervisor_workflow_unlock(vfs, ignoring);
        _discard_incoming(request->content_length);
        if (res == FR_NO_PATH) {
            _reply_missing(request);
        } else {
            _reply_server_error(request);
        }
        return;
    }
    // Seeking past the end of a file open for writing makes it longer and allocates its clusters.
    // On a full volume the position stops short of the target, which the next line detects.
    f_lseek(&file, FSIZE_t(request->content_length));
    if (f_tell(&file) < request->content_length) {
        // The reservation is undone: a new file is removed again, while an existing one is cut
        // back to its old length with its content untouched, as nothing has been written yet.
        if (new_file) {
            f_close(&file);
            f_unlink(&vfs->fatfs, inside);
        } else {
            f_lseek(&file, old_size);
            f_truncate(&file);
            f_close(&file);
        }
        fat_override_fattime(0);
        supervisor_workflow_unlock(vfs, ignoring);
        // A client that sent Expect holds its body back until it is told to continue, so there is
        // nothing to discard. Otherwise the body is already on its way and is taken in before the
        // answer.
        if (request->expect) {
            _send_str("HTTP/1.1 417 Expectation Failed\r\n");
        } else {
            _discard_incoming(request->content_length);
            _send_str("HTTP/1.1 413 Payload Too Large\r\n");
        }
        _send_str("Content-Length: 0\r\n");
        _cors_header(request);
        _send_final_str("\r\n");
        return;
    }
    if (request->expect) {
        _send_str("HTTP/1.1 100 Continue\r\n");
        _cors_header(request);
        _send_final_str("\r\n");
    }
    // The position is still at the new length, so this cuts off the rest of a longer old file:
    // with 500 bytes replaced by 200, the last 300 go. Then writing starts from the beginning.
    f_truncate(&file);
    f_lseek(&file, 0);
    uint8_t buf[64];
    size_t total = 0;
    bool error = false;
    uint64_t progress_ms = supervisor_ticks_ms64();
    while (total < request->content_length) {
        size_t want = request->content_length - total;
        int n = socketpool_socket_recv_into(&active, buf, uint32_t(want < sizeof buf ? want : sizeof buf));
        if (n == -TW_EAGAIN) {
            if (supervisor_ticks_ms64() - progress_ms >= WEB_STALL_TIMEOUT_MS) {
                error = true;
                break;
            }
            port_task_sleep_ms(1);
            continue;
        }
        if (n <= 0) {
            printk("web: upload receive %d after %u bytes\n", n, unsigned(total));
            error = true;
            break;
        }
        UINT written = 0;
        res = f_write(&file, buf, UINT(n), &written);
        if (res != FR_OK || written < UINT(n)) printk("web: upload write %d (%u of %d)\n", res, written, n);
        // Counts what reached the file and not what was received, because the file is cut to this
        // length after an error.
        total += written;
        if (res != FR_OK || written < UINT(n)) {
            error = true;
            break;
        }
        progress_ms = supervisor_ticks_ms64();
    }
    if (error) {
        // Keep only what arrived: the reserved clusters beyond it hold stale data.
        f_lseek(&file, FSIZE_t(total));
        f_truncate(&file);
    }
    // The close writes out data and the directory entry, so it comes before the volume is unlocked
    // and before the time override ends.
    f_close(&file);
    supervisor_workflow_unlock(vfs, ignoring);
    fat_override_fattime(0);
    if (error) {
        _discard_incoming(request->content_length - total);
        _reply_server_error(request);
        return;
    }
    if (new_file) {
        _reply_created(request);
    } else {
        _reply_no_content(request);
    }
}

// Strips "/fs" and a trailing "/" (except from "/" itself); false when the result is unusable.
static bool _fs_path(char *path, bool *directory) {
    // The text must begin with "/fs", which the callers check; the + 1 moves the terminator along.
    // "/fs/lib/" becomes "/lib" with directory set, and "/fs/" becomes "/" with directory set.
    memmove(path, path + 3, strlen(path + 3) + 1);
    size_t len = strlen(path);
    *directory = len > 0 && path[len - 1] == '/';
    if (*directory && len > 1) path[len - 1] = '\0';
    return path[0] == '/';
}

// Answers a request under /fs/; true when it changed files.
static bool _reply_fs(_request *request) {
    char *path = request->path;
    // Decoding comes after the routing on the raw "/fs/" prefix, which holds no escapes and so is
    // not altered by it.
    if (!_decode_percents(path)) {
        _reply_bad_request(request);
        return false;
    }
    bool directory;
    if (!_fs_path(path, &directory)) {
        _reply_missing(request);
        return false;
    }
    bool at_root = strlen(path) <= 1;
    const char *method = request->method;
    if (strcasecmp(method, "DELETE") == 0) {
        FRESULT res = supervisor_workflow_delete_recursive(path);
        if (res == FR_OK) {
            _reply_no_content(request);
            return true;
        }
        if (res == FR_NO_FILE || res == FR_NO_PATH) {
            _reply_missing(request);
        } else if (res == FR_WRITE_PROTECTED) {
            _reply_conflict(request);
        } else {
            _reply_server_error(request);
        }
        return false;
    }
    if (strcasecmp(method, "MOVE") == 0) {
        char *destination = request->destination;
        // The prefix is tested first, since _fs_path strips three characters without looking at
        // them.
        if (strncmp(destination, "/fs/", 4) != 0 || !_decode_percents(destination)) {
            _reply_bad_request(request);
            return false;
        }
        bool dest_dir;
        _fs_path(destination, &dest_dir);
        FRESULT res = supervisor_workflow_move(path, destination);
        if (res == FR_OK) {
            _reply_created(request);
            return true;
        }
        if (res == FR_NO_FILE || res == FR_NO_PATH) {
            _reply_missing(request);
        } else if (res == FR_EXIST) {
            _reply_precondition_failed(request);
        } else if (res == FR_WRITE_PROTECTED) {
            _reply_conflict(request);
        } else {
            _reply_server_error(request);
        }
        return false;
    }
    if (directory) {
        if (strcasecmp(method, "GET") == 0) {
            _reply_directory(request, path, at_root);
            return false;
        }
        if (strcasecmp(method, "PUT") == 0) {
            FRESULT res = supervisor_workflow_mkdir_parents(_fattime_from_ms(request->timestamp_ms), path);
            if (res == FR_OK) {
                _reply_created(request);
                return true;
            }
            // A directory that already exists is answered as a success without content, but does
            // not count as a change.
            if (res == FR_EXIST) {
                _reply_no_content(request);
            } else if (res == FR_NO_PATH) {
                _reply_missing(request);
            } else if (res == FR_WRITE_PROTECTED) {
                _reply_conflict(request);
            } else {
                _reply_server_error(request);
            }
            return false;
        }
        return false;
    }
    if (strcasecmp(method, "GET") == 0) {
        _reply_file(request, path);
        return false;
    }
    if (strcasecmp(method, "PUT") == 0) {
        _write_file_and_reply(request, path);
        return true;
    }
    return false;
}

// ---- documents ----
static void _reply_version_json(_request *request) {
    // Brings the address text up to date first, as it may not have been refreshed since the
    // address changed.
    _update_encoded_ip();
    _send_chunked_json_header(request);
    _chunk_printf("{\"web_api_version\": %d, \"version\": \"" TW_FIRMWARE_VERSION "\", \"build_date\": \"" __DATE__
                  "\", \"board_name\": \"%s\", \"mcu_name\": \"nrf5340\", \"board_id\": \"nordic_nrf7002dk\", "
                  "\"creator_id\": %u, \"creation_id\": %u, \"hostname\": \"%s\", \"port\": %d, ",
                  WEB_API_VERSION, "", WEB_CREATOR_ID, WEB_CREATION_ID, "", web_api_port);
    uint8_t uid[8];
    common_hal_mcu_processor_get_uid(uid);
    char uid_text[17];
    // Each pair is written with a terminator that the next pair overwrites; the last one lands at
    // index 16, the end of the array. A byte of 0x0A gives "0A".
    for (int i = 0; i < 8; i++) snprintf(uid_text + 2 * i, 3, "%02X", uid[i]);
    _chunk_printf("\"UID\": \"%s\", ", uid_text);
    _chunk_printf("\"ip\": \"%s\"}", _our_ip_encoded);
    _send_end_chunk();
}

static void _reply_devices_json(_request *request) {
    _send_chunked_json_header(request);
    // The count and the list are fixed: this document always reports no other devices.
    _chunk_printf("{\"total\": %d, \"devices\": [", 0);
    _send_chunk_str("]}");
    _send_end_chunk();
}

static void _reply_diskinfo_json(_request *request) {
    _send_chunked_json_header(request);
    _send_chunk_str("[");
    bool first = true;
    for (ov_vfs_mount_t *vfs = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // The type is tested before the cast below, because other kinds of file system can be
        // mounted too; those are left out of the list.
        if (!ov_obj_is_type(vfs->obj, &ov_fat_vfs_type)) continue;
        fs_user_mount_t *mount = (fs_user_mount_t *)OV_OBJ_TO_PTR(vfs->obj);
        if (!filesystem_native_fatfs(mount)) continue;
        if (!first) _send_chunk_str(",");
        first = false;
        DWORD free_clusters, total, block_size;
        _volume_numbers(mount, &free_clusters, &total, &block_size);
        _chunk_printf("{\"root\": \"%s\", \"free\": %u, \"total\": %u, \"block_size\": %u, \"writable\": %s}", vfs->str,
                      unsigned(free_clusters), unsigned(total), unsigned(block_size),
                      _usb_active(mount) ? "false" : "true");
    }
    _send_chunk_str("]");
    _send_end_chunk();
}

static void _reply_websocket_upgrade(_request *request) {
    if (request->websocket_key[0] == '\0') {
        _reply_bad_request(request);
        return;
    }
    static const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    mbedtls_sha1_context ctx;
    mbedtls_sha1_init(&ctx);
    mbedtls_sha1_starts_ret(&ctx);
    // The accept value of the WebSocket handshake is the Base64 form of the SHA-1 over the key
    // text and the fixed identifier, without its terminator. The 20 hash bytes go into the start
    // of accept, where encoding turns them into 28 characters and a terminator.
    mbedtls_sha1_update_ret(&ctx, (const unsigned char *)request->websocket_key, 24);
    mbedtls_sha1_update_ret(&ctx, (const unsigned char *)guid, sizeof guid - 1);
    char accept[29];
    mbedtls_sha1_finish_ret(&ctx, (unsigned char *)accept);
    mbedtls_sha1_free(&ctx);
    _base64_in_place(accept, 20, sizeof accept);
    const char *const lines[] = {"HTTP/1.1 101 Switching Protocols\r\n",
                                 "Upgrade: websocket\r\n",
                                 "Connection: Upgrade\r\n",
                                 "Sec-WebSocket-Accept: ",
                                 accept,
                                 "\r\n",
                                 "\r\n"};
    _send_strs(lines, sizeof lines / sizeof lines[0]);
    // The handoff comes last, after the 101 head has gone out, so that no frame can precede it.
    websocket_handoff(&active);
}

// ---- answering ----
static bool _origin_ok(_request *request) {
    if (request->origin[0] == '\0') return true;
    static const char http[] = "http://";
    if (strncmp(request->origin, http, 7) != 0) {
        request->origin[0] = '\0';  // another scheme: ignored
        return true;
    }
    if (request->host[0] == '\0') return false;
    const char *origin_host = request->origin + 7;
    if (strcmp(origin_host, request->host) == 0) return true;
    size_t n = strcspn(origin_host, ":");
    // A page from localhost passes on any port. The length test makes sure the name ends there, so
    // "localhost2" does not match.
    return n == 9 && strncmp(origin_host, "localhost", 9) == 0;
}

// Checks the host name and the origin before any routing, so these refusals apply to every path.
// Returns true when files may have changed and a reload is due.
static bool _reply(_request *request) {
    if (request->redirect) {
        _reply_missing(request);
        return false;
    }
    if (!_origin_ok(request)) {
        _reply_forbidden(request);
        return false;
    }
    const char *path = request->path;
    bool get = strcasecmp(request->method, "GET") == 0;
    bool options = strcasecmp(request->method, "OPTIONS") == 0;
    if (strncmp(path, "/fs/", 4) == 0) {
        // Answered before the login check, because a browser sends its preflight request without
        // credentials.
        if (options) {
            _reply_access_control(request);
            return false;
        }
        if (!request->authenticated) {
            _reply_unauthorized(request);
            return false;
        }
        return _reply_fs(request);
    }
    if (strcmp(path, "/edit/") == 0) {
        if (!request->authenticated) {
            _reply_unauthorized(request);
        } else {
            _reply_static(web_static_lookup("/edit/"));
        }
        return false;
    }
    if (strcmp(path, "/code/") == 0) {
        _reply_static(web_static_lookup("/code/"));
        return false;
    }
    if (strncmp(path, "/tw/", 4) == 0) {
        if (options) {
            _reply_access_control(request);
        } else if (!get) {
            _reply_method_not_allowed(request);
        } else if (strcmp(path, "/tw/devices.json") == 0) {
            _reply_devices_json(request);
        } else if (strcmp(path, "/tw/version.json") == 0) {
            _reply_version_json(request);
        } else if (strcmp(path, "/tw/diskinfo.json") == 0) {
            _reply_diskinfo_json(request);
        } else if (strcmp(path, "/tw/serial/") == 0) {
            if (!request->authenticated) {
                _reply_unauthorized(request);
            } else if (request->websocket) {
                _reply_websocket_upgrade(request);
            } else {
                _reply_static(web_static_lookup("/tw/serial/"));
            }
        } else {
            _reply_missing(request);
        }
        return false;
    }
    const web_static_file_t *file = web_static_lookup(path);
    // The method is tested before the lookup result, so a request other than GET receives 405 even
    // for an unknown path.
    if (!get) {
        _reply_method_not_allowed(request);
    } else if (file != nullptr && file->public_get) {
        _reply_static(file);
    } else {
        _reply_missing(request);
    }
    return false;
}

// in_progress is passed as a value because the reset below clears the field, while the last step
// still needs to know whether autoreload was suspended.
static void _finish_request(_request *request, bool in_progress) {
    _reset_request(request);
    // Bytes the answer left unread (after an early answer) would make the close a reset, which can
    // cost the client the answer: take in what has arrived, within a bound.
    uint8_t buf[64];
    // At most 256 rounds of 64 bytes, so 16384 bytes in all. The loop also ends as soon as nothing
    // is waiting.
    for (int i = 0; i < 256 && active.connected && socketpool_socket_recv_into(&active, buf, sizeof buf) > 0; i++) {}
    common_hal_socketpool_socket_close(&active);
    if (in_progress) autoreload_resume(AUTORELOAD_SUSPEND_WEB);
}

static void _process_request(socketpool_socket_obj_t *socket, _request *request) {
    (void)socket;
    // Reads the head byte by byte and returns when no more has arrived. The parser state lives in
    // the record, so the next background pass goes on where this one stopped.
    while (!request->done) {
        uint8_t c;
        int len = socketpool_socket_recv_into(&active, &c, 1);
        if (len == -TW_EAGAIN) {
            // A connection that says nothing for too long gives way to the next client.
            if (supervisor_ticks_ms64() - request->last_byte_ms >= WEB_IDLE_TIMEOUT_MS) {
                _finish_request(request, request->in_progress);
            }
            return;
        }
        // The peer has closed or the socket failed, so the unfinished request is dropped without
        // an answer.
        if (len != 1) {
            _finish_request(request, request->in_progress);
            return;
        }
        // Runs for the first byte only, so that one suspension is matched by the one resume in
        // _finish_request.
        if (!request->in_progress) {
            autoreload_suspend(AUTORELOAD_SUSPEND_WEB);
            request->in_progress = true;
            request->new_socket = false;
        }
        request->last_byte_ms = supervisor_ticks_ms64();
        _process_request_byte(request, char(c));
    }
    bool changed = false;
    if (request->parse_error) {
        // Answered with 501 already: nothing of the request is acted on.
    } else if (request->overlong) {
        _reply_too_long(request);
    } else {
        changed = _reply(request);
    }
    // A complete head means that at least one byte came in, so autoreload is known to be suspended
    // here.
    _finish_request(request, true);
    // Comes after _finish_request, which has sent the client on its way and lifted the suspension.
    if (changed) autoreload_trigger();
    // Serving takes nothing from the port heap: the log shows its use after every request.
    printk("web: %s %s answered, port heap %u bytes used\n", request->method, request->path,
           unsigned(port_heap_get_used()));
}

// With more than one volume, a display's FourWire bus whose SPI bus is busy may be the bus of one
// of them (an SD card beside the display): a request could touch that volume mid-transfer.
static bool _display_bus_busy(void) {
    ov_vfs_mount_t *first = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table);
    // With a single volume there is no second one that could share the display's bus, so requests
    // need not wait.
    if (first == nullptr || first->next == nullptr || display_buses[0].base.type != &fourwire_fourwire_type) {
        return false;
    }
    return !common_hal_fourwire_fourwire_bus_free(OV_OBJ_FROM_PTR(&display_buses[0].fourwire_bus));
}

void supervisor_web_workflow_background(void *data) {
    (void)data;
    // A device call waiting on its device runs background work from inside the FAT engine, which
    // must not be entered again then, nor a volume's bus while a display holds it: requests wait for
    // the next pass.
    for (bool engine_free = !fat_vfs_engine_busy() && !_display_bus_busy(); engine_free;) {
        if (!common_hal_socketpool_socket_get_closed(&active) && active.connected) {
            _process_request(&active, &active_request);
            // The request is still incomplete; its connection keeps the slot until the next pass.
            if (active_request.in_progress) break;
        } else if (!common_hal_socketpool_socket_get_closed(&active)) {
            common_hal_socketpool_socket_close(&active);
        }
        // An accepted client that has sent nothing yet also keeps the slot, until it speaks or its
        // idle time runs out.
        if (!common_hal_socketpool_socket_get_closed(&active) && active.connected && active_request.new_socket) break;
        if (common_hal_socketpool_socket_get_closed(&listening)) break;
        if (!common_hal_socketpool_socket_get_closed(&active)) common_hal_socketpool_socket_close(&active);
        // After a finished request the loop comes back here, so several waiting clients can be
        // served in one pass. A negative result, such as nobody waiting, ends it.
        int result = socketpool_socket_accept(&listening, nullptr, &active);
        if (result == -TW_EBADF) {
            // The descriptor is no longer valid. Closing the object lets the next
            // supervisor_start_web_workflow open a new listening socket.
            common_hal_socketpool_socket_close(&listening);
            break;
        }
        if (result < 0) break;
        common_hal_socketpool_socket_settimeout(&active, 0);
        _reset_request(&active_request);
        active_request.new_socket = true;
    }
    // Runs even when requests have to wait, so the WebSocket connection is still served during a
    // busy drive or display.
    websocket_background();
    socketpool_socket_poll_resume();
}
