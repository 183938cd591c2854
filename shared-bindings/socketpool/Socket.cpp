// socketpool.Socket: BSD-style methods over the port's socket records; also a stream (read =
// recv_into, write = send, poll).
#include <math.h>
#include <string.h>

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/socketpool/__init__.h"
#include "supervisor/shared/background_callback.h"

// Casts without testing the type, so it is meant for objects already known to be sockets.
#define SOCKET(o) ((socketpool_socket_obj_t *)OV_OBJ_TO_PTR(o))

// A port of 0..65535; a larger one would not fit the five digits that name resolution prints.
static uint32_t port_arg(ov_obj_t port_in) {
    ov_int_t port = ov_obj_get_int(port_in);
    // Both tests run on the signed value, before the cast: -1 would otherwise become 4294967295.
    if (port < 0) ov_raise_ValueError(OV_MSG("port must be >= 0"));
    if (port > 65535) ov_raise_ValueError(OV_MSG("port must be <= 65535"));
    return uint32_t(port);
}

// (host, port): the host text and the checked port.
static const char *address_arg(ov_obj_t address, size_t *hostlen, uint32_t *port) {
    ov_obj_t *items;
    // Raises unless the address is a sequence of exactly two items, so items[0] and items[1] below
    // always exist.
    ov_obj_get_array_fixed_n(address, 2, &items);
    // The host pointer refers to the text inside the Python string and is passed on together with
    // its length. It is valid only while that string is alive, which the caller's address argument
    // ensures during the call.
    const char *host = ov_obj_str_get_data(items[0], hostlen);
    *port = port_arg(items[1]);
    return host;
}

// Gives a closed socket the error EBADF. recv_into uses it directly, send and sendall through
// check_connected.
static void check_open(socketpool_socket_obj_t *self) {
    if (common_hal_socketpool_socket_get_closed(self)) ov_raise_OSError(TW_EBADF);
}

