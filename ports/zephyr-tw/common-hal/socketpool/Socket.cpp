// Sockets over the RTOS socket layer: creation, the waiting loops (accept, receive, connect), send,
// bind, name resolution, options, close and the poll work item of the web workflow.
#include <stdio.h>
#include <string.h>

#include "py/objtuple.h"
#include "py/runtime.h"
#include "rtos/kernel.h"
#include "rtos/net.h"
#include "shared-bindings/socketpool/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/workflow.h"

// ---- helpers ----
static bool timed_out(socketpool_socket_obj_t *self, uint64_t start) {
    // Two values never expire here: 0 means not waiting at all, which the loops handle themselves,
    // and SOCKETPOOL_TIMEOUT_FOREVER means no limit. Otherwise a 500 ms limit that started at 1000
    // is reached once the clock reads 1500.
    return self->timeout_ms != 0 && self->timeout_ms != SOCKETPOOL_TIMEOUT_FOREVER &&
           supervisor_ticks_ms64() - start >= self->timeout_ms;
}

// Between two tries of a waiting loop: the platform is asked to wake us once the descriptor is
// ready, or after a millisecond, so that the loop neither spins nor delays background work.
static void wait_a_moment(socketpool_socket_obj_t *self, short events) {
    // The poll's result is ignored on purpose of the loop: whether ready, expired or failed, the
    // caller tries its own operation again and learns the state from that.
    struct zsock_pollfd fd = {self->num, events, 0};
    zsock_poll(&fd, 1, 1);
}

// Builds the (address text, port) pair. The address is read through the IPv4 layout, which fits
// the NET_AF_INET sockets created here, and the port is turned from network to host order. An
// address that cannot be formatted becomes an empty string.
static ov_obj_t sockaddr_to_tuple(const struct net_sockaddr *addr) {
    const struct net_sockaddr_in *in = (const struct net_sockaddr_in *)addr;
    char text[NET_INET6_ADDRSTRLEN + 2];
    if (net_addr_ntop(addr->sa_family, &in->sin_addr, text, sizeof text) == nullptr) text[0] = 0;
    ov_obj_t items[2] = {ov_obj_new_str(text, strlen(text)), OV_OBJ_NEW_SMALL_INT(net_ntohs(in->sin_port))};
    return ov_obj_new_tuple(2, items);
}

// The message is stored compressed, so it is expanded into a heap buffer before a string is made
// of it. The exception carries (DNS_EAI_NONAME, text) whatever code the resolver gave.
void common_hal_socketpool_socketpool_raise_gaierror_noname(void) {
    ov_rom_error_text_t msg = OV_MSG("Name or service not known");
    char *text = (char *)m_malloc(decompress_length(msg));
    ov_decompress(msg, text);
    ov_obj_t args[2] = {OV_OBJ_NEW_SMALL_INT(DNS_EAI_NONAME), ov_obj_new_str(text, strlen(text))};
    ov_raise_obj(ov_obj_new_exception_args(&ov_type_gaierror, 2, args));
}

// Resolves host for the socket's family and type into addr (port in network order).
static void resolve_host_or_throw(socketpool_socket_obj_t *self, const char *host, uint32_t port,
                                  struct net_sockaddr *addr) {
    struct zsock_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = self->family;
    hints.ai_socktype = self->type;
    char service[6];  // the bindings refuse ports above 65535, so five digits always fit
    snprintf(service, sizeof service, "%u", (unsigned)(port & 0xFFFF));
    struct zsock_addrinfo *result = nullptr;
    int error = zsock_getaddrinfo(host, service, &hints, &result);
    if (error != 0 || result == nullptr) {
        // Raising leaves the function, so a list that came along with an error must be released
        // first.
        if (result != nullptr) zsock_freeaddrinfo(result);
        common_hal_socketpool_socketpool_raise_gaierror_noname();
    }
    // Only the first result is used, and it is copied out before the list that holds it is freed.
    memcpy(addr, result->ai_addr, sizeof(struct net_sockaddr));
    zsock_freeaddrinfo(result);
}

