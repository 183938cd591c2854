// ssl.SSLSocket: made by SSLContext.wrap_socket; the socket methods over TLS, and a stream.
#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/ssl/__init__.h"

// Gives scripts the socket methods of a TLS connection and gives C code the same connection as a
// stream. The methods take the native object out of self and call the common_hal_ssl_sslsocket
// functions, letting their exceptions pass to the script. Stream callers expect an error code
// instead, so the stream read and write catch exceptions and convert them into an errno. Receiving
// and sending check for a closed socket first in both routes, while the other methods leave that
// to the layer below.
#define SSLSOCK(o) ((ssl_sslsocket_obj_t *)OV_OBJ_TO_PTR(o))

// Raises instead of returning a flag, so a caller that must not let exceptions out has to push its
// exception frame before calling this.
static void check_open(ssl_sslsocket_obj_t *self) {
    if (common_hal_ssl_sslsocket_get_closed(self)) ov_raise_OSError(TW_EBADF);
}

// Returning self makes the name bound by a with statement the same socket, not a copy.
static ov_obj_t sslsocket_enter(ov_obj_t self) { return self; }
static OV_DEFINE_CONST_FUN_OBJ_1(sslsocket___enter___obj, sslsocket_enter);

// Receives the socket plus the exception type, value and traceback, hence exactly 4 arguments. The
// None result is false to Python, so an exception raised in the with body carries on after the
// close.
static ov_obj_t sslsocket___exit__(size_t n_args, const ov_obj_t *args) {
    common_hal_ssl_sslsocket_close(SSLSOCK(args[0]));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sslsocket___exit___obj, 4, 4, sslsocket___exit__);

