// TLS sockets: Mbed TLS over the wrapped object's Python methods.
//
// Mbed TLS calls the transport callbacks below from inside its own code, so a Python exception
// must never unwind through it: every call into Python from a callback runs inside its own
// exception frame and turns the exception into a negative errno.
#include <string.h>

#include "mbedtls/error.h"
#include "py/errno_numbers.h"
#include "py/objarray.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/ssl/__init__.h"
#include "supervisor/shared/tick.h"

// Mixed into the random generator's seed.
static const char ssl_personalisation[4] = "Twk";

// Splits one int into two ranges: -11 from a callback becomes OSError(11), while a library code
// such as -0x7200 is raised unchanged as a negative number. The callbacks turn EAGAIN into a WANT
// code for Mbed TLS, and here it becomes EAGAIN again for the program.
[[noreturn]] static void mbedtls_raise_error(int err) {
    if (err >= -255 && err <= -1) ov_raise_OSError(-err);  // a socket errno passed through the callbacks
    if (err == MBEDTLS_ERR_SSL_WANT_READ || err == MBEDTLS_ERR_SSL_WANT_WRITE) ov_raise_OSError(TW_EAGAIN);
    ov_raise_OSError(err);
}

// The errors of wrapping and handshake: memory and unusable key or certificate have their own types.
[[noreturn]] static void raise_setup_error(int err) {
    // These are exact comparisons, so a code outside the three goes on to the general mapping
    // below.
    if (err == MBEDTLS_ERR_SSL_ALLOC_FAILED) ov_raise_obj(ov_obj_new_exception(&ov_type_MemoryError));
    if (err == MBEDTLS_ERR_PK_BAD_INPUT_DATA) ov_raise_ValueError(OV_MSG("invalid key"));
    if (err == MBEDTLS_ERR_X509_BAD_INPUT_DATA) ov_raise_ValueError(OV_MSG("invalid cert"));
    mbedtls_raise_error(err);
}

// Needs all seven contexts initialised, which setup_tls does before its first step that can fail.
// The closed flag guards against a second run: callers set it first, or have not cleared it yet.
static void free_tls(ssl_sslsocket_obj_t *self) {
    mbedtls_pk_free(&self->pkey);
    mbedtls_x509_crt_free(&self->cert);
    mbedtls_x509_crt_free(&self->cacert);
    mbedtls_ssl_free(&self->ssl);
    mbedtls_ssl_config_free(&self->conf);
    mbedtls_ctr_drbg_free(&self->ctr_drbg);
    mbedtls_entropy_free(&self->entropy);
}

// The errno attribute of an exception, or fallback when it has none.
static int exception_errno(ov_obj_t exc, int fallback) {
    ov_obj_t dest[2];
    ov_load_method_maybe(exc, OV_QSTR_errno, dest);
    // An errno that is missing or no small int gives the fallback, so the caller gets a usable
    // number in either case.
    if (dest[0] != OV_OBJ_NULL && ov_obj_is_small_int(dest[0])) return int(OV_OBJ_SMALL_INT_VALUE(dest[0]));
    return fallback;
}

// Calls a cached method; its int result (None counts 0) or minus the raised exception's errno.
static int call_method_errno(size_t n_args, const ov_obj_t *args) {
    nlr_buf_t nlr;
    // The int conversion sits inside the frame as well, so a method returning something that is no
    // number also ends as a negative errno. The frame must be popped before the normal return;
    // after an exception it is already gone.
    if (nlr_push(&nlr) == 0) {
        ov_obj_t result = ov_call_method_n_kw(n_args, 0, args);
        int n = result == ov_const_none ? 0 : int(ov_obj_get_int(result));
        nlr_pop();
        return n;
    }
    // An exception with errno 11 gives -11, one without errno gives -TW_EINVAL. This relies on
    // errnos being positive, since Mbed TLS takes a result above 0 as a byte count.
    return -exception_errno(OV_OBJ_FROM_PTR(nlr.ret_val), TW_EINVAL);
}

// Transport callback for outgoing records. The cached array holds the method and its object in
// slots 0 and 1, so the view goes in slot 2 and the call counts one argument. The view points
// straight at the Mbed TLS buffer without a copy.
static int ssl_send(void *ctx, const unsigned char *buf, size_t len) {
    ssl_sslsocket_obj_t *self = (ssl_sslsocket_obj_t *)ctx;
    ov_obj_array_t view = {{&ov_type_memoryview}, 'B', 0, len, (void *)buf};
    self->send_args[2] = OV_OBJ_FROM_PTR(&view);
    int ret = call_method_errno(1, self->send_args);
    self->send_args[2] = OV_OBJ_NULL;  // the view lives in this frame only
    // WANT_WRITE makes Mbed TLS stop and keep its state for a retry; other negative values come
    // out of the library call and reach mbedtls_raise_error.
    return ret == -TW_EAGAIN ? MBEDTLS_ERR_SSL_WANT_WRITE : ret;
}