// ---- creation ----
bool socketpool_socket(socketpool_socketpool_obj_t *self, int family, int type, int proto,
                       socketpool_socket_obj_t *sock) {
    int socket_type;
    int ipproto = 0;
    if (type == NET_SOCK_STREAM) {
        socket_type = NET_SOCK_STREAM;
    } else if (type == NET_SOCK_DGRAM) {
        socket_type = NET_SOCK_DGRAM;
    } else {
        // Every type other than stream and datagram becomes a raw socket, and only then does the
        // caller's protocol count. For the other two, protocol 0 selects the platform's default.
        socket_type = NET_SOCK_RAW;
        ipproto = proto;
    }
    sock->type = socket_type;
    sock->family = NET_AF_INET;
    sock->ipproto = ipproto;
    sock->pool = self;
    sock->timeout_ms = SOCKETPOOL_TIMEOUT_FOREVER;
    int num = zsock_socket(NET_AF_INET, socket_type, ipproto);
    // num is not written on failure, so the -1 that common_hal_socketpool_socket put there still
    // marks the object as closed.
    if (num < 0) return false;
    sock->num = num;
    int one = 1;
    zsock_setsockopt(num, ZSOCK_SOL_SOCKET, ZSOCK_SO_REUSEADDR, &one, sizeof one);
    // The waiting loops depend on this mode: a call that finds nothing returns at once with
    // EAGAIN, which leaves room for background work between tries.
    zsock_fcntl(num, ZSOCK_F_SETFL, ZSOCK_O_NONBLOCK);
    return true;
}

socketpool_socket_obj_t *common_hal_socketpool_socket(socketpool_socketpool_obj_t *self, int family, int type,
                                                      int proto) {
    // Only this family gets through, which is why socketpool_socket can use NET_AF_INET
    // throughout.
    if (family != SOCKETPOOL_AF_INET) ov_raise_NotImplementedError(OV_MSG("Unsupported socket type"));
    socketpool_socket_obj_t *sock = ov_obj_malloc_with_finaliser(socketpool_socket_obj_t, &socketpool_socket_type);
    // Marks the object as closed until a descriptor arrives. Were it left at 0, closing the object
    // after a failed creation would close descriptor 0, which may belong to another socket.
    sock->num = -1;
    if (!socketpool_socket(self, family, type, proto, sock)) ov_raise_RuntimeError(OV_MSG("Out of sockets"));
    return sock;
}

// ---- accept ----
int socketpool_socket_accept(socketpool_socket_obj_t *self, ov_obj_t *peer_out, socketpool_socket_obj_t *accepted) {
    struct net_sockaddr addr;
    net_socklen_t len = sizeof addr;
    uint64_t start = supervisor_ticks_ms64();
    int fd;
    for (;;) {
        // Sampled before the try and looked at after it, so a connection found in the last round
        // is still accepted even if the limit had already passed.
        bool late = timed_out(self, start);
        background_callback_run_all();
        fd = zsock_accept(self->num, &addr, &len);
        if (fd >= 0) break;
        if (fd != -1) return -TW_EBADF;
        // Saved at once, because the calls that follow may overwrite errno before it is examined.
        int err = errno;
        if (self->timeout_ms == 0 || ov_hal_is_interrupted()) return -TW_EAGAIN;
        if (err != TW_EAGAIN) return -err;
        if (late) return -TW_ETIMEDOUT;
        wait_a_moment(self, ZSOCK_POLLIN);
    }
    // Set on the new descriptor as well, so that receive loops on the accepted socket get EAGAIN
    // instead of blocking.
    zsock_fcntl(fd, ZSOCK_F_SETFL, ZSOCK_O_NONBLOCK);
    // With a caller's record, the descriptor is stored there. Without one, the return value is the
    // only handle to the connection, and the caller has to store or close it.
    if (accepted != nullptr) {
        accepted->num = fd;
        accepted->pool = self->pool;
        accepted->type = self->type;
        accepted->connected = true;
    }
    if (peer_out != nullptr) *peer_out = sockaddr_to_tuple(&addr);
    return fd;
}

