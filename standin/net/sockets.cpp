// Sockets of the board over Linux sockets on loopback, with a descriptor table of their own, and the
// resolver over dotted literals and the hosts table. Everything the firmware passes is in the
// board's numbering (families, levels, options, flags, 24-byte address records, error numbers) and
// is translated here, at the host boundary.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "rtos/net.h"
#include "rtos/sys.h"
#include "tw_standin.h"

namespace {

struct Slot {
    bool used;
    int host;    // the host's descriptor
    bool bound;  // bound by the firmware or by us before an outgoing use
};

std::mutex table_mutex;
Slot table[TW_NET_MAX_SOCKETS];
// A board descriptor is this base plus the table index, so by default the first slot is descriptor
// 3.
int descriptor_base = 3;
uint32_t station = htonl(0x7f000002);  // network order
std::map<std::string, uint32_t> hosts = {{"localhost", htonl(0x7f000001)}};

// Takes an error number already in the board's numbering; the returned -1 lets callers fail in one
// statement.
int fail(int board_errno) {
    errno = board_errno;
    return -1;
}
// Translates the current errno, so it must directly follow the failed host call, before anything
// else can change errno.
int fail_host() { return fail(tw_errno_from_host(errno)); }

// The host descriptor of a board descriptor, or -1 (errno EBADF).
int host_of(int sock, Slot **slot_out = nullptr) {
    // Held for the lookup only. The caller makes its host call after the lock is gone, so a socket
    // blocked in accept or recvfrom does not hold up the others.
    std::lock_guard<std::mutex> lock(table_mutex);
    int i = sock - descriptor_base;
    if (i < 0 || i >= TW_NET_MAX_SOCKETS || !table[i].used) return fail(TW_EBADF);
    if (slot_out) *slot_out = &table[i];
    return table[i].host;
}

// Takes the lowest free slot. When the table is full it returns -1 without setting errno, and the
// caller still owns the host descriptor and has to close it.
int allocate(int host) {
    std::lock_guard<std::mutex> lock(table_mutex);
    for (int i = 0; i < TW_NET_MAX_SOCKETS; i++) {
        if (!table[i].used) {
            table[i] = {true, host, false};
            return descriptor_base + i;
        }
    }
    return -1;
}

bool is_loopback(uint32_t addr_net) { return (ntohl(addr_net) >> 24) == 127; }

// Board address record -> host sockaddr_in. False (errno set) for another family or length.
bool to_host(const net_sockaddr *addr, net_socklen_t len, sockaddr_in *out) {
    // fail returns -1, which would convert to true in a bool function, so the comma operator
    // discards it and yields false.
    if (!addr || len < sizeof(net_sockaddr_in)) return fail(TW_EINVAL), false;
    const net_sockaddr_in *in = reinterpret_cast<const net_sockaddr_in *>(addr);
    if (in->sin_family != NET_AF_INET) return fail(TW_EAFNOSUPPORT), false;
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    // Port and address are in network order on both sides and are copied without swapping.
    out->sin_port = in->sin_port;
    out->sin_addr.s_addr = in->sin_addr.s_addr;
    return true;
}

// The incoming value of *len is not consulted, so the caller's buffer must have room for a whole
// net_sockaddr_in. A null addr means the caller does not want the address.
void from_host(const sockaddr_in &in, net_sockaddr *addr, net_socklen_t *len) {
    if (!addr) return;
    net_sockaddr_in out{};
    out.sin_family = NET_AF_INET;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    memcpy(addr, &out, sizeof out);
    if (len) *len = sizeof out;
}

// A destination on this machine only; the any-address means the station itself.
bool check_destination(sockaddr_in *dest) {
    // Rewritten in place, so the caller goes on to connect or send to the station address.
    if (dest->sin_addr.s_addr == INADDR_ANY) dest->sin_addr.s_addr = station;
    // Refused here, before any host call is made, so the firmware gets an unreachable host for
    // addresses outside loopback.
    if (!is_loopback(dest->sin_addr.s_addr)) return fail(TW_EHOSTUNREACH), false;
    return true;
}

// Outgoing traffic leaves from the station address.
bool bind_station_if_unbound(Slot *slot) {
    if (slot->bound) return true;
    sockaddr_in local{};
    // The port stays zero, which lets the host choose a free one.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = station;
    // Linux reports EINVAL for a socket that already has an address, so that case counts as
    // success.
    if (bind(slot->host, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 && errno != EINVAL) {
        return fail_host(), false;
    }
    slot->bound = true;
    return true;
}

struct Level {
    int host_level;
    int option, host_option;
};
// Rows pair host levels with the board's option numbers; map_option therefore translates the level
// before it searches. An option without a row is refused.
constexpr Level options[] = {
    {SOL_SOCKET, ZSOCK_SO_REUSEADDR, SO_REUSEADDR},
    {SOL_SOCKET, ZSOCK_SO_TYPE, SO_TYPE},
    {SOL_SOCKET, ZSOCK_SO_ERROR, SO_ERROR},
    {SOL_SOCKET, ZSOCK_SO_BROADCAST, SO_BROADCAST},
    {SOL_SOCKET, ZSOCK_SO_KEEPALIVE, SO_KEEPALIVE},
    {SOL_SOCKET, ZSOCK_SO_RCVBUF, SO_RCVBUF},
    {SOL_SOCKET, ZSOCK_SO_SNDBUF, SO_SNDBUF},
    {IPPROTO_TCP, ZSOCK_TCP_NODELAY, TCP_NODELAY},
    {IPPROTO_IP, ZSOCK_IP_TTL, IP_TTL},
    {IPPROTO_IP, ZSOCK_IP_MULTICAST_TTL, IP_MULTICAST_TTL},
};

// Board (level, option) -> host; false when the board has no such option.
bool map_option(int level, int option, int *host_level, int *host_option) {
    // An unknown level becomes -1, which matches no row, so the search below fails without a
    // separate check.
    int want = level == ZSOCK_SOL_SOCKET  ? SOL_SOCKET
               : level == NET_IPPROTO_TCP ? IPPROTO_TCP
               : level == NET_IPPROTO_IP  ? IPPROTO_IP
                                          : -1;
    for (const Level &l : options) {
        if (l.host_level == want && l.option == option) {
            *host_level = l.host_level;
            *host_option = l.host_option;
            return true;
        }
    }
    return false;
}

// Flags other than these two are dropped without an error.
int host_flags(int flags) {
    int out = 0;
    if (flags & ZSOCK_MSG_DONTWAIT) out |= MSG_DONTWAIT;
    if (flags & ZSOCK_MSG_PEEK) out |= MSG_PEEK;
    // Without this flag, sending on a stream whose peer has closed would raise SIGPIPE and by
    // default end the process; with it the call fails with an error instead.
    return out | MSG_NOSIGNAL;
}

}  // namespace

// ---- host side ---------------------------------------------------------------------------------
bool tw_net_set_station_address(const char *dotted) {
    in_addr a;
    if (inet_pton(AF_INET, dotted, &a) != 1 || !is_loopback(a.s_addr) || a.s_addr == htonl(0x7f000000) ||
        a.s_addr == htonl(0x7fffffff)) {
        return false;
    }
    // Affects later binds and destinations only; a socket already bound keeps the address it has.
    station = a.s_addr;
    return true;
}

uint32_t tw_net_station_address(void) { return station; }

// Adds to the table that is already there. When a line is rejected, the names from the lines
// before it stay loaded.
bool tw_net_load_hosts(const char *path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = std::string("cannot read ") + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        // Blank lines and lines with only a comment end here.
        if (!(words >> address)) continue;
        in_addr a;
        if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
            in6_addr a6;
            if (inet_pton(AF_INET6, address.c_str(), &a6) == 1) continue;  // IPv4 only: skipped
            *error = std::string(path) + ":" + std::to_string(number) + ": not an address: " + address;
            return false;
        }
        bool any = false;
        while (words >> name) {
            // Stored in lower case, as zsock_getaddrinfo lowers the name it looks up; together
            // they make names case-insensitive.
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            // A repeated name takes the last address, and this also holds for the built-in
            // localhost entry.
            hosts[name] = a.s_addr;
            any = true;
        }
        if (!any) {
            *error = std::string(path) + ":" + std::to_string(number) + ": an address without a name";
            return false;
        }
    }
    return true;
}