static ov_obj_t sslsocket_close(ov_obj_t self) {
    common_hal_ssl_sslsocket_close(SSLSOCK(self));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(sslsocket_close_obj, sslsocket_close);

static ov_obj_t sslsocket_accept(ov_obj_t self) { return common_hal_ssl_sslsocket_accept(SSLSOCK(self)); }
static OV_DEFINE_CONST_FUN_OBJ_1(sslsocket_accept_obj, sslsocket_accept);

static ov_obj_t sslsocket_bind(ov_obj_t self, ov_obj_t address) {
    ov_obj_t *items;
    // Called for its check alone: an address that is not a sequence of exactly two items raises
    // here. The whole address object is then passed on, not the items.
    ov_obj_get_array_fixed_n(address, 2, &items);
    common_hal_ssl_sslsocket_bind(SSLSOCK(self), address);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(sslsocket_bind_obj, sslsocket_bind);

static ov_obj_t sslsocket_connect(ov_obj_t self, ov_obj_t address) {
    common_hal_ssl_sslsocket_connect(SSLSOCK(self), address);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(sslsocket_connect_obj, sslsocket_connect);

static ov_obj_t sslsocket_listen(ov_obj_t self, ov_obj_t backlog) {
    common_hal_ssl_sslsocket_listen(SSLSOCK(self), int(ov_obj_get_int(backlog)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(sslsocket_listen_obj, sslsocket_listen);

static ov_obj_t sslsocket_recv_into(size_t n_args, const ov_obj_t *args) {
    ssl_sslsocket_obj_t *self = SSLSOCK(args[0]);
    // The closed check comes first, so a closed socket raises EBADF even when the buffer is empty.
    check_open(self);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(args[1], &bufinfo, OV_BUFFER_WRITE);
    ov_int_t len = ov_int_t(bufinfo.len);
    if (n_args == 3) {
        // The optional size may shrink the read but not exceed the buffer, and zero or a negative
        // number means the whole buffer. With a buffer of 100 bytes, 40 reads up to 40, 0 reads up
        // to 100 and 101 raises ValueError.
        ov_int_t given = ov_obj_get_int(args[2]);
        if (given > len) ov_raise_ValueError(OV_MSG("buffer too small for requested bytes"));
        if (given > 0) len = given;
    }
    // With no room for data, the answer is 0 without entering the TLS layer.
    if (len == 0) return OV_OBJ_NEW_SMALL_INT(0);
    return ov_obj_new_int_from_uint(common_hal_ssl_sslsocket_recv_into(self, (uint8_t *)bufinfo.buf, ov_uint_t(len)));
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sslsocket_recv_into_obj, 2, 3, sslsocket_recv_into);

static ov_obj_t sslsocket_send(ov_obj_t self_in, ov_obj_t data) {
    ssl_sslsocket_obj_t *self = SSLSOCK(self_in);
    check_open(self);
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(data, &bufinfo, OV_BUFFER_READ);
    // There is no loop here to send a remainder: if the count returned is lower than the length of
    // the data, the rest is left to the caller.
    return ov_obj_new_int_from_uint(common_hal_ssl_sslsocket_send(self, (const uint8_t *)bufinfo.buf, bufinfo.len));
}
static OV_DEFINE_CONST_FUN_OBJ_2(sslsocket_send_obj, sslsocket_send);

static ov_obj_t sslsocket_setblocking(ov_obj_t self, ov_obj_t flag) {
    // Blocking is expressed as a timeout: True is the same as settimeout(None) and False the same
    // as settimeout(0).
    common_hal_ssl_sslsocket_settimeout(SSLSOCK(self), ov_obj_is_true(flag) ? ov_const_none : OV_OBJ_NEW_SMALL_INT(0));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(sslsocket_setblocking_obj, sslsocket_setblocking);

static ov_obj_t sslsocket_setsockopt(size_t n_args, const ov_obj_t *args) {
    // Level, option and value stay Python objects, since the wrapped socket below is itself
    // reached as an object.
    common_hal_ssl_sslsocket_setsockopt(SSLSOCK(args[0]), args[1], args[2], args[3]);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sslsocket_setsockopt_obj, 4, 4, sslsocket_setsockopt);

static ov_obj_t sslsocket_settimeout(ov_obj_t self, ov_obj_t timeout) {
    common_hal_ssl_sslsocket_settimeout(SSLSOCK(self), timeout);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(sslsocket_settimeout_obj, sslsocket_settimeout);

// ---- stream protocol: the operations inside an exception frame, an exception's errno out ----
static int caught_errno(nlr_buf_t *nlr) {
    ov_obj_t dest[2];
    // The lookup that does not raise leaves dest[0] null when the exception has no errno
    // attribute. Such exceptions, and those whose errno is not a small int, are reported as EIO,
    // while the OSError from check_open keeps its EBADF.
    ov_load_method_maybe(OV_OBJ_FROM_PTR(nlr->ret_val), OV_QSTR_errno, dest);
    if (dest[0] != OV_OBJ_NULL && ov_obj_is_small_int(dest[0])) return int(OV_OBJ_SMALL_INT_VALUE(dest[0]));
    return TW_EIO;
}

static ov_uint_t sslsocket_stream_read(ov_obj_t self_in, void *buf, ov_uint_t size, int *errcode) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the frame is set up, and control comes back here with a nonzero
    // value if something inside raises. check_open is inside the frame for that reason.
    if (nlr_push(&nlr) == 0) {
        check_open(SSLSOCK(self_in));
        ov_uint_t n = common_hal_ssl_sslsocket_recv_into(SSLSOCK(self_in), (uint8_t *)buf, size);
        // The frame lives on this function's stack, so it must be taken off the handler chain
        // before returning. On the exception path the raise has already removed it.
        nlr_pop();
        return n;
    }
    *errcode = caught_errno(&nlr);
    return OV_STREAM_ERROR;
}

static ov_uint_t sslsocket_stream_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        check_open(SSLSOCK(self_in));
        ov_uint_t n = common_hal_ssl_sslsocket_send(SSLSOCK(self_in), (const uint8_t *)buf, size);
        // As in the read function, the pop has to come before the return.
        nlr_pop();
        return n;
    }
    *errcode = caught_errno(&nlr);
    return OV_STREAM_ERROR;
}

static ov_uint_t sslsocket_stream_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    // Polling is the sole request supported; others, such as flush or close, get EINVAL.
    if (request != OV_STREAM_POLL) {
        *errcode = TW_EINVAL;
        return OV_STREAM_ERROR;
    }
    return common_hal_ssl_sslsocket_poll(SSLSOCK(self_in), arg);
}

// The fields are filled by position, so the read, write and ioctl functions must keep this order
// after the leading zero.
static const ov_stream_p_t sslsocket_stream_p = {
    0, sslsocket_stream_read, sslsocket_stream_write, sslsocket_stream_ioctl, 0, 0, 0, 0,
};

// The finaliser __del__ shares the function object of close, so close can run a second time on a
// socket that the script has already closed and must tolerate that.
static const ov_rom_map_elem_t sslsocket_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&sslsocket___enter___obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&sslsocket___exit___obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&sslsocket_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_accept), OV_ROM_PTR(&sslsocket_accept_obj)},
    {OV_ROM_QSTR(OV_QSTR_bind), OV_ROM_PTR(&sslsocket_bind_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&sslsocket_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_connect), OV_ROM_PTR(&sslsocket_connect_obj)},
    {OV_ROM_QSTR(OV_QSTR_listen), OV_ROM_PTR(&sslsocket_listen_obj)},
    {OV_ROM_QSTR(OV_QSTR_recv_into), OV_ROM_PTR(&sslsocket_recv_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&sslsocket_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_setblocking), OV_ROM_PTR(&sslsocket_setblocking_obj)},
    {OV_ROM_QSTR(OV_QSTR_setsockopt), OV_ROM_PTR(&sslsocket_setsockopt_obj)},
    {OV_ROM_QSTR(OV_QSTR_settimeout), OV_ROM_PTR(&sslsocket_settimeout_obj)},
};
static OV_DEFINE_CONST_DICT(sslsocket_locals_dict, sslsocket_locals_dict_table);

// There is no make_new entry, so a script cannot create an SSLSocket by calling the type.
OV_DEFINE_CONST_OBJ_TYPE(ssl_sslsocket_type, OV_QSTR_SSLSocket, OV_TF_NONE, protocol, &sslsocket_stream_p, locals_dict,
                         &sslsocket_locals_dict);