socketpool_socket_obj_t *common_hal_socketpool_socket_accept(socketpool_socket_obj_t *self, ov_obj_t *peer_out) {
    // The object is allocated before the wait, so running out of heap here raises before a
    // connection has been taken from the queue.
    socketpool_socket_obj_t *sock = ov_obj_malloc_with_finaliser(socketpool_socket_obj_t, &socketpool_socket_type);
    sock->num = -1;
    int result = socketpool_socket_accept(self, peer_out, nullptr);
    // Descriptor 0 is a valid socket: only a negative result is an error.
    if (result < 0) ov_raise_OSError(-result);
    sock->num = result;
    sock->pool = self->pool;
    sock->type = self->type;
    sock->connected = true;
    return sock;
}

// ---- bind, listen, connect ----
int common_hal_socketpool_socket_bind(socketpool_socket_obj_t *self, const char *host, size_t hostlen, uint32_t port) {
    struct net_sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = uint16_t(self->family);
    addr.sin_port = net_htons(uint16_t(port));
    addr.sin_addr.s_addr = 0;
    if (hostlen == 11 && memcmp(host, "<broadcast>", 11) == 0) {
        addr.sin_addr.s_addr = 0xFFFFFFFFu;
    } else if (hostlen > 0) {
        struct net_sockaddr resolved;
        resolve_host_or_throw(self, host, port, &resolved);
        // Only the address is taken from the lookup; the family and port set above stay in force.
        addr.sin_addr = ((struct net_sockaddr_in *)&resolved)->sin_addr;
    }
    int result = zsock_bind(self->num, (struct net_sockaddr *)&addr, sizeof addr);
    return result == 0 ? 0 : errno;
}

bool common_hal_socketpool_socket_listen(socketpool_socket_obj_t *self, int backlog) {
    return zsock_listen(self->num, backlog) == 0;
}

void common_hal_socketpool_socket_connect(socketpool_socket_obj_t *self, const char *host, size_t hostlen,
                                          uint32_t port) {
    struct net_sockaddr addr;
    resolve_host_or_throw(self, host, port, &addr);
    int result = zsock_connect(self->num, &addr, sizeof addr);
    if (result == 0) {
        self->connected = true;
        return;
    }
    // On a non-blocking socket EINPROGRESS is the normal answer: the connection is still being set
    // up and the loop below waits for its outcome. Any other error is final.
    if (errno != TW_EINPROGRESS) ov_raise_OSError(errno);
    uint32_t left = self->timeout_ms;
    for (;;) {
        if (left == 0) ov_raise_OSError(TW_ETIMEDOUT);
        background_callback_run_all();
        // Ctrl-C returns without an exception and without setting connected.
        if (ov_hal_is_interrupted()) return;
        struct zsock_pollfd fd = {self->num, ZSOCK_POLLOUT, 0};
        int wait = self->timeout_ms == SOCKETPOOL_TIMEOUT_FOREVER ? -1 : int(left < 100 ? left : 100);
        // Waiting without limit still wakes every 100 ms: background work and Ctrl-C keep running.
        int ready = zsock_poll(&fd, 1, wait < 0 ? 100 : wait);
        if (ready < 0) ov_raise_OSError(errno);
        if (ready == 0) {
            // The limit is counted down in slices rather than read from the clock. With 250 ms the
            // waits are 100, 100 and 50; left is then 0 and the next round raises ETIMEDOUT. Time
            // spent in background callbacks is not counted.
            if (self->timeout_ms != SOCKETPOOL_TIMEOUT_FOREVER) left = left > 100 ? left - 100 : 0;
            continue;
        }
        int error = 0;
        net_socklen_t len = sizeof error;
        // Being writable only tells that the attempt has ended. SO_ERROR tells how: 0 for an
        // established connection, otherwise the errno of the failure.
        if (zsock_getsockopt(self->num, ZSOCK_SOL_SOCKET, ZSOCK_SO_ERROR, &error, &len) != 0) ov_raise_OSError(errno);
        if (error != 0) ov_raise_OSError(error);
        self->connected = true;
        return;
    }
}