// Changes the number of every slot at once, so it has to be set before descriptors are handed to
// the firmware.
void tw_net_set_descriptor_base(int base) { descriptor_base = base; }

// Clears the sockets only: the station address, the hosts table and the descriptor base keep their
// values.
void tw_net_reset_for_tests(void) {
    std::lock_guard<std::mutex> lock(table_mutex);
    for (Slot &s : table) {
        if (s.used) close(s.host);
        s = {};
    }
}

int tw_net_open_sockets(void) {
    std::lock_guard<std::mutex> lock(table_mutex);
    int n = 0;
    for (const Slot &s : table) n += s.used;
    return n;
}

// ---- the firmware's calls ------------------------------------------------------------------------
uint16_t net_htons(uint16_t v) { return htons(v); }
uint32_t net_htonl(uint32_t v) { return htonl(v); }

char *net_addr_ntop(int family, const void *src, char *dst, size_t size) {
    if (family != NET_AF_INET && family != NET_AF_INET6) return nullptr;
    // inet_ntop returns dst as a const pointer, or null if the text does not fit in size; the cast
    // only restores the type.
    return const_cast<char *>(inet_ntop(family == NET_AF_INET ? AF_INET : AF_INET6, src, dst, socklen_t(size)));
}

// Reports the error as a negative return value and leaves errno out of it, unlike the socket calls
// below.
int net_addr_pton(int family, const char *src, void *dst) {
    if (family != NET_AF_INET && family != NET_AF_INET6) return -TW_EINVAL;
    return inet_pton(family == NET_AF_INET ? AF_INET : AF_INET6, src, dst) == 1 ? 0 : -TW_EINVAL;
}

