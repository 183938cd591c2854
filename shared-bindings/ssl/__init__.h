// The ssl module's shared interface: contexts, TLS sockets over wrapped socket-like objects.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/ssl/SSLContext.h"
#include "shared-module/ssl/SSLSocket.h"

// Sets the boundary between the Python ssl classes and the TLS code below them. A context has to
// be constructed right after allocation, may then be given trust data or a certificate, and is
// finally passed to wrap_socket to produce a TLS socket. Addresses, socket options and timeouts
// cross this boundary as Python objects, while payload data goes as pointer and length.
extern const ov_obj_type_t ssl_sslcontext_type;
extern const ov_obj_type_t ssl_sslsocket_type;

// Context.
void common_hal_ssl_sslcontext_construct(ssl_sslcontext_obj_t *self);
void common_hal_ssl_sslcontext_load_verify_locations(ssl_sslcontext_obj_t *self, ov_obj_t cadata);
void common_hal_ssl_sslcontext_set_default_verify_paths(ssl_sslcontext_obj_t *self);
bool common_hal_ssl_sslcontext_get_check_hostname(ssl_sslcontext_obj_t *self);
void common_hal_ssl_sslcontext_set_check_hostname(ssl_sslcontext_obj_t *self, bool value);
// The Python binding passes buffers whose length leaves out the NUL that follows the data.
void common_hal_ssl_sslcontext_load_cert_chain(ssl_sslcontext_obj_t *self, ov_buffer_info_t *cert_buf,
                                               ov_buffer_info_t *key_buf);
// server_hostname is null when the script gave none, and the Python binding refuses a hostname
// together with server_side.
ssl_sslsocket_obj_t *common_hal_ssl_sslcontext_wrap_socket(ssl_sslcontext_obj_t *self, ov_obj_t sock, bool server_side,
                                                           const char *server_hostname);

// Socket.
ov_obj_t common_hal_ssl_sslsocket_accept(ssl_sslsocket_obj_t *self);
void common_hal_ssl_sslsocket_bind(ssl_sslsocket_obj_t *self, ov_obj_t addr);
void common_hal_ssl_sslsocket_close(ssl_sslsocket_obj_t *self);
void common_hal_ssl_sslsocket_connect(ssl_sslsocket_obj_t *self, ov_obj_t addr);
bool common_hal_ssl_sslsocket_get_closed(ssl_sslsocket_obj_t *self);
void common_hal_ssl_sslsocket_listen(ssl_sslsocket_obj_t *self, int backlog);
ov_uint_t common_hal_ssl_sslsocket_recv_into(ssl_sslsocket_obj_t *self, uint8_t *buf, ov_uint_t len);
ov_uint_t common_hal_ssl_sslsocket_send(ssl_sslsocket_obj_t *self, const uint8_t *buf, ov_uint_t len);
void common_hal_ssl_sslsocket_setsockopt(ssl_sslsocket_obj_t *self, ov_obj_t level, ov_obj_t optname, ov_obj_t optval);
// The setblocking method relies on None meaning blocking and 0 meaning non-blocking.
void common_hal_ssl_sslsocket_settimeout(ssl_sslsocket_obj_t *self, ov_obj_t timeout);
// Stream protocol poll: OV_STREAM_POLL_RD / _WR bits of arg that are ready.
ov_uint_t common_hal_ssl_sslsocket_poll(ssl_sslsocket_obj_t *self, ov_uint_t arg);