// ---- receive ----
int socketpool_socket_recv_into(socketpool_socket_obj_t *self, uint8_t *buf, uint32_t len) {
    if (self->num == -1) return -TW_EBADF;
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        bool late = timed_out(self, start);
        background_callback_run_all();
        ssize_t n = zsock_recvfrom(self->num, buf, len, ZSOCK_MSG_DONTWAIT, nullptr, nullptr);
        if (n > 0) return int(n);
        if (n == 0) {
            // The peer closed the connection.
            if (self->timeout_ms == 0) {
                // A polling caller (time-out 0) gets -ENOTCONN at the end of the stream and
                // -EAGAIN when there is simply no data yet. A waiting caller gets a plain 0 for
                // the end of the stream.
                self->connected = false;
                return -TW_ENOTCONN;
            }
            return 0;
        }
        int err = errno;
        if (err != TW_EAGAIN) return -err;
        // Tested ahead of the time-out, so a wait ended by Ctrl-C gives -EAGAIN and not
        // -ETIMEDOUT.
        if (self->timeout_ms == 0 || ov_hal_is_interrupted()) return -TW_EAGAIN;
        if (late) return -TW_ETIMEDOUT;
        wait_a_moment(self, ZSOCK_POLLIN);
    }
}

uint32_t common_hal_socketpool_socket_recv_into(socketpool_socket_obj_t *self, uint8_t *buf, uint32_t len) {
    int result = socketpool_socket_recv_into(self, buf, len);
    if (result < 0) ov_raise_OSError(-result);
    return uint32_t(result);
}

uint32_t common_hal_socketpool_socket_recvfrom_into(socketpool_socket_obj_t *self, uint8_t *buf, uint32_t len,
                                                    ov_obj_t *source_out) {
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        // Tested before the try, so an interrupted call raises without having consumed a datagram.
        if (ov_hal_is_interrupted()) ov_raise_BrokenPipeError();
        bool late = timed_out(self, start);
        background_callback_run_all();
        struct net_sockaddr addr;
        net_socklen_t addr_len = sizeof addr;
        ssize_t n = zsock_recvfrom(self->num, buf, len, ZSOCK_MSG_DONTWAIT, &addr, &addr_len);
        // Zero counts as a result here, because a datagram may be empty; its sender is still
        // reported.
        if (n >= 0) {
            if (source_out != nullptr) *source_out = sockaddr_to_tuple(&addr);
            return uint32_t(n);
        }
        if (errno != TW_EAGAIN) ov_raise_OSError(errno);
        if (self->timeout_ms == 0) ov_raise_OSError(TW_EAGAIN);
        if (late) ov_raise_OSError(TW_ETIMEDOUT);
        wait_a_moment(self, ZSOCK_POLLIN);
    }
}

// ---- send ----
int socketpool_socket_send(socketpool_socket_obj_t *self, const uint8_t *buf, uint32_t len) {
    if (self->num == -1) return -TW_EBADF;
    // One call to the platform and no loop: the result can be smaller than len, and sending the
    // rest is up to the caller.
    ssize_t n = zsock_sendto(self->num, buf, len, 0, nullptr, 0);
    if (n < 0) {
        int err = errno;
        // These two errors say that the connection is gone. Others, such as EAGAIN for a full send
        // buffer, leave connected as it was.
        if (err == TW_ECONNRESET || err == TW_ENOTCONN) self->connected = false;
        return -err;
    }
    return int(n);
}

uint32_t common_hal_socketpool_socket_send(socketpool_socket_obj_t *self, const uint8_t *buf, uint32_t len) {
    int result = socketpool_socket_send(self, buf, len);
    if (result < 0) ov_raise_OSError(-result);
    return uint32_t(result);
}