int zsock_socket(int family, int type, int proto) {
    if (family != NET_AF_INET) return fail(TW_EAFNOSUPPORT);
    int host_type = type == NET_SOCK_STREAM  ? SOCK_STREAM
                    : type == NET_SOCK_DGRAM ? SOCK_DGRAM
                    : type == NET_SOCK_RAW   ? SOCK_RAW
                                             : -1;
    if (host_type < 0) return fail(TW_EPROTOTYPE);
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        bool room = false;
        // Checked first so that a full table does not cost a host socket. The lock is released
        // before the socket is made, so another thread can take the last slot, and allocate may
        // still fail below.
        for (const Slot &s : table) room |= !s.used;
        if (!room) return fail(TW_ENFILE);
    }
    int host = socket(AF_INET, host_type | SOCK_CLOEXEC, proto);
    if (host < 0) return fail_host();
    int sock = allocate(host);
    if (sock < 0) {
        close(host);
        return fail(TW_ENFILE);
    }
    return sock;
}

int zsock_close(int sock) {
    std::lock_guard<std::mutex> lock(table_mutex);
    int i = sock - descriptor_base;
    if (i < 0 || i >= TW_NET_MAX_SOCKETS || !table[i].used) return fail(TW_EBADF);
    // Closed while the lock is held, so the slot cannot be given to a new socket before its old
    // host descriptor is gone.
    close(table[i].host);
    table[i] = {};
    return 0;
}

int zsock_shutdown(int sock, int how) {
    int host = host_of(sock);
    if (host < 0) return -1;
    // A value that is neither the read nor the write constant shuts down both directions.
    int h = how == ZSOCK_SHUT_RD ? SHUT_RD : how == ZSOCK_SHUT_WR ? SHUT_WR : SHUT_RDWR;
    return shutdown(host, h) == 0 ? 0 : fail_host();
}

