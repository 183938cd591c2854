// Networking as the firmware sees it: network interfaces, network-management requests and events
// (Wi-Fi scan, interface status), the host name, and BSD-style sockets with poll and a resolver.
//
// Guarantees of this stand-in:
// - The Wi-Fi station lives on the machine's loopback network at the station address
//   (--net-address 127.0.0.N, default 127.0.0.2). A bind to the any-address binds the station
//   address; a socket that sends or connects unbound is bound to it first. Destinations outside
//   127.0.0.0/8 fail with EHOSTUNREACH: the board never reaches beyond this machine.
// - Socket descriptors are the stand-in's own (a table of TW_NET_MAX_SOCKETS, numbered from 3):
//   never the host's descriptors. Families, types, levels, options, flags, address records and
//   error numbers are the board's at this interface and are translated at the host boundary.
//   A failing socket call returns -1 and sets errno to the board's number (py/errno_numbers.h).
// - Names resolve from dotted literals and the hosts table (--hosts PATH, plus "localhost"),
//   never through the machine's resolver.
// - Network-management events are delivered on the stand-in's network-management thread, to
//   callbacks registered for them. A channel scan delivers every access point on that channel
//   (--wifi-aps PATH) in one burst, before the scan request returns, then the scan-done event.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// ---- interfaces --------------------------------------------------------------------------------
struct net_if;  // opaque

struct net_linkaddr {
    uint8_t *addr;
    uint8_t len;
};

enum net_if_flag { NET_IF_UP = 0, NET_IF_RUNNING = 1, NET_IF_DORMANT = 2 };

struct net_if *net_if_get_wifi_sta(void);
struct net_if *net_if_get_wifi_sap(void);
// 0, or -EALREADY when the interface already is in that state.
int net_if_up(struct net_if *iface);
int net_if_down(struct net_if *iface);
bool net_if_is_up(struct net_if *iface);
bool net_if_flag_is_set(struct net_if *iface, enum net_if_flag flag);
bool net_if_is_carrier_ok(struct net_if *iface);
bool net_if_is_dormant(struct net_if *iface);
struct net_linkaddr *net_if_get_link_addr(struct net_if *iface);

// ---- host name ---------------------------------------------------------------------------------
#define NET_HOSTNAME_MAX_LEN 63
const char *net_hostname_get(void);
// 0, or -ENOMEM when longer than NET_HOSTNAME_MAX_LEN.
int net_hostname_set(const char *host, size_t len);

// ---- network management ------------------------------------------------------------------------
// An event word is a layer word or'ed with command bits.
#define NET_MGMT_LAYER_WIFI 0xD0D00000u
#define NET_MGMT_LAYER_IPV4 0xE0300000u
#define NET_MGMT_LAYER_IF 0xD0010000u

enum {
    NET_EVENT_WIFI_CMD_SCAN_RESULT = 0x1,
    NET_EVENT_WIFI_CMD_SCAN_DONE = 0x2,
    NET_EVENT_WIFI_CMD_CONNECT_RESULT = 0x4,
    NET_EVENT_WIFI_CMD_DISCONNECT_RESULT = 0x8,
    NET_EVENT_WIFI_CMD_IFACE_STATUS = 0x10,
    NET_EVENT_WIFI_CMD_TWT = 0x20,
    NET_EVENT_WIFI_CMD_RAW_SCAN_RESULT = 0x80,
    NET_EVENT_WIFI_CMD_AP_ENABLE_RESULT = 0x1000,
    NET_EVENT_WIFI_CMD_AP_DISABLE_RESULT = 0x2000,
    NET_EVENT_WIFI_CMD_AP_STA_CONNECTED = 0x4000,
    NET_EVENT_WIFI_CMD_AP_STA_DISCONNECTED = 0x8000,
};
enum { NET_EVENT_IPV4_CMD_ADDR_ADD = 0x1, NET_EVENT_IPV4_CMD_ADDR_DEL = 0x2 };
enum { NET_EVENT_IF_CMD_DOWN = 0x1, NET_EVENT_IF_CMD_UP = 0x2 };

#define NET_EVENT_WIFI_SCAN_RESULT (NET_MGMT_LAYER_WIFI | NET_EVENT_WIFI_CMD_SCAN_RESULT)
#define NET_EVENT_WIFI_SCAN_DONE (NET_MGMT_LAYER_WIFI | NET_EVENT_WIFI_CMD_SCAN_DONE)
#define NET_EVENT_IPV4_ADDR_ADD (NET_MGMT_LAYER_IPV4 | NET_EVENT_IPV4_CMD_ADDR_ADD)

// Requests (net_mgmt).
#define NET_REQUEST_WIFI_SCAN (NET_MGMT_LAYER_WIFI | 0x1)
#define NET_REQUEST_WIFI_IFACE_STATUS (NET_MGMT_LAYER_WIFI | 0x10)