uint32_t common_hal_socketpool_socket_sendto(socketpool_socket_obj_t *self, const char *host, size_t hostlen,
                                             uint32_t port, const uint8_t *buf, uint32_t len) {
    struct net_sockaddr addr;
    // The name is resolved anew for each datagram, and a failed lookup raises gaierror before
    // anything is sent.
    resolve_host_or_throw(self, host, port, &addr);
    ssize_t n = zsock_sendto(self->num, buf, len, 0, &addr, sizeof addr);
    if (n < 0) ov_raise_BrokenPipeError();
    return uint32_t(n);
}

// ---- state, options, close ----
bool common_hal_socketpool_socket_get_closed(socketpool_socket_obj_t *self) { return self->num < 0; }
// Reports the state last noted by the calls in this file and does not ask the platform, so a
// vanished peer shows only after a send or a polling receive has run into it.
bool common_hal_socketpool_socket_get_connected(socketpool_socket_obj_t *self) { return self->connected; }
int common_hal_socketpool_socket_get_type(socketpool_socket_obj_t *self) { return self->type; }
void common_hal_socketpool_socket_settimeout(socketpool_socket_obj_t *self, uint32_t timeout_ms) {
    self->timeout_ms = timeout_ms;
}

int common_hal_socketpool_socket_setsockopt(socketpool_socket_obj_t *self, int level, int optname, const void *value,
                                            size_t optlen) {
    int zlevel = level;
    int zoption = optname;
    // Both numbers select the platform's socket level. Option 4 is translated only there; at other
    // levels a 4 reaches the platform unchanged.
    if (level == 0xFFF || level == ZSOCK_SOL_SOCKET) {
        zlevel = ZSOCK_SOL_SOCKET;
        if (optname == 4) zoption = ZSOCK_SO_REUSEADDR;  // the module's SO_REUSEADDR
    }
    int result = zsock_setsockopt(self->num, zlevel, zoption, value, net_socklen_t(optlen));
    return result == 0 ? 0 : -errno;
}

// A time-out of 0 makes this an instant look. The mask test is needed because poll also returns a
// positive count for error and hang-up bits that were not asked for.
static bool poll_now(socketpool_socket_obj_t *self, short events) {
    struct zsock_pollfd fd = {self->num, events, 0};
    return zsock_poll(&fd, 1, 0) > 0 && (fd.revents & events) != 0;
}
bool common_hal_socketpool_readable(socketpool_socket_obj_t *self) { return poll_now(self, ZSOCK_POLLIN); }
bool common_hal_socketpool_writable(socketpool_socket_obj_t *self) { return poll_now(self, ZSOCK_POLLOUT); }

void common_hal_socketpool_socket_close(socketpool_socket_obj_t *self) {
    if (self->ssl_socket != nullptr) {
        self->ssl_socket = nullptr;  // no TLS layer in this build sets it
        return;
    }
    self->connected = false;
    // A repeated close skips the platform calls, since num is -1 by then; descriptor 0 passes the
    // test as an open socket.
    if (self->num >= 0) {
        zsock_shutdown(self->num, ZSOCK_SHUT_RDWR);
        zsock_close(self->num);
    }
    self->num = -1;
}

void socketpool_socket_reset(socketpool_socket_obj_t *self) {
    // Meant to prepare a record once: when the type word is already set, the record is left alone,
    // so a repeated call cannot lose an open descriptor. In zeroed storage num would otherwise
    // read as descriptor 0.
    if (self->base.type == &socketpool_socket_type) return;
    self->base.type = &socketpool_socket_type;
    self->connected = false;
    self->num = -1;
}

// Hands the descriptor over with all other fields. The target must not hold an open descriptor,
// because its num is overwritten without a close. Setting the source to -1 keeps two records from
// closing the same descriptor.
void socketpool_socket_move(socketpool_socket_obj_t *from, socketpool_socket_obj_t *to) {
    *to = *from;
    from->connected = false;
    from->num = -1;
}

// ---- the web workflow's poll work ----
static struct k_work_delayable socketpool_poll_work;
static bool socketpool_poll_work_inited;

// Runs on the system work queue, so it only requests the workflow's background job and does no
// socket work itself.
static void socketpool_poll_work_handler(struct k_work *work) { supervisor_workflow_request_background(); }