static int ssl_recv(void *ctx, unsigned char *buf, size_t len) {
    ssl_sslsocket_obj_t *self = (ssl_sslsocket_obj_t *)ctx;
    // The flag makes the view writable, which recv_into needs to fill the Mbed TLS buffer in
    // place.
    ov_obj_array_t view = {{&ov_type_memoryview}, 'B' | OV_OBJ_ARRAY_TYPECODE_FLAG_RW, 0, len, buf};
    self->recv_into_args[2] = OV_OBJ_FROM_PTR(&view);
    int ret = call_method_errno(1, self->recv_into_args);
    self->recv_into_args[2] = OV_OBJ_NULL;
    // A result of 0 passes through and tells Mbed TLS that the transport has ended.
    return ret == -TW_EAGAIN ? MBEDTLS_ERR_SSL_WANT_READ : ret;
}

// Sets up the Mbed TLS state of a fresh socket; 0 or the Mbed TLS error.
static int setup_tls(ssl_sslsocket_obj_t *o, ssl_sslcontext_obj_t *ctx, bool server_side, const char *hostname) {
    // All contexts are initialised before anything can fail, so that the caller may run free_tls
    // after whichever error return.
    mbedtls_ssl_init(&o->ssl);
    mbedtls_ssl_config_init(&o->conf);
    mbedtls_x509_crt_init(&o->cacert);
    mbedtls_x509_crt_init(&o->cert);
    mbedtls_pk_init(&o->pkey);
    mbedtls_ctr_drbg_init(&o->ctr_drbg);
    mbedtls_entropy_init(&o->entropy);
    int ret = mbedtls_ctr_drbg_seed(&o->ctr_drbg, mbedtls_entropy_func, &o->entropy,
                                    (const unsigned char *)ssl_personalisation, sizeof ssl_personalisation);
    if (ret != 0) return ret;
    ret = mbedtls_ssl_config_defaults(&o->conf, server_side ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                      MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) return ret;
    // Three cases of trust: a client with the bundle must see a certificate that the bundle
    // confirms; with CA text either side requires a peer certificate signed by it, so a server
    // then demands one from its clients; otherwise no peer certificate is checked.
    if (ctx->crt_bundle_attach != nullptr && !server_side) {
        mbedtls_ssl_conf_authmode(&o->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        ctx->crt_bundle_attach(&o->conf);
    } else if (ctx->crt_bundle_attach == nullptr && ctx->cacert_bytes > 0) {
        ret = mbedtls_x509_crt_parse(&o->cacert, ctx->cacert_buf, ctx->cacert_bytes);
        // A positive result counts the certificates that failed, so 1 bad one among 3 rejects the
        // whole text.
        if (ret > 0) ret = MBEDTLS_ERR_X509_BAD_INPUT_DATA;  // some certificates of the text failed to parse
        if (ret != 0) return ret;
        mbedtls_ssl_conf_authmode(&o->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_ca_chain(&o->conf, &o->cacert, nullptr);
    } else {
        // No CA text, or a server trusting the bundle: the bundle says nothing about clients, so a
        // server does not ask them for certificates.
        mbedtls_ssl_conf_authmode(&o->conf, MBEDTLS_SSL_VERIFY_NONE);
    }
    mbedtls_ssl_conf_rng(&o->conf, mbedtls_ctr_drbg_random, &o->ctr_drbg);
    ret = mbedtls_ssl_setup(&o->ssl, &o->conf);
    if (ret != 0) return ret;
    // The name is sent to the server and compared with its certificate. Accepted connections pass
    // null, as a server has no such name to check.
    if (hostname != nullptr) {
        ret = mbedtls_ssl_set_hostname(&o->ssl, hostname);
        if (ret != 0) return ret;
    }
    // Mbed TLS keeps the pointer o and hands it to both callbacks, which find the cached methods
    // through it. The null is the receive callback with a timeout: waiting is left to the wrapped
    // object.
    mbedtls_ssl_set_bio(&o->ssl, o, ssl_send, ssl_recv, nullptr);
    if (ctx->cert_buf.buf != nullptr) {
        // Mbed TLS wants the ending NUL of PEM text counted in the length, so such buffers must
        // have a 0 byte right after their len bytes. The key is parsed before the certificate, so
        // when both are bad the key is the one reported.
        ret = mbedtls_pk_parse_key(&o->pkey, (const unsigned char *)ctx->key_buf.buf, ctx->key_buf.len + 1, nullptr, 0);
        if (ret != 0) return ret;
        ret = mbedtls_x509_crt_parse(&o->cert, (const unsigned char *)ctx->cert_buf.buf, ctx->cert_buf.len + 1);
        if (ret > 0) ret = MBEDTLS_ERR_X509_BAD_INPUT_DATA;
        if (ret != 0) return ret;
        // The ssl context refers to conf rather than copying it, so a certificate added after
        // mbedtls_ssl_setup still takes part in the handshake.
        ret = mbedtls_ssl_conf_own_cert(&o->conf, &o->cert, &o->pkey);
    }
    return ret;
}

ssl_sslsocket_obj_t *common_hal_ssl_sslcontext_wrap_socket(ssl_sslcontext_obj_t *self, ov_obj_t sock, bool server_side,
                                                           const char *server_hostname) {
    // Checked before anything is allocated, so a refused object is left as it was.
    if (ov_obj_get_int(ov_load_attr(sock, OV_QSTR_type)) != 1) {
        ov_raise_RuntimeError(OV_MSG("Invalid socket for TLS"));
    }
    ssl_sslsocket_obj_t *o = ov_obj_malloc_with_finaliser(ssl_sslsocket_obj_t, &ssl_sslsocket_type);
    // The base is skipped because the allocation has already set the type there.
    memset((uint8_t *)o + sizeof o->base, 0, sizeof *o - sizeof o->base);
    // Until it is complete, the finaliser has nothing to free and nothing of ours to close.
    o->closed = true;
    o->wrapped_closed = true;
    o->poll_mask = 0;
    o->sock_obj = sock;
    o->ssl_context = self;
    // Each load fills slots 0 and 1 of its array and leaves the rest for arguments. The object
    // must have all nine methods, even those the program will not call; a missing one raises here,
    // while the closed flags still keep the finaliser idle.
    ov_load_method(sock, OV_QSTR_accept, o->accept_args);
    ov_load_method(sock, OV_QSTR_bind, o->bind_args);
    ov_load_method(sock, OV_QSTR_close, o->close_args);
    ov_load_method(sock, OV_QSTR_connect, o->connect_args);
    ov_load_method(sock, OV_QSTR_listen, o->listen_args);
    ov_load_method(sock, OV_QSTR_recv_into, o->recv_into_args);
    ov_load_method(sock, OV_QSTR_send, o->send_args);
    ov_load_method(sock, OV_QSTR_settimeout, o->settimeout_args);
    ov_load_method(sock, OV_QSTR_setsockopt, o->setsockopt_args);
    int ret = setup_tls(o, self, server_side, server_hostname);
    if (ret != 0) {
        free_tls(o);
        raise_setup_error(ret);  // the wrapped socket stays the caller's, open
    }
    // From here the TLS socket owns the wrapped object, and its close closes both.
    o->closed = false;
    o->wrapped_closed = false;
    return o;
}

// Repeats the handshake until it succeeds or fails for good, so it waits even when the wrapped
// object does not block. A failure frees the TLS state but leaves wrapped_closed false: a later
// close still closes the wrapped object.
static void do_handshake(ssl_sslsocket_obj_t *self) {
    int ret;
    while ((ret = mbedtls_ssl_handshake(&self->ssl)) != 0) {
        if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) {
            self->closed = true;
            free_tls(self);
            raise_setup_error(ret);
        }
        // The loop has no time limit of its own, so pending events get their turn between tries.
        ov_handle_pending(true);
        ov_hal_delay_ms(1);
    }
}

// Lets Python exceptions through to the caller, so it must not be used inside the transport
// callbacks; those need call_method_errno.
static ov_obj_t call_method(size_t n_args, const ov_obj_t *args) { return ov_call_method_n_kw(n_args, 0, args); }

// The wrapped accept gives a connection and a peer address. The connection gets its own TLS state
// in the server role from the listening socket's context, and the handshake is finished before the
// pair is returned.
ov_obj_t common_hal_ssl_sslsocket_accept(ssl_sslsocket_obj_t *self) {
    ov_obj_t *items;
    ov_obj_get_array_fixed_n(call_method(0, self->accept_args), 2, &items);
    ov_obj_t peer = items[1];
    ssl_sslsocket_obj_t *conn = common_hal_ssl_sslcontext_wrap_socket(self->ssl_context, items[0], true, nullptr);
    do_handshake(conn);
    ov_obj_t pair[2] = {OV_OBJ_FROM_PTR(conn), peer};
    return ov_obj_new_tuple(2, pair);
}

void common_hal_ssl_sslsocket_bind(ssl_sslsocket_obj_t *self, ov_obj_t addr) {
    // Slot 2 is the first argument; slots 0 and 1 keep the bound method for the next call.
    self->bind_args[2] = addr;
    call_method(1, self->bind_args);
}

// Both flags are set before the work they guard, so a repeated or nested call does nothing twice.
// After a failed handshake only the wrapped object is left to close.
void common_hal_ssl_sslsocket_close(ssl_sslsocket_obj_t *self) {
    if (!self->wrapped_closed) {
        self->wrapped_closed = true;
        nlr_buf_t nlr;
        // An exception from the wrapped close is dropped, so that the TLS state below is still
        // freed.
        if (nlr_push(&nlr) == 0) {
            call_method(0, self->close_args);
            nlr_pop();
        }
    }
    if (!self->closed) {
        self->closed = true;
        free_tls(self);
    }
}

// The transport must be connected first, since the handshake sends and receives through it at
// once.
void common_hal_ssl_sslsocket_connect(ssl_sslsocket_obj_t *self, ov_obj_t addr) {
    self->connect_args[2] = addr;
    call_method(1, self->connect_args);
    do_handshake(self);
}

bool common_hal_ssl_sslsocket_get_closed(ssl_sslsocket_obj_t *self) { return self->closed; }

void common_hal_ssl_sslsocket_listen(ssl_sslsocket_obj_t *self, int backlog) {
    self->listen_args[2] = OV_OBJ_NEW_SMALL_INT(backlog);
    call_method(1, self->listen_args);
}

ov_uint_t common_hal_ssl_sslsocket_recv_into(ssl_sslsocket_obj_t *self, uint8_t *buf, ov_uint_t len) {
    // A mask left by an earlier call would make poll wait for the wrong event.
    self->poll_mask = 0;
    int ret = mbedtls_ssl_read(&self->ssl, buf, len);
    // The peer's orderly end of the TLS stream reads as 0 bytes, like the end of a plain socket.
    if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
    if (ret >= 0) return ov_uint_t(ret);
    // Reading may first need to send, for example a handshake message. The mask makes poll ask for
    // writability instead; after WANT_READ it stays 0, which means the usual event.
    if (ret == MBEDTLS_ERR_SSL_WANT_WRITE) self->poll_mask = OV_STREAM_POLL_WR;
    mbedtls_raise_error(ret);
}

// May accept fewer bytes than len, so the caller must go on from the returned count. After EAGAIN
// Mbed TLS expects the same data again, as part of a record may already be on its way.
ov_uint_t common_hal_ssl_sslsocket_send(ssl_sslsocket_obj_t *self, const uint8_t *buf, ov_uint_t len) {
    self->poll_mask = 0;
    int ret = mbedtls_ssl_write(&self->ssl, buf, len);
    if (ret >= 0) return ov_uint_t(ret);
    if (ret == MBEDTLS_ERR_SSL_WANT_READ) self->poll_mask = OV_STREAM_POLL_RD;
    mbedtls_raise_error(ret);
}

void common_hal_ssl_sslsocket_setsockopt(ssl_sslsocket_obj_t *self, ov_obj_t level, ov_obj_t optname, ov_obj_t optval) {
    self->setsockopt_args[2] = level;
    self->setsockopt_args[3] = optname;
    self->setsockopt_args[4] = optval;
    call_method(3, self->setsockopt_args);
}

void common_hal_ssl_sslsocket_settimeout(ssl_sslsocket_obj_t *self, ov_obj_t timeout) {
    self->settimeout_args[2] = timeout;
    call_method(1, self->settimeout_args);
}

// The wrapped object's own poll answer for mask; nothing ready when it is no stream.
static bool wrapped_ready(ssl_sslsocket_obj_t *self, ov_uint_t mask) {
    const ov_stream_p_t *stream = ov_get_stream(self->sock_obj);
    if (stream == nullptr || stream->ioctl == nullptr) return false;
    int errcode;
    ov_uint_t ret = stream->ioctl(self->sock_obj, OV_STREAM_POLL, mask, &errcode);
    // Whatever bit the wrapped object returns counts as ready; a failed query counts as not ready.
    return ret != OV_STREAM_ERROR && ret != 0;
}

// Answers in terms of the TLS stream while asking the wrapped object for what TLS waits for. If
// the last read needed to write, a question about reading asks whether the wrapped object is
// writable, and a yes is reported as readable.
ov_uint_t common_hal_ssl_sslsocket_poll(ssl_sslsocket_obj_t *self, ov_uint_t arg) {
    ov_uint_t ret = 0;
    ov_uint_t mask = self->poll_mask;
    if (arg & OV_STREAM_POLL_RD) {
        // Mbed TLS may already hold received data that the wrapped object no longer knows of, so
        // polling that object alone could wait forever. The closed test comes first because the
        // ssl context is freed by then.
        bool pending = !self->closed && mbedtls_ssl_check_pending(&self->ssl);
        if (pending || wrapped_ready(self, mask ? mask : OV_STREAM_POLL_RD)) ret |= OV_STREAM_POLL_RD;
    }
    if ((arg & OV_STREAM_POLL_WR) && wrapped_ready(self, mask ? mask : OV_STREAM_POLL_WR)) ret |= OV_STREAM_POLL_WR;
    return ret;
}