int zsock_bind(int sock, const net_sockaddr *addr, net_socklen_t addrlen) {
    Slot *slot;
    int host = host_of(sock, &slot);
    if (host < 0) return -1;
    sockaddr_in in;
    if (!to_host(addr, addrlen, &in)) return -1;
    if (in.sin_addr.s_addr == INADDR_ANY) {
        // Binding to the station alone, not to all addresses, leaves the same port free on other
        // loopback addresses.
        in.sin_addr.s_addr = station;
    } else if (in.sin_addr.s_addr == INADDR_BROADCAST) {
        // The station's own network is this machine: a broadcast receiver listens at the station.
        int on = 1;
        setsockopt(host, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        in.sin_addr.s_addr = station;
    } else if (!is_loopback(in.sin_addr.s_addr)) {
        return fail(TW_EADDRNOTAVAIL);
    }
    if (bind(host, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0) return fail_host();
    // Set only after success, so that after a failed bind an outgoing call can still bind the
    // socket to the station.
    slot->bound = true;
    return 0;
}

int zsock_connect(int sock, const net_sockaddr *addr, net_socklen_t addrlen) {
    Slot *slot;
    int host = host_of(sock, &slot);
    if (host < 0) return -1;
    sockaddr_in in;
    // The order matters: the record is translated first, then its destination is checked, and only
    // a usable one gets the socket bound. Each step has set errno when it fails.
    if (!to_host(addr, addrlen, &in) || !check_destination(&in) || !bind_station_if_unbound(slot)) return -1;
    return connect(host, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0 ? 0 : fail_host();
}

int zsock_listen(int sock, int backlog) {
    Slot *slot;
    int host = host_of(sock, &slot);
    // Listening on an unbound socket would make Linux pick a port on all addresses; binding first
    // keeps the listener at the station.
    if (host < 0 || !bind_station_if_unbound(slot)) return -1;
    return listen(host, backlog) == 0 ? 0 : fail_host();
}

int zsock_accept(int sock, net_sockaddr *addr, net_socklen_t *addrlen) {
    int host = host_of(sock);
    if (host < 0) return -1;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // On Linux the new socket does not inherit O_NONBLOCK from the listener, so the firmware has
    // to set it again if it wants it.
    int fd = accept4(host, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return fail_host();
    int accepted = allocate(fd);
    // The host has already accepted the connection, so with no slot left it is closed and the peer
    // sees it end.
    if (accepted < 0) {
        close(fd);
        return fail(TW_ENFILE);
    }
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        // An accepted socket has its local address from the listener. allocate starts with bound
        // false, so this keeps a later call from trying to bind it.
        table[accepted - descriptor_base].bound = true;
    }
    from_host(peer, addr, addrlen);
    return accepted;
}

ssize_t zsock_sendto(int sock, const void *buf, size_t len, int flags, const net_sockaddr *dest_addr,
                     net_socklen_t addrlen) {
    Slot *slot;
    int host = host_of(sock, &slot);
    if (host < 0) return -1;
    ssize_t n;
    // Without a destination the socket must already be connected, and zsock_connect has bound it
    // by then.
    if (dest_addr) {
        sockaddr_in in;
        if (!to_host(dest_addr, addrlen, &in) || !check_destination(&in) || !bind_station_if_unbound(slot)) return -1;
        n = sendto(host, buf, len, host_flags(flags), reinterpret_cast<sockaddr *>(&in), sizeof in);
    } else {
        n = send(host, buf, len, host_flags(flags));
    }
    return n < 0 ? fail_host() : n;
}

ssize_t zsock_recvfrom(int sock, void *buf, size_t max_len, int flags, net_sockaddr *src_addr, net_socklen_t *addrlen) {
    int host = host_of(sock);
    if (host < 0) return -1;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(host, buf, max_len, host_flags(flags), reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) return fail_host();
    if (src_addr) {
        // A connected stream does not report a sender, so len or the family shows that nothing was
        // filled in. The caller then gets a zeroed record with just the family set.
        if (len >= sizeof(sockaddr_in) && from.sin_family == AF_INET) {
            from_host(from, src_addr, addrlen);
        } else {
            memset(src_addr, 0, sizeof(net_sockaddr));
            src_addr->sa_family = NET_AF_INET;
            if (addrlen) *addrlen = sizeof(net_sockaddr_in);
        }
    }
    return n;
}

int zsock_setsockopt(int sock, int level, int optname, const void *optval, net_socklen_t optlen) {
    int host = host_of(sock);
    if (host < 0) return -1;
    int hl, ho;
    // Options without a row are refused here and do not reach the host under a number that means
    // something else there.
    if (!map_option(level, optname, &hl, &ho)) return fail(TW_ENOPROTOOPT);
    return setsockopt(host, hl, ho, optval, optlen) == 0 ? 0 : fail_host();
}

int zsock_getsockopt(int sock, int level, int optname, void *optval, net_socklen_t *optlen) {
    int host = host_of(sock);
    if (host < 0) return -1;
    int hl, ho;
    if (!map_option(level, optname, &hl, &ho)) return fail(TW_ENOPROTOOPT);
    // *optlen is the buffer's capacity on entry and the length of the value on return, so it must
    // not be null.
    socklen_t len = *optlen;
    if (getsockopt(host, hl, ho, optval, &len) != 0) return fail_host();
    *optlen = len;
    // Two options return values that are numbers of the host: a pending error and a socket type.
    // They are translated back; other values pass through as they are.
    if (hl == SOL_SOCKET && ho == SO_ERROR && len == sizeof(int)) {
        int *e = static_cast<int *>(optval);
        // Zero means that no error is pending and is left alone.
        if (*e) *e = tw_errno_from_host(*e);
    } else if (hl == SOL_SOCKET && ho == SO_TYPE && len == sizeof(int)) {
        int *t = static_cast<int *>(optval);
        *t = *t == SOCK_STREAM ? NET_SOCK_STREAM : *t == SOCK_DGRAM ? NET_SOCK_DGRAM : NET_SOCK_RAW;
    }
    return 0;
}

int zsock_getsockname(int sock, net_sockaddr *addr, net_socklen_t *addrlen) {
    int host = host_of(sock);
    if (host < 0) return -1;
    sockaddr_in in{};
    socklen_t len = sizeof in;
    if (getsockname(host, reinterpret_cast<sockaddr *>(&in), &len) != 0) return fail_host();
    from_host(in, addr, addrlen);
    return 0;
}

int zsock_fcntl(int sock, int cmd, int flags) {
    int host = host_of(sock);
    if (host < 0) return -1;
    // Both commands need the current flags, one to report them and the other to change a single
    // bit.
    int current = fcntl(host, F_GETFL);
    if (current < 0) return fail_host();
    if (cmd == ZSOCK_F_GETFL) return (current & O_NONBLOCK) ? ZSOCK_O_NONBLOCK : 0;
    if (cmd != ZSOCK_F_SETFL) return fail(TW_EINVAL);
    // Only the non-blocking bit follows the request; the other host flags are kept. Board flags
    // other than this one are ignored.
    int want = (flags & ZSOCK_O_NONBLOCK) ? (current | O_NONBLOCK) : (current & ~O_NONBLOCK);
    return fcntl(host, F_SETFL, want) == 0 ? 0 : fail_host();
}

int zsock_poll(zsock_pollfd *fds, int nfds, int timeout) {
    // The count is bounded because the host array below has a fixed size.
    if (nfds < 0 || nfds > TW_NET_MAX_SOCKETS) return fail(TW_EINVAL);
    pollfd host[TW_NET_MAX_SOCKETS];
    for (int i = 0; i < nfds; i++) {
        int h = host_of(fds[i].fd);
        // The event bits are the same numbers on both sides; an unknown descriptor reports NVAL.
        host[i] = {h < 0 ? -1 : h, short(fds[i].events & (ZSOCK_POLLIN | ZSOCK_POLLPRI | ZSOCK_POLLOUT)), 0};
        fds[i].revents = h < 0 ? ZSOCK_POLLNVAL : 0;
    }
    int ms = timeout;
    if (timeout > 0) {
        // The timeout is in board time and is divided by the time scale: at scale 10, 500 ms
        // becomes 50 ms. 5 ms would become 0.5 and is raised to 1, because 0 would turn the wait
        // into an immediate check. Zero and negative timeouts are passed on unchanged.
        double scaled = timeout / tw_kernel_time_scale();
        ms = scaled < 1 ? 1 : int(scaled);
    }
    int n = poll(host, nfds_t(nfds), ms);
    if (n < 0) return fail_host();
    int ready = 0;
    for (int i = 0; i < nfds; i++) {
        if (host[i].fd < 0) {
            // poll skips negative descriptors, so these entries are counted here; their revents
            // was already set to NVAL in the first loop.
            ready++;
            continue;
        }
        fds[i].revents = host[i].revents;
        if (fds[i].revents) ready++;
    }
    return ready;
}

// Failures are returned as DNS_EAI codes, not through errno. On success the caller owns the result
// and gives it back with zsock_freeaddrinfo.
int zsock_getaddrinfo(const char *host, const char *service, const zsock_addrinfo *hints, zsock_addrinfo **res) {
    int family = hints ? hints->ai_family : NET_AF_UNSPEC;
    if (family != NET_AF_UNSPEC && family != NET_AF_INET && family != NET_AF_INET6) return DNS_EAI_FAMILY;
    uint16_t port = 0;
    if (service && *service) {
        char *end;
        long p = strtol(service, &end, 10);
        // The service must be a plain decimal port: "80" leaves end at the terminator, while
        // "http" stops at its first letter and is refused. A null or empty service gives port 0.
        if (*end || p < 0 || p > 65535) return DNS_EAI_SERVICE;
        port = uint16_t(p);
    }
    if (!host) return DNS_EAI_NONAME;
    uint32_t addr;
    in_addr literal;
    // Literals are tried first, so a dotted address never reaches the hosts table.
    if (inet_pton(AF_INET, host, &literal) == 1) {
        addr = literal.s_addr;
    } else {
        std::string name = host;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        auto it = hosts.find(name);
        if (it == hosts.end()) return DNS_EAI_NONAME;
        addr = it->second;
    }
    if (family == NET_AF_INET6) return DNS_EAI_NONAME;  // no IPv6 addresses on this network
    // The zeroed memory leaves ai_next and ai_canonname null, which makes this a list of one entry
    // that zsock_freeaddrinfo can walk.
    zsock_addrinfo *ai = static_cast<zsock_addrinfo *>(calloc(1, sizeof(zsock_addrinfo)));
    if (!ai) return DNS_EAI_MEMORY;
    ai->ai_family = NET_AF_INET;
    ai->ai_socktype = hints ? hints->ai_socktype : 0;
    ai->ai_protocol = hints ? hints->ai_protocol : 0;
    ai->ai_addrlen = sizeof(net_sockaddr_in);
    // The address is stored inside the entry itself, so freeing the entry frees it too and it must
    // not be freed separately.
    ai->ai_addr = &ai->_ai_addr;
    net_sockaddr_in *in = reinterpret_cast<net_sockaddr_in *>(&ai->_ai_addr);
    in->sin_family = NET_AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = addr;
    *res = ai;
    return 0;
}

void zsock_freeaddrinfo(zsock_addrinfo *ai) {
    while (ai) {
        // Read before the entry is freed. A null list is accepted and does nothing.
        zsock_addrinfo *next = ai->ai_next;
        free(ai->ai_canonname);
        free(ai);
        ai = next;
    }
}