void socketpool_socket_poll_resume(void) {
    // Initialised just once: doing it again while the work is pending would wipe a record that the
    // kernel still has in its lists.
    if (!socketpool_poll_work_inited) {
        k_work_init_delayable(&socketpool_poll_work, socketpool_poll_work_handler);
        socketpool_poll_work_inited = true;
    }
    // Scheduling leaves work that is already waiting untouched, so frequent calls do not push the
    // poll further back.
    k_work_schedule(&socketpool_poll_work, K_TICKS(328));
}

// ---- pool ----
static int family_to_platform(int family) {
    // A family without a counterpart becomes NET_AF_UNSPEC, which lets the resolver return any
    // family.
    return family == SOCKETPOOL_AF_INET ? NET_AF_INET : family == SOCKETPOOL_AF_INET6 ? NET_AF_INET6 : NET_AF_UNSPEC;
}
static int family_from_platform(int family) {
    return family == NET_AF_INET ? SOCKETPOOL_AF_INET : family == NET_AF_INET6 ? SOCKETPOOL_AF_INET6 : 0;
}

typedef struct {
    // Has to stay the first member: free_addrinfo casts the pointer it receives to the whole
    // struct, which works only while both share one address.
    nlr_jump_callback_node_t callback;
    struct zsock_addrinfo *list;
} addrinfo_free_node_t;

static void free_addrinfo(void *ctx) { zsock_freeaddrinfo(((addrinfo_free_node_t *)ctx)->list); }

// Returns a list with one (family, type, protocol, canonical name, (address, port)) tuple per
// resolver result, in the resolver's order, as Python's socket.getaddrinfo does. An unknown
// canonical name becomes an empty string.
ov_obj_t common_hal_socketpool_getaddrinfo_raise(socketpool_socketpool_obj_t *self, const char *host, int port,
                                                 int family, int type, int proto, int flags) {
    struct zsock_addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = flags;
    hints.ai_family = family_to_platform(family);
    hints.ai_socktype = type;
    hints.ai_protocol = proto;
    char service[6];
    snprintf(service, sizeof service, "%u", (unsigned)(port & 0xFFFF));
    struct zsock_addrinfo *list = nullptr;
    int error = zsock_getaddrinfo(host, service, &hints, &list);
    if (error != 0 || list == nullptr) {
        // The jump callback is not registered yet at this point, so a list returned with an error
        // is freed by hand.
        if (list != nullptr) zsock_freeaddrinfo(list);
        common_hal_socketpool_socketpool_raise_gaierror_noname();
    }
    // The platform's list is freed however building the result ends.
    addrinfo_free_node_t free_node;
    free_node.list = list;
    nlr_push_jump_callback(&free_node.callback, free_addrinfo);
    ov_obj_t result = ov_obj_new_list(0, nullptr);
    for (struct zsock_addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        const struct net_sockaddr_in *in = (const struct net_sockaddr_in *)ai->ai_addr;
        char text[48];
        if (net_addr_ntop(ai->ai_family, &in->sin_addr, text, sizeof text) == nullptr) text[0] = 0;
        ov_obj_t address[2] = {ov_obj_new_str(text, strlen(text)), OV_OBJ_NEW_SMALL_INT(port)};
        const char *canon = ai->ai_canonname != nullptr ? ai->ai_canonname : "";
        ov_obj_t items[5] = {OV_OBJ_NEW_SMALL_INT(family_from_platform(ai->ai_family)),
                             OV_OBJ_NEW_SMALL_INT(ai->ai_socktype), OV_OBJ_NEW_SMALL_INT(ai->ai_protocol),
                             ov_obj_new_str(canon, strlen(canon)), ov_obj_new_tuple(2, address)};
        ov_obj_list_append(result, ov_obj_new_tuple(5, items));
    }
    // Passing true runs the callback on the normal path too, so the list is freed once whether or
    // not an exception occurred.
    nlr_pop_jump_callback(true);
    return result;
}
