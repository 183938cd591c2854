// The Bluetooth LE host as the firmware sees it: enable, device name and identity, legacy
// advertising, scanning with report and time-out callbacks, one kind of LE connection with
// reference counts, connection callbacks, the ATT MTU and HCI commands to the controller.
//
// Guarantees of this stand-in:
// - Every callback (scan report, scan time-out, connected, disconnected) runs on the one Bluetooth
//   host thread, never on the caller's thread and never while the host holds its own lock, so a
//   callback may call back into the host. The host thread has a k_thread record of its own.
// - The radio is the simulated air (`--air SOCK`, standin/air): other boards and test helpers. With
//   no air every call still works; nothing is ever heard and connections time out.
// - Connection objects come from a fixed pool; a reference is held by the host while the link is
//   up (and until its disconnected callback has run) and by every bt_conn_ref. A connection's slot
//   is reused only once all references are gone.
// - Errors are negative board errno values (py/errno_numbers.h); HCI reasons are the HCI codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rtos/kernel.h"

// ---- addresses ----------------------------------------------------------------------------------
typedef struct {
    uint8_t val[6];  // least significant byte first
} bt_addr_t;

typedef struct {
    uint8_t type;
    bt_addr_t a;
} bt_addr_le_t;

#define BT_ADDR_LE_PUBLIC 0x00
#define BT_ADDR_LE_RANDOM 0x01
#define BT_ADDR_LE_PUBLIC_ID 0x02
#define BT_ADDR_LE_RANDOM_ID 0x03
#define BT_ADDR_LE_UNRESOLVED 0xFE

extern const bt_addr_le_t bt_addr_le_any;
#define BT_ADDR_LE_ANY (&bt_addr_le_any)
int bt_addr_le_cmp(const bt_addr_le_t *a, const bt_addr_le_t *b);  // 0 when equal

// ---- the stack ----------------------------------------------------------------------------------
typedef void (*bt_ready_cb_t)(int err);
int bt_enable(bt_ready_cb_t cb);  // 0, or -EALREADY
bool bt_is_ready(void);
#define CONFIG_BT_DEVICE_NAME_MAX 248
int bt_set_name(const char *name);  // -ENOMEM when longer than CONFIG_BT_DEVICE_NAME_MAX
const char *bt_get_name(void);
#define BT_ID_DEFAULT 0
// Fills up to *count identity addresses; *count becomes the number filled.
void bt_id_get(bt_addr_le_t *addrs, size_t *count);
// Creates an identity (addr null or BT_ADDR_LE_ANY: a static random address of the stack's
// choosing, written back when addr is not null); returns its id or a negative error.
int bt_id_create(bt_addr_le_t *addr, uint8_t *irk);

// ---- advertising ----------------------------------------------------------------------------------
struct bt_data {
    uint8_t type;
    uint8_t data_len;
    const uint8_t *data;
};

#define BT_LE_ADV_OPT_NONE 0u
#define BT_LE_ADV_OPT_CONNECTABLE (1u << 0)
#define BT_LE_ADV_OPT_ONE_TIME (1u << 1)
#define BT_LE_ADV_OPT_SCANNABLE (1u << 9)

struct bt_le_adv_param {
    uint8_t id;
    uint8_t sid;
    uint8_t secondary_max_skip;
    uint32_t options;
    uint32_t interval_min;  // 0.625 ms units
    uint32_t interval_max;
    const bt_addr_le_t *peer;
};

int bt_le_adv_start(const struct bt_le_adv_param *param, const struct bt_data *ad, size_t ad_len,
                    const struct bt_data *sd, size_t sd_len);  // 0, -EALREADY, -EINVAL
int bt_le_adv_stop(void);

// ---- scanning -------------------------------------------------------------------------------------
#define BT_LE_SCAN_TYPE_PASSIVE 0x00
#define BT_LE_SCAN_TYPE_ACTIVE 0x01
#define BT_LE_SCAN_OPT_NONE 0u
#define BT_LE_SCAN_OPT_FILTER_DUPLICATE (1u << 0)

// Advertising properties of a report.
#define BT_GAP_ADV_PROP_CONNECTABLE (1u << 0)
#define BT_GAP_ADV_PROP_SCANNABLE (1u << 1)
#define BT_GAP_ADV_PROP_DIRECTED (1u << 2)
#define BT_GAP_ADV_PROP_SCAN_RESPONSE (1u << 3)
#define BT_GAP_ADV_PROP_EXT_ADV (1u << 4)

struct bt_le_scan_param {
    uint8_t type;
    uint32_t options;
    uint16_t interval;  // 0.625 ms units
    uint16_t window;
    uint16_t timeout;  // 10 ms units; 0: none
    uint16_t interval_coded;
    uint16_t window_coded;
};