// The four arguments are self and the exception's type, value and traceback. The last three are
// ignored, and returning None lets an exception from the with block continue after the socket is
// closed.
static ov_obj_t socket___exit__(size_t n_args, const ov_obj_t *args) {
    common_hal_socketpool_socket_close(SOCKET(args[0]));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(socket___exit___obj, 4, 4, socket___exit__);

// No test for a closed socket here: the with statement simply gets the same object back.
static ov_obj_t socket_enter(ov_obj_t self) { return self; }
static OV_DEFINE_CONST_FUN_OBJ_1(socket___enter___obj, socket_enter);

static ov_obj_t socket_close(ov_obj_t self) {
    common_hal_socketpool_socket_close(SOCKET(self));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(socket_close_obj, socket_close);

static ov_obj_t socket_accept(ov_obj_t self) {
    // Starts as None so that the tuple holds a valid object even if accept leaves the peer address
    // unset.
    ov_obj_t peer = ov_const_none;
    socketpool_socket_obj_t *sock = common_hal_socketpool_socket_accept(SOCKET(self), &peer);
    ov_obj_t items[2] = {OV_OBJ_FROM_PTR(sock), peer};
    return ov_obj_new_tuple(2, items);
}
static OV_DEFINE_CONST_FUN_OBJ_1(socket_accept_obj, socket_accept);

static ov_obj_t socket_bind(ov_obj_t self, ov_obj_t address) {
    size_t hostlen;
    uint32_t port;
    const char *host = address_arg(address, &hostlen, &port);
    int error = common_hal_socketpool_socket_bind(SOCKET(self), host, hostlen, port);
    // bind returns a positive errno, unlike setsockopt and the socketpool_ functions below, whose
    // errors are negative, so no sign change is needed here.
    if (error != 0) ov_raise_OSError(error);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_bind_obj, socket_bind);

static ov_obj_t socket_connect(ov_obj_t self, ov_obj_t address) {
    size_t hostlen;
    uint32_t port;
    const char *host = address_arg(address, &hostlen, &port);
    // The call's outcome is not tested here, so a failure to connect has to be raised inside it.
    common_hal_socketpool_socket_connect(SOCKET(self), host, hostlen, port);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_connect_obj, socket_connect);

static ov_obj_t socket_listen(ov_obj_t self, ov_obj_t backlog) {
    common_hal_socketpool_socket_listen(SOCKET(self), int(ov_obj_get_int(backlog)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_listen_obj, socket_listen);

// Receives into the caller's buffer and returns the number of bytes. The optional third argument
// limits how many are asked for.
static ov_obj_t socket_recv_into(size_t n_args, const ov_obj_t *args) {
    socketpool_socket_obj_t *self = SOCKET(args[0]);
    // The closed test comes first, so a closed socket raises EBADF even when the buffer is empty
    // or unsuitable.
    check_open(self);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(args[1], &bufinfo, OV_BUFFER_WRITE);
    ov_int_t len = ov_int_t(bufinfo.len);
    if (n_args == 3) {
        ov_int_t given = ov_obj_get_int(args[2]);
        // With a 100-byte buffer, 40 asks for 40 bytes and 101 raises. Zero or a negative number
        // leaves len at 100, so it means the whole buffer and not an empty read.
        if (given > len) ov_raise_ValueError(OV_MSG("buffer too small for requested bytes"));
        if (given > 0) len = given;
    }
    // An empty buffer returns at once and never waits for data. This 0 says nothing about the
    // peer, whereas 0 from a real stream receive usually means the end of the stream.
    if (len == 0) return OV_OBJ_NEW_SMALL_INT(0);
    // The result is unsigned and has no room for an error code, so errors are raised inside the
    // call; the stream read below uses the variant that returns them.
    return ov_obj_new_int_from_uint(
        common_hal_socketpool_socket_recv_into(self, (uint8_t *)bufinfo.buf, uint32_t(len)));
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(socket_recv_into_obj, 2, 3, socket_recv_into);

static ov_obj_t socket_recvfrom_into(ov_obj_t self, ov_obj_t buffer) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(buffer, &bufinfo, OV_BUFFER_WRITE);
    // Filled in with the sender's address by the call, and None if it is left untouched.
    ov_obj_t source = ov_const_none;
    uint32_t n = common_hal_socketpool_socket_recvfrom_into(SOCKET(self), (uint8_t *)bufinfo.buf, uint32_t(bufinfo.len),
                                                            &source);
    ov_obj_t items[2] = {ov_obj_new_int_from_uint(n), source};
    return ov_obj_new_tuple(2, items);
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_recvfrom_into_obj, socket_recvfrom_into);

// The order decides the error: a closed socket gives EBADF, and only an open one without a
// connection gives a broken pipe error.
static void check_connected(socketpool_socket_obj_t *self) {
    check_open(self);
    if (!common_hal_socketpool_socket_get_connected(self)) ov_raise_BrokenPipeError();
}

// Returns how many bytes were taken, which may be fewer than were given; the caller sends the
// rest, or uses sendall.
static ov_obj_t socket_send(ov_obj_t self_in, ov_obj_t data) {
    socketpool_socket_obj_t *self = SOCKET(self_in);
    check_connected(self);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(data, &bufinfo, OV_BUFFER_READ);
    return ov_obj_new_int_from_uint(common_hal_socketpool_socket_send(self, (const uint8_t *)bufinfo.buf, bufinfo.len));
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_send_obj, socket_send);

// Repeats partial sends until the whole buffer is taken. p and left move together, so p always
// points at the first byte not yet accepted. An empty buffer sends nothing but still needs a
// connected socket.
static ov_obj_t socket_sendall(ov_obj_t self_in, ov_obj_t data) {
    socketpool_socket_obj_t *self = SOCKET(self_in);
    check_connected(self);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(data, &bufinfo, OV_BUFFER_READ);
    const uint8_t *p = (const uint8_t *)bufinfo.buf;
    size_t left = bufinfo.len;
    while (left > 0) {
        // This variant returns a negated errno instead of raising, which lets the loop treat a
        // full buffer as no progress and raise the rest. With 1000 bytes, a send that takes 600
        // leaves 400; a following EAGAIN leaves p and left as they are.
        int n = socketpool_socket_send(self, p, uint32_t(left));
        if (n == -TW_EAGAIN) n = 0;  // the send buffer is full: try again after background work
        if (n < 0) ov_raise_OSError(-n);
        p += n;
        left -= size_t(n);
        // Leaves before the background work and the interrupt test, so a send that completes in
        // one go costs nothing extra.
        if (left == 0) break;
        // A long transfer would otherwise hold up the other background tasks until its last byte
        // was accepted.
        background_callback_run_all();
        // A pending Ctrl-C stops here; it surfaces at the interpreter's next check point.
        if (ov_hal_is_interrupted()) return ov_const_none;
        if (n == 0) common_hal_socketpool_writable(self);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_sendall_obj, socket_sendall);

// The destination comes with each call, so there is no connected test here as there is in send.
static ov_obj_t socket_sendto(ov_obj_t self, ov_obj_t data, ov_obj_t address) {
    size_t hostlen;
    uint32_t port;
    const char *host = address_arg(address, &hostlen, &port);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(data, &bufinfo, OV_BUFFER_READ);
    return ov_obj_new_int_from_uint(common_hal_socketpool_socket_sendto(SOCKET(self), host, hostlen, port,
                                                                        (const uint8_t *)bufinfo.buf, bufinfo.len));
}
static OV_DEFINE_CONST_FUN_OBJ_3(socket_sendto_obj, socket_sendto);

// Two settings of the same timeout: True acts like settimeout(None) and False like settimeout(0).
static ov_obj_t socket_setblocking(ov_obj_t self, ov_obj_t flag) {
    common_hal_socketpool_socket_settimeout(SOCKET(self), ov_obj_is_true(flag) ? SOCKETPOOL_TIMEOUT_FOREVER : 0);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_setblocking_obj, socket_setblocking);

static ov_obj_t socket_setsockopt(size_t n_args, const ov_obj_t *args) {
    int level = int(ov_obj_get_int(args[1]));
    int optname = int(ov_obj_get_int(args[2]));
    // Declared outside the branches because optval may point at it, and it must still exist when
    // the option is set below.
    int32_t value;
    const void *optval;
    size_t optlen;
    // The booleans are named separately so that they count as 1 and 0 even where they are not of
    // the int type; other values must offer a readable buffer.
    if (ov_obj_is_int(args[3]) || args[3] == ov_const_true || args[3] == ov_const_false) {
        // Truncation keeps the low 32 bits, so a flag word such as 0xFFFFFFFF is accepted as a bit
        // pattern and does not raise for its size.
        value = int32_t(ov_obj_get_int_truncated(args[3]));
        optval = &value;
        optlen = sizeof value;
    } else {
        ov_buffer_info_t bufinfo;
        ov_get_buffer_raise(args[3], &bufinfo, OV_BUFFER_READ);
        // The option gets the buffer's own bytes and length, which suits options whose value is a
        // structure.
        optval = bufinfo.buf;
        optlen = bufinfo.len;
    }
    int result = common_hal_socketpool_socket_setsockopt(SOCKET(args[0]), level, optname, optval, optlen);
    // Errors come back negated, so the sign is turned for OSError.
    if (result < 0) ov_raise_OSError(-result);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(socket_setsockopt_obj, 4, 4, socket_setsockopt);

static ov_obj_t socket_settimeout(ov_obj_t self, ov_obj_t timeout) {
    // None keeps this value and waits without limit.
    uint32_t ms = SOCKETPOOL_TIMEOUT_FOREVER;
    if (timeout != ov_const_none) {
        // Seconds become whole milliseconds: 0.5 gives 500, and 0.0004 gives 0.4, cut to 0. The
        // negated comparison below also sends NaN to 0. 4294967040 is the largest float below
        // 2^32, so the final cast never gets a value that uint32_t cannot hold.
        float f = ov_obj_get_float(timeout) * 1000.0f;
        // Negative is 0 (non-blocking), as is anything below 1 ms; huge values wait without limit.
        ms = !(f > 0.0f) ? 0 : f >= 4294967040.0f ? SOCKETPOOL_TIMEOUT_FOREVER - 1 : uint32_t(f);
    }
    common_hal_socketpool_socket_settimeout(SOCKET(self), ms);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(socket_settimeout_obj, socket_settimeout);

static void socket_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // type and connected are read-only: a store or delete returns with dest unchanged, which the
    // runtime reports as an attribute error.
    if (dest[0] != OV_OBJ_NULL) return;
    if (attr == OV_QSTR_type) {
        dest[0] = OV_OBJ_NEW_SMALL_INT(common_hal_socketpool_socket_get_type(SOCKET(self_in)));
        return;
    }
    if (attr == OV_QSTR_connected) {
        dest[0] = ov_obj_new_bool(common_hal_socketpool_socket_get_connected(SOCKET(self_in)));
        return;
    }
    // For other names, the sentinel sends the lookup to the locals dict, where the methods are
    // found.
    dest[1] = OV_OBJ_SENTINEL;
}

// ---- stream protocol ----
static ov_uint_t socket_stream_read(ov_obj_t self_in, void *buf, ov_uint_t size, int *errcode) {
    // Stream functions must not raise for socket errors but return OV_STREAM_ERROR with the errno
    // in errcode, hence the variant with negative results. EAGAIN also goes out this way, so the
    // stream layer can decide what it means for a non-blocking socket.
    int n = socketpool_socket_recv_into(SOCKET(self_in), (uint8_t *)buf, uint32_t(size));
    if (n < 0) {
        *errcode = -n;
        return OV_STREAM_ERROR;
    }
    return ov_uint_t(n);
}

static ov_uint_t socket_stream_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    // May take fewer bytes than size; the count goes back to the stream layer, with no loop here
    // as in sendall.
    int n = socketpool_socket_send(SOCKET(self_in), (const uint8_t *)buf, uint32_t(size));
    if (n < 0) {
        *errcode = -n;
        return OV_STREAM_ERROR;
    }
    return ov_uint_t(n);
}

static ov_uint_t socket_stream_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    socketpool_socket_obj_t *self = SOCKET(self_in);
    // Polling is the one request supported, so others, closing through the stream layer included,
    // get EINVAL.
    if (request != OV_STREAM_POLL) {
        *errcode = TW_EINVAL;
        return OV_STREAM_ERROR;
    }
    ov_uint_t ret = 0;
    // Only the directions asked for are tested and reported. If both are requested and the socket
    // is merely writable, the answer is OV_STREAM_POLL_WR alone.
    if ((arg & OV_STREAM_POLL_RD) && common_hal_socketpool_readable(self)) ret |= OV_STREAM_POLL_RD;
    if ((arg & OV_STREAM_POLL_WR) && common_hal_socketpool_writable(self)) ret |= OV_STREAM_POLL_WR;
    return ret;
}

// Matched by position, so read, write and ioctl must stay in the order of ov_stream_p_t.
static const ov_stream_p_t socket_stream_p = {
    0, socket_stream_read, socket_stream_write, socket_stream_ioctl, 0, 0, 0, 0,
};

// __del__ is the close function itself, so a collected socket and an explicit close take the same
// path.
static const ov_rom_map_elem_t socket_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&socket___enter___obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&socket___exit___obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&socket_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_accept), OV_ROM_PTR(&socket_accept_obj)},
    {OV_ROM_QSTR(OV_QSTR_bind), OV_ROM_PTR(&socket_bind_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&socket_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_connect), OV_ROM_PTR(&socket_connect_obj)},
    {OV_ROM_QSTR(OV_QSTR_listen), OV_ROM_PTR(&socket_listen_obj)},
    {OV_ROM_QSTR(OV_QSTR_recvfrom_into), OV_ROM_PTR(&socket_recvfrom_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_recv_into), OV_ROM_PTR(&socket_recv_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&socket_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_sendall), OV_ROM_PTR(&socket_sendall_obj)},
    {OV_ROM_QSTR(OV_QSTR_sendto), OV_ROM_PTR(&socket_sendto_obj)},
    {OV_ROM_QSTR(OV_QSTR_setblocking), OV_ROM_PTR(&socket_setblocking_obj)},
    {OV_ROM_QSTR(OV_QSTR_setsockopt), OV_ROM_PTR(&socket_setsockopt_obj)},
    {OV_ROM_QSTR(OV_QSTR_settimeout), OV_ROM_PTR(&socket_settimeout_obj)},
};
static OV_DEFINE_CONST_DICT(socket_locals_dict, socket_locals_dict_table);

// There is no make_new slot, so a program cannot build a socket by calling the type; accept, for
// one, returns ready objects.
OV_DEFINE_CONST_OBJ_TYPE(socketpool_socket_type, OV_QSTR_Socket, OV_TF_NONE, attr, socket_attr, protocol,
                         &socket_stream_p, locals_dict, &socket_locals_dict);