struct net_mgmt_event_callback;
typedef void (*net_mgmt_event_handler_t)(struct net_mgmt_event_callback *cb, uint32_t mgmt_event, struct net_if *iface);
struct net_mgmt_event_callback {
    struct net_mgmt_event_callback *next;
    net_mgmt_event_handler_t handler;
    uint32_t event_mask;  // layer word | command bits
    const void *info;     // the event's record while the handler runs (null when none)
    size_t info_length;
};

void net_mgmt_init_event_callback(struct net_mgmt_event_callback *cb, net_mgmt_event_handler_t handler,
                                  uint32_t mgmt_event_mask);
void net_mgmt_add_event_callback(struct net_mgmt_event_callback *cb);
void net_mgmt_del_event_callback(struct net_mgmt_event_callback *cb);
// 0 or a negative error: -EINVAL for a bad record size, -ENETDOWN on a down interface, -ENOTSUP
// for an unknown request.
int net_mgmt(uint32_t request, struct net_if *iface, void *data, size_t length);

// ---- Wi-Fi records -----------------------------------------------------------------------------
#define WIFI_SSID_MAX_LEN 32
#define WIFI_MAC_ADDR_LEN 6

enum wifi_frequency_bands { WIFI_FREQ_BAND_2_4_GHZ = 0, WIFI_FREQ_BAND_5_GHZ = 1, WIFI_FREQ_BAND_6_GHZ = 2 };
enum wifi_security_type {
    WIFI_SECURITY_TYPE_NONE = 0,
    WIFI_SECURITY_TYPE_PSK = 1,
    WIFI_SECURITY_TYPE_PSK_SHA256 = 2,
    WIFI_SECURITY_TYPE_SAE = 3,
    WIFI_SECURITY_TYPE_WAPI = 4,
    WIFI_SECURITY_TYPE_EAP = 5,
    WIFI_SECURITY_TYPE_WEP = 6,
    WIFI_SECURITY_TYPE_WPA_PSK = 7,
};

// One scan result (47 bytes).
struct wifi_scan_result {
    uint8_t ssid[WIFI_SSID_MAX_LEN + 1];
    uint8_t ssid_length;
    uint8_t band;
    uint8_t channel;
    uint8_t security;
    uint8_t wpa3_ent_type;
    uint8_t mfp;
    int8_t rssi;
    uint8_t mac[WIFI_MAC_ADDR_LEN];
    uint8_t mac_length;
};
static_assert(sizeof(struct wifi_scan_result) == 47, "scan result record");

#define WIFI_MGMT_SCAN_CHAN_MAX_MANUAL 8
struct wifi_band_channel {
    uint8_t band;
    uint8_t channel;
};
// Scan parameters (24 bytes); channel 0 ends the channel list, an empty list scans every channel.
struct wifi_scan_params {
    uint8_t scan_type;
    uint8_t bands;
    uint16_t dwell_time_active;
    uint16_t dwell_time_passive;
    uint16_t max_bss_cnt;
    struct wifi_band_channel band_chan[WIFI_MGMT_SCAN_CHAN_MAX_MANUAL];
};
static_assert(sizeof(struct wifi_scan_params) == 24, "scan parameters record");

enum wifi_iface_state {
    WIFI_STATE_DISCONNECTED = 0,
    WIFI_STATE_INACTIVE = 2,
    WIFI_STATE_SCANNING = 4,
    WIFI_STATE_COMPLETED = 9
};
enum wifi_iface_mode { WIFI_MODE_INFRA = 0, WIFI_MODE_AP = 2 };

// Interface status (76 bytes).
struct wifi_iface_status {
    int32_t state;
    uint32_t ssid_len;
    char ssid[WIFI_SSID_MAX_LEN + 1];
    uint8_t bssid[WIFI_MAC_ADDR_LEN];
    uint8_t band;
    uint8_t channel;
    uint8_t iface_mode;
    uint8_t link_mode;
    uint8_t security;
    uint8_t mfp;
    int8_t rssi;
    uint8_t dtim_period;
    uint16_t beacon_interval;
    uint8_t twt_capable;
    uint8_t reserved;
    uint32_t current_phy_tx_rate;
    uint32_t reserved2[3];
};
static_assert(sizeof(struct wifi_iface_status) == 76, "interface status record");

// ---- addresses ---------------------------------------------------------------------------------
#define NET_AF_UNSPEC 0
#define NET_AF_INET 1
#define NET_AF_INET6 2

struct net_in_addr {
    uint32_t s_addr;  // network order
};
// Every socket address is a 24-byte record: family, port in network order, then the address.
struct net_sockaddr {
    uint16_t sa_family;
    uint8_t data[22];
};
struct net_sockaddr_in {
    uint16_t sin_family;
    uint16_t sin_port;
    struct net_in_addr sin_addr;
    uint8_t zero[16];
};
static_assert(sizeof(struct net_sockaddr) == 24 && sizeof(struct net_sockaddr_in) == 24, "address record");
typedef uint32_t net_socklen_t;

