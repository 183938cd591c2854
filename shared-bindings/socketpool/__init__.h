// The socketpool module's port interface: the raising forms that Python uses and the non-raising
// forms that the web workflow and TLS use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common-hal/socketpool/__init__.h"
#include "py/obj.h"

// Declares the types and functions through which the Python bindings and other C++ code reach the
// sockets of the port. Creating, accepting, receiving and sending each come in two forms: the
// plain socketpool_ one reports through a bool or a signed int, while the common_hal_ one returns
// the new socket or an unsigned byte count and so has no room for an error in its result. Code
// that runs outside an exception frame needs the first form.
extern const ov_obj_type_t socketpool_socketpool_type;
extern const ov_obj_type_t socketpool_socket_type;
extern const ov_obj_type_t ov_type_gaierror;

// Module numbering of families (Python) and of the platform.
#define SOCKETPOOL_AF_INET 2
// Scripts see these two numbers as SocketPool.AF_INET and SocketPool.AF_INET6, so changing one
// changes the Python interface as well.
#define SOCKETPOOL_AF_INET6 10

// Pool.
bool socketpool_socket(socketpool_socketpool_obj_t *self, int family, int type, int proto,
                       socketpool_socket_obj_t *sock);
socketpool_socket_obj_t *common_hal_socketpool_socket(socketpool_socketpool_obj_t *self, int family, int type,
                                                      int proto);
// The Python binding passes only ports from 0 to 65535; the int type itself does not enforce that
// range.
ov_obj_t common_hal_socketpool_getaddrinfo_raise(socketpool_socketpool_obj_t *self, const char *host, int port,
                                                 int family, int type, int proto, int flags);
// Control does not come back from this call, so a caller needs no return statement after it.
[[noreturn]] void common_hal_socketpool_socketpool_raise_gaierror_noname(void);

// Socket.
int socketpool_socket_accept(socketpool_socket_obj_t *self, ov_obj_t *peer_out, socketpool_socket_obj_t *accepted);
// Hands the accepted socket back as its result, whereas socketpool_socket_accept fills an object
// that the caller supplies.
socketpool_socket_obj_t *common_hal_socketpool_socket_accept(socketpool_socket_obj_t *self, ov_obj_t *peer_out);
int common_hal_socketpool_socket_bind(socketpool_socket_obj_t *self, const char *host, size_t hostlen, uint32_t port);
void common_hal_socketpool_socket_close(socketpool_socket_obj_t *self);
void common_hal_socketpool_socket_connect(socketpool_socket_obj_t *self, const char *host, size_t hostlen,
                                          uint32_t port);
bool common_hal_socketpool_socket_get_closed(socketpool_socket_obj_t *self);
bool common_hal_socketpool_socket_get_connected(socketpool_socket_obj_t *self);
int common_hal_socketpool_socket_get_type(socketpool_socket_obj_t *self);
bool common_hal_socketpool_socket_listen(socketpool_socket_obj_t *self, int backlog);
int socketpool_socket_recv_into(socketpool_socket_obj_t *self, uint8_t *buf, uint32_t len);
uint32_t common_hal_socketpool_socket_recv_into(socketpool_socket_obj_t *self, uint8_t *buf, uint32_t len);
uint32_t common_hal_socketpool_socket_recvfrom_into(socketpool_socket_obj_t *self, uint8_t *buf, uint32_t len,
                                                    ov_obj_t *source_out);
int socketpool_socket_send(socketpool_socket_obj_t *self, const uint8_t *buf, uint32_t len);
uint32_t common_hal_socketpool_socket_send(socketpool_socket_obj_t *self, const uint8_t *buf, uint32_t len);
uint32_t common_hal_socketpool_socket_sendto(socketpool_socket_obj_t *self, const char *host, size_t hostlen,
                                             uint32_t port, const uint8_t *buf, uint32_t len);
// The unit is milliseconds, so a Python timeout of 2.5 seconds has to arrive as 2500.
void common_hal_socketpool_socket_settimeout(socketpool_socket_obj_t *self, uint32_t timeout_ms);
int common_hal_socketpool_socket_setsockopt(socketpool_socket_obj_t *self, int level, int optname, const void *value,
                                            size_t optlen);
bool common_hal_socketpool_readable(socketpool_socket_obj_t *self);
bool common_hal_socketpool_writable(socketpool_socket_obj_t *self);

void socketpool_socket_reset(socketpool_socket_obj_t *self);
// The source comes first and the destination second, the reverse of memcpy.
void socketpool_socket_move(socketpool_socket_obj_t *from, socketpool_socket_obj_t *to);
void socketpool_socket_poll_resume(void);
void socketpool_user_reset(void);