struct bt_le_scan_recv_info {
    const bt_addr_le_t *addr;  // null when the report carries no address
    uint8_t sid;
    int8_t rssi;
    int8_t tx_power;
    uint8_t adv_type;
    uint16_t adv_props;
    uint16_t interval;
    uint8_t primary_phy;
    uint8_t secondary_phy;
};

struct net_buf_simple {
    uint8_t *data;
    uint16_t len;
    uint16_t size;
    uint8_t *__buf;
};

struct bt_le_scan_cb {
    void (*recv)(const struct bt_le_scan_recv_info *info, struct net_buf_simple *buf);
    void (*timeout)(void);
    struct bt_le_scan_cb *_next;
};

typedef void bt_le_scan_cb_t(const bt_addr_le_t *addr, int8_t rssi, uint8_t adv_type, struct net_buf_simple *buf);
int bt_le_scan_cb_register(struct bt_le_scan_cb *cb);                            // 0, -EEXIST when registered already
int bt_le_scan_start(const struct bt_le_scan_param *param, bt_le_scan_cb_t cb);  // 0, -EALREADY, -EINVAL
int bt_le_scan_stop(void);                                                       // 0, -EALREADY

// ---- connections ----------------------------------------------------------------------------------
struct bt_conn;

struct bt_conn_le_create_param {
    uint32_t options;
    uint16_t interval;  // scan interval, 0.625 ms units
    uint16_t window;
    uint16_t interval_coded;
    uint16_t window_coded;
    uint16_t timeout;  // 10 ms units; 0: the stack's default (3 s)
};

struct bt_le_conn_param {
    uint16_t interval_min;  // 1.25 ms units
    uint16_t interval_max;
    uint16_t latency;
    uint16_t timeout;  // 10 ms units
};

enum bt_conn_state {
    BT_CONN_STATE_DISCONNECTED = 0,
    BT_CONN_STATE_CONNECTING = 1,
    BT_CONN_STATE_CONNECTED = 2,
    BT_CONN_STATE_DISCONNECTING = 3,
};

#define BT_CONN_TYPE_LE 1
#define BT_CONN_ROLE_CENTRAL 0
#define BT_CONN_ROLE_PERIPHERAL 1

struct bt_conn_le_info {
    const bt_addr_le_t *src;
    const bt_addr_le_t *dst;
    const bt_addr_le_t *local;
    const bt_addr_le_t *remote;
    uint16_t interval;
    uint16_t latency;
    uint16_t timeout;
};

struct bt_conn_info {
    uint8_t type;
    uint8_t role;
    uint8_t id;
    struct bt_conn_le_info le;
    enum bt_conn_state state;
};

// HCI reasons and errors used with connections.
#define BT_HCI_ERR_SUCCESS 0x00
#define BT_HCI_ERR_UNKNOWN_CONN_ID 0x02
#define BT_HCI_ERR_CONN_TIMEOUT 0x08
#define BT_HCI_ERR_CONN_LIMIT_EXCEEDED 0x09
#define BT_HCI_ERR_REMOTE_USER_TERM_CONN 0x13
#define BT_HCI_ERR_LOCALHOST_TERM_CONN 0x16

int bt_conn_le_create(const bt_addr_le_t *peer, const struct bt_conn_le_create_param *create_param,
                      const struct bt_le_conn_param *conn_param, struct bt_conn **conn);
int bt_conn_get_info(const struct bt_conn *conn, struct bt_conn_info *info);  // 0, -EINVAL
struct bt_conn *bt_conn_ref(struct bt_conn *conn);
void bt_conn_unref(struct bt_conn *conn);
int bt_conn_disconnect(struct bt_conn *conn, uint8_t reason);  // 0, -ENOTCONN

struct bt_conn_cb {
    void (*connected)(struct bt_conn *conn, uint8_t err);
    void (*disconnected)(struct bt_conn *conn, uint8_t reason);
    struct bt_conn_cb *_next;
};
int bt_conn_cb_register(struct bt_conn_cb *cb);  // 0, -EEXIST

// The connection's ATT MTU (23 until a peer exchanges a larger one).
uint16_t bt_gatt_get_mtu(struct bt_conn *conn);

// ---- HCI commands to the controller ---------------------------------------------------------------
struct net_buf {
    uint8_t *data;
    uint16_t len;
    uint16_t size;
    uint8_t storage[64];
};

#define BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL 0xFC0E
#define BT_HCI_VS_LL_HANDLE_TYPE_ADV 0x00

// A command buffer (null when none frees up within timeout).
struct net_buf *bt_hci_cmd_alloc(k_timeout_t timeout);
void *net_buf_add(struct net_buf *buf, size_t len);
void net_buf_unref(struct net_buf *buf);
// Sends the command (taking the buffer) and waits for its completion; *rsp (when not null) gets
// the response buffer, which the caller releases.
int bt_hci_cmd_send_sync(uint16_t opcode, struct net_buf *buf, struct net_buf **rsp);