#define NET_INET_ADDRSTRLEN 16
#define NET_INET6_ADDRSTRLEN 46
uint16_t net_htons(uint16_t v);
#define net_ntohs net_htons
uint32_t net_htonl(uint32_t v);
#define net_ntohl net_htonl
// Text of an address of the given family (src: the address bytes); null when it does not fit.
char *net_addr_ntop(int family, const void *src, char *dst, size_t size);
// 0, or -EINVAL when the text is no address of that family.
int net_addr_pton(int family, const char *src, void *dst);

// ---- sockets -----------------------------------------------------------------------------------
#define TW_NET_MAX_SOCKETS 16

enum { NET_SOCK_STREAM = 1, NET_SOCK_DGRAM = 2, NET_SOCK_RAW = 3 };
enum {
    NET_IPPROTO_IP = 0,
    NET_IPPROTO_ICMP = 1,
    NET_IPPROTO_TCP = 6,
    NET_IPPROTO_UDP = 17,
    NET_IPPROTO_IPV6 = 41,
    NET_IPPROTO_RAW = 255
};
#define ZSOCK_SOL_SOCKET 1
#define ZSOCK_SO_REUSEADDR 2
#define ZSOCK_SO_TYPE 3
#define ZSOCK_SO_ERROR 4
#define ZSOCK_SO_BROADCAST 6
#define ZSOCK_SO_KEEPALIVE 9
#define ZSOCK_SO_RCVBUF 8
#define ZSOCK_SO_SNDBUF 7
#define ZSOCK_TCP_NODELAY 1
#define ZSOCK_IP_TTL 2
#define ZSOCK_IP_MULTICAST_TTL 33
#define ZSOCK_F_GETFL 3
#define ZSOCK_F_SETFL 4
#define ZSOCK_O_NONBLOCK 0x4000
#define ZSOCK_MSG_PEEK 0x02
#define ZSOCK_MSG_DONTWAIT 0x40
#define ZSOCK_SHUT_RD 0
#define ZSOCK_SHUT_WR 1
#define ZSOCK_SHUT_RDWR 2
#define ZSOCK_POLLIN 1
#define ZSOCK_POLLPRI 2
#define ZSOCK_POLLOUT 4
#define ZSOCK_POLLERR 8
#define ZSOCK_POLLHUP 0x10
#define ZSOCK_POLLNVAL 0x20

struct zsock_pollfd {
    int fd;
    short events;
    short revents;
};

int zsock_socket(int family, int type, int proto);
int zsock_close(int sock);
int zsock_shutdown(int sock, int how);
int zsock_bind(int sock, const struct net_sockaddr *addr, net_socklen_t addrlen);
int zsock_connect(int sock, const struct net_sockaddr *addr, net_socklen_t addrlen);
int zsock_listen(int sock, int backlog);
int zsock_accept(int sock, struct net_sockaddr *addr, net_socklen_t *addrlen);
ssize_t zsock_sendto(int sock, const void *buf, size_t len, int flags, const struct net_sockaddr *dest_addr,
                     net_socklen_t addrlen);
ssize_t zsock_recvfrom(int sock, void *buf, size_t max_len, int flags, struct net_sockaddr *src_addr,
                       net_socklen_t *addrlen);
int zsock_setsockopt(int sock, int level, int optname, const void *optval, net_socklen_t optlen);
int zsock_getsockopt(int sock, int level, int optname, void *optval, net_socklen_t *optlen);
int zsock_getsockname(int sock, struct net_sockaddr *addr, net_socklen_t *addrlen);
int zsock_fcntl(int sock, int cmd, int flags);
// Count of ready descriptors, 0 on time-out (ms; -1 waits without limit), -1 with errno.
int zsock_poll(struct zsock_pollfd *fds, int nfds, int timeout);

// ---- name resolution ---------------------------------------------------------------------------
#define DNS_EAI_BADFLAGS (-1)
#define DNS_EAI_NONAME (-2)
#define DNS_EAI_AGAIN (-3)
#define DNS_EAI_FAIL (-4)
#define DNS_EAI_FAMILY (-6)
#define DNS_EAI_SOCKTYPE (-7)
#define DNS_EAI_SERVICE (-8)
#define DNS_EAI_MEMORY (-10)
#define DNS_EAI_SYSTEM (-11)

struct zsock_addrinfo {
    struct zsock_addrinfo *ai_next;
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    net_socklen_t ai_addrlen;
    struct net_sockaddr *ai_addr;
    char *ai_canonname;
    struct net_sockaddr _ai_addr;
};
// 0 and a list to free with zsock_freeaddrinfo, or a DNS_EAI_ code.
int zsock_getaddrinfo(const char *host, const char *service, const struct zsock_addrinfo *hints,
                      struct zsock_addrinfo **res);
void zsock_freeaddrinfo(struct zsock_addrinfo *ai);
