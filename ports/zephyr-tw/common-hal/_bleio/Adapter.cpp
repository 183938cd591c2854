/*
 * Drives the Zephyr Bluetooth host for the BLE adapter object: enabling, naming, advertising,
 * scanning, connecting, and cleaning up between runs. Main-thread calls start work in the host,
 * and host callbacks report back through one connection slot, the active scan results pointer and
 * the advertising flag. The slot and the scan pointer are changed here with interrupts masked,
 * since both sides use them. The slot owns a reference to its link, which is released when the
 * slot is emptied. Python-visible objects live on the run's heap, so bleio_adapter_forget_heap
 * drops them before that heap goes, and common_hal_bleio_gc_collect keeps them alive until then.
 */
#include "common-hal/_bleio/Adapter.h"

#include <math.h>
#include <string.h>

#include "common-hal/_bleio/Connection.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "rtos/sys.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Static, so it outlives each run's heap, while the scan results and the three object fields after
// it point into that heap and must be cleared with it.
bleio_adapter_obj_t common_hal_bleio_adapter_obj = {
    {&bleio_adapter_type}, nullptr, OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL};
// One slot means one tracked link at a time: connected_cb and common_hal_bleio_adapter_connect
// both disconnect a second one.
bleio_connection_internal_t bleio_connections[1];

static bool ble_adapter_enabled;
// Volatile because connected_cb clears it from the host's side while the main thread reads it.
static volatile bool ble_advertising;
// Where scan_recv_cb delivers reports. Null means reports are dropped, which is how stop, time-out
// and reset cut the callbacks off from the heap object.
static bleio_scanresults_obj_t *volatile active_scan_results;
// These two flags are not cleared by disable or reset, because the callback structures stay
// registered with the host and must not be registered twice.
static bool scan_callbacks_registered;
static bool conn_callbacks_registered;

// A field takes at least two bytes, length and type, so a 31-byte payload holds at most 15 fields
// and fits in 16 entries.
#define BLEIO_MAX_AD_FIELDS 16
#define BLEIO_AD_STORAGE 31
// Each payload has its own field table and byte store, so parsing the scan response leaves the
// advertising fields intact.
static struct bt_data adv_data[BLEIO_MAX_AD_FIELDS];
static uint8_t adv_data_storage[BLEIO_AD_STORAGE];
static struct bt_data scan_resp_data[BLEIO_MAX_AD_FIELDS];
static uint8_t scan_resp_storage[BLEIO_AD_STORAGE];

#define BLEIO_NAME_MAX 28

// Marks the slot's Connection object as gone. The object lives on the run's heap, so it is written
// only while a heap is up: bleio_user_reset lets it go before the heap is freed, and a slot that
// still held one after that would be a fault, logged rather than written into freed memory.
static void mark_connection_obj_gone(bleio_connection_internal_t *slot, uint8_t reason) {
    // A slot without an object may hold either none or the null object, so both are checked before
    // the pointer is followed.
    if (slot->connection_obj == ov_const_none || slot->connection_obj == OV_OBJ_NULL) return;
    if (!gc_alloc_possible()) {
        printk("bleio: connection object outlived the heap\n");
        return;
    }
    bleio_connection_obj_t *obj = (bleio_connection_obj_t *)OV_OBJ_TO_PTR(slot->connection_obj);
    // Callers hold the interrupt mask, so the main thread can't see the reason set without the
    // link pointer cleared, or the reverse.
    obj->disconnect_reason = reason;
    obj->connection = nullptr;
}

// ---- host-thread callbacks ------------------------------------------------------------------------
static uint8_t address_type_of(const bt_addr_le_t *addr) {
    if (addr->type == BT_ADDR_LE_PUBLIC) return BLEIO_ADDRESS_TYPE_PUBLIC;
    if (addr->type == BT_ADDR_LE_RANDOM || addr->type == BT_ADDR_LE_RANDOM_ID || addr->type == BT_ADDR_LE_UNRESOLVED) {
        // The address is stored least significant byte first, so byte 5 is the top one and its two
        // highest bits give the kind of random address. For example 0x4A >> 6 is 1, resolvable;
        // 0x3F >> 6 is 0, non-resolvable; 0xC5 >> 6 is 3, static.
        switch (addr->a.val[5] >> 6) {
            case 1: return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE;
            case 0: return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE;
            default: return BLEIO_ADDRESS_TYPE_RANDOM_STATIC;
        }
    }
    return BLEIO_ADDRESS_TYPE_PUBLIC;
}

static void scan_recv_cb(const struct bt_le_scan_recv_info *info, struct net_buf_simple *buf) {
    if (info == nullptr || buf == nullptr) return;
    // A report without an address is still passed on, as all zeros with the public type.
    uint8_t peer[6] = {0};
    uint8_t type = BLEIO_ADDRESS_TYPE_PUBLIC;
    if (info->addr != nullptr) {
        memcpy(peer, info->addr->a.val, 6);
        type = address_type_of(info->addr);
    }
    bool connectable = info->adv_props & BT_GAP_ADV_PROP_CONNECTABLE;
    bool scan_response = info->adv_props & BT_GAP_ADV_PROP_SCAN_RESPONSE;
    // The mask keeps the main thread from dropping the results (and the run's heap) meanwhile.
    common_hal_mcu_disable_interrupts();
    // Read only once the mask is up: the main thread may have cleared the pointer just before, and
    // a value fetched earlier could lead to an object that is already gone.
    bleio_scanresults_obj_t *results = active_scan_results;
    if (results != nullptr) {
        shared_module_bleio_scanresults_append(results, supervisor_ticks_ms64(), connectable, scan_response, info->rssi,
                                               peer, type, buf->data, buf->len);
    }
    common_hal_mcu_enable_interrupts();
    // Wakes the main task after unmasking, so code waiting for scan results can look at them at
    // once.
    port_wake_main_task();
}

// Runs when the host ends a scan on its time-out. It marks the results done but leaves the
// adapter's own scan_results set; the next start_scan sees the done mark and just drops that
// pointer, without stopping the host again.
static void scan_timeout_cb(void) {
    common_hal_mcu_disable_interrupts();
    if (active_scan_results != nullptr) {
        shared_module_bleio_scanresults_set_done(active_scan_results, true);
        active_scan_results = nullptr;
    }
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

static struct bt_le_scan_cb scan_callbacks = {scan_recv_cb, scan_timeout_cb, nullptr};

static void connected_cb(struct bt_conn *conn, uint8_t err) {
    // A failed attempt never enters the slot. For an outgoing connection, the polling loop in
    // common_hal_bleio_adapter_connect notices the failure from the link's state.
    if (err != 0) return;
    bool refuse = false;
    common_hal_mcu_disable_interrupts();
    bleio_connection_internal_t *slot = &bleio_connections[0];
    if (slot->conn == conn) {
        // already tracked (the central's own connect got here first)
    } else if (slot->conn == nullptr) {
        // The slot takes its own reference, so the link object stays valid until disconnected_cb,
        // clear_slot or bleio_adapter_reset releases it.
        slot->conn = bt_conn_ref(conn);
        slot->connection_obj = ov_const_none;
    } else {
        refuse = true;
    }
    if (!refuse) {
        ble_advertising = false;  // the controller stops connectable advertising on a connection
        // Drops the cached tuple, so the next get_connections call builds one that includes the
        // new link.
        common_hal_bleio_adapter_obj.connection_objs = OV_OBJ_NULL;
    }
    common_hal_mcu_enable_interrupts();
    // Done after unmasking, to keep a host call out of the masked section. No reference was taken
    // for a refused link, and its later disconnected_cb finds a different link in the slot and
    // changes nothing.
    if (refuse) bt_conn_disconnect(conn, BT_HCI_ERR_CONN_LIMIT_EXCEEDED);
    port_wake_main_task();
}

static void disconnected_cb(struct bt_conn *conn, uint8_t reason) {
    printk("disconnected %p\n", (void *)conn);
    struct bt_conn *drop = nullptr;
    common_hal_mcu_disable_interrupts();
    bleio_connection_internal_t *slot = &bleio_connections[0];
    // Only the tracked link empties the slot. A refused link, or one bleio_adapter_reset has
    // already taken out, falls through here without a second unref.
    if (slot->conn == conn) {
        // Must come before the slot is cleared, since it finds the Connection object through the
        // slot.
        mark_connection_obj_gone(slot, reason);
        drop = slot->conn;
        slot->conn = nullptr;
        slot->connection_obj = ov_const_none;
        common_hal_bleio_adapter_obj.connection_objs = OV_OBJ_NULL;
    }
    common_hal_mcu_enable_interrupts();
    // The slot's reference is moved to a local under the mask and released outside it, so nothing
    // can pick up the link from the slot after its release.
    if (drop != nullptr) bt_conn_unref(drop);
    port_wake_main_task();
}

static struct bt_conn_cb conn_callbacks = {connected_cb, disconnected_cb, nullptr};

// ---- enable, name, power --------------------------------------------------------------------------
static void clear_slot(void) {
    // Empties the slot and releases its reference, without asking the peer to disconnect and
    // without touching a Connection object.
    common_hal_mcu_disable_interrupts();
    struct bt_conn *drop = bleio_connections[0].conn;
    bleio_connections[0].conn = nullptr;
    bleio_connections[0].connection_obj = ov_const_none;
    common_hal_mcu_enable_interrupts();
    if (drop != nullptr) bt_conn_unref(drop);
}

bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self) { return ble_adapter_enabled; }

void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled) {
    if (enabled == ble_adapter_enabled) return;
    if (enabled) {
        clear_slot();
        // Disabling leaves the host running, so a later enable finds it ready and skips bt_enable.
        // A failure raises here, before the adapter is marked enabled.
        if (!bt_is_ready()) raise_zephyr_error(bt_enable(nullptr));
        if (!conn_callbacks_registered) {
            bt_conn_cb_register(&conn_callbacks);
            conn_callbacks_registered = true;
        }
        ble_adapter_enabled = true;
    } else {
        // Both stops come before the flag is cleared. The host itself and a link in the slot are
        // left as they are; get_connected and get_connections report nothing while the flag is
        // false.
        common_hal_bleio_adapter_stop_scan(self);
        common_hal_bleio_adapter_stop_advertising(self);
        ble_adapter_enabled = false;
    }
}

ov_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self) {
    const char *name = bt_get_name();
    return ov_obj_new_str(name, strlen(name));
}

void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name) {
    // Cut to 28 bytes, back to the start of a UTF-8 character: a cut inside one would leave the
    // host an ill-formed name.
    size_t len = strlen(name);
    // name[len] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut is
    // inside a character and moves back. With a three-byte character at bytes 26 to 28, len goes
    // 28, 27, 26 and stops at the lead byte, so 26 bytes are kept.
    if (len > BLEIO_NAME_MAX) {
        len = BLEIO_NAME_MAX;
        while (len > 0 && (uint8_t(name[len]) & 0xC0) == 0x80) len--;
    }
    // One byte more than the limit, for the terminator written after the copied bytes.
    char cut[BLEIO_NAME_MAX + 1];
    memcpy(cut, name, len);
    cut[len] = '\0';
    raise_zephyr_error(bt_set_name(cut));
}

void common_hal_bleio_adapter_set_tx_power(bleio_adapter_obj_t *self, int8_t dbm) {
    // Waits up to three seconds for a command buffer, then raises MemoryError instead of blocking
    // the program for good.
    struct net_buf *buf = bt_hci_cmd_alloc(K_SECONDS(3));
    if (buf == nullptr) ov_raise_msg(&ov_type_MemoryError, nullptr);
    // Four parameter bytes: handle type, two bytes of handle, and the level, whose signed value is
    // sent as its two's complement byte, so -4 goes out as 0xFC.
    uint8_t *p = (uint8_t *)net_buf_add(buf, 4);
    p[0] = BT_HCI_VS_LL_HANDLE_TYPE_ADV;
    p[1] = 0;  // handle, 16-bit little-endian
    p[2] = 0;
    p[3] = uint8_t(dbm);
    struct net_buf *rsp = nullptr;
    int err = bt_hci_cmd_send_sync(BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL, buf, &rsp);
    // The response is released before the error is raised, because raising leaves the function and
    // would leak the buffer.
    if (rsp != nullptr) net_buf_unref(rsp);
    raise_zephyr_error(err);
}

// ---- advertising ----------------------------------------------------------------------------------
// Length-prefixed fields into (type, pointer into storage, length - 1); a zero length byte is skipped.
static size_t parse_ad(const uint8_t *data, size_t len, struct bt_data *fields, uint8_t *storage) {
    size_t n = 0, used = 0, i = 0;
    while (i < len) {
        uint8_t flen = data[i];
        if (flen == 0) {
            i++;
            continue;
        }
        // Checked before anything is copied: the field must end within the input, the table must
        // have a free entry, and the bytes must fit the store. A length of 5 with only three bytes
        // after it raises ValueError.
        if (i + 1 + flen > len || n == BLEIO_MAX_AD_FIELDS || used + flen - 1u > BLEIO_AD_STORAGE) {
            ov_raise_ValueError(OV_MSG("Invalid advertising data"));
        }
        // The length counts the type byte, so the data is one shorter. For 02 01 06, the type is
        // 1, one data byte 06 is stored, and i moves on by 3. A length of 1 gives a field with no
        // data.
        memcpy(storage + used, data + i + 2, flen - 1u);
        fields[n].type = data[i + 1];
        fields[n].data_len = uint8_t(flen - 1u);
        fields[n].data = storage + used;
        // Data is packed without its length and type bytes, so the store's position runs behind
        // the input's.
        used += flen - 1u;
        n++;
        i += 1u + flen;
    }
    return n;
}

static void ensure_identity(void) {
    // Asks for the first identity only. An empty list or an all-zero address counts as having
    // none, and then one is created, as advertising needs an address to send from.
    bt_addr_le_t addrs[1];
    size_t count = 1;
    bt_id_get(addrs, &count);
    if (count > 0 && bt_addr_le_cmp(&addrs[0], BT_ADDR_LE_ANY) != 0) return;
    int id = bt_id_create(nullptr, nullptr);
    if (id < 0) {
        printk("Failed to create identity address: %d\n", id);
        raise_zephyr_error(id);
    }
}

void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, ov_float_t interval, const uint8_t *data,
                                                size_t data_len, const uint8_t *scan_response, size_t scan_response_len,
                                                int8_t tx_power, const bleio_address_obj_t *directed_to) {
    // Payloads are limited to the 31 bytes of legacy advertising, and a time-out isn't supported,
    // so these are refused before any state changes.
    if (data_len >= 32 || scan_response_len >= 32 || timeout != 0) ov_raise_NotImplementedError(nullptr);
    if (ble_advertising) raise_zephyr_error(-TW_EALREADY);
    ensure_identity();
    // Malformed data raises here, before the transmit power is changed or the host is started.
    size_t ad_n = parse_ad(data, data_len, adv_data, adv_data_storage);
    size_t sd_n =
        scan_response_len > 0 ? parse_ad(scan_response, scan_response_len, scan_resp_data, scan_resp_storage) : 0;
    if (anonymous) ov_raise_NotImplementedError(nullptr);
    struct bt_le_adv_param param = {};
    param.id = BT_ID_DEFAULT;
    if (connectable) {
        // One-time mode keeps the host from resuming by itself after a connection, which matches
        // connected_cb clearing ble_advertising.
        param.options = BT_LE_ADV_OPT_CONNECTABLE | BT_LE_ADV_OPT_ONE_TIME;
        // Intervals are in units of 0.625 ms: 48 to 96 is 30 to 60 ms here, and 160 to 240 below
        // is 100 to 150 ms.
        param.interval_min = 48;
        param.interval_max = 96;
    } else {
        // A non-connectable advertiser is made scannable only if it has scan response fields to
        // answer with.
        param.options = sd_n > 0 ? BT_LE_ADV_OPT_SCANNABLE : BT_LE_ADV_OPT_NONE;
        param.interval_min = 160;
        param.interval_max = 240;
    }
    common_hal_bleio_adapter_set_tx_power(self, tx_power);
    bool pass_sd = sd_n > 0 && (param.options & (BT_LE_ADV_OPT_CONNECTABLE | BT_LE_ADV_OPT_SCANNABLE));
    raise_zephyr_error(bt_le_adv_start(&param, adv_data, ad_n, pass_sd ? scan_resp_data : nullptr, pass_sd ? sd_n : 0));
    // Set only after the host accepted the start, so a failed start can be tried again.
    ble_advertising = true;
}

void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self) {
    // connected_cb may already have cleared the flag, in which case there is nothing to stop.
    if (!ble_advertising) return;
    bt_le_adv_stop();
    ble_advertising = false;
}

bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self) { return ble_advertising; }

// ---- scanning -------------------------------------------------------------------------------------
// A time-out in seconds as the host's 10 ms units; 0 for none.
static uint16_t timeout_units(ov_float_t timeout) {
    timeout = ov_arg_validate_float_range(timeout, 0, 65535, OV_QSTR_timeout);
    if (timeout <= 0) return 0;
    // Rounded to the nearest unit, then range-checked to fit 16 bits: 1.5 s gives 150 and the
    // longest time-out is 655.35 s. A positive value that rounds to 0, such as 0.004 s, raises
    // instead of turning into "no time-out".
    ov_int_t units = ov_int_t(nearbyintf(timeout * 100));
    return uint16_t(ov_arg_validate_int_range(units, 1, 65535, OV_QSTR_timeout));
}

ov_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, const uint8_t *prefixes, size_t prefix_length,
                                             bool extended, ov_int_t buffer_size, ov_float_t timeout,
                                             ov_float_t interval, ov_float_t window, ov_int_t minimum_rssi,
                                             bool active) {
    if (self->scan_results != nullptr) {
        // Results that are already done belong to a scan the host has ended, so only the pointer
        // is dropped; a scan still going is stopped first.
        if (shared_module_bleio_scanresults_get_done(self->scan_results)) {
            self->scan_results = nullptr;
        } else {
            common_hal_bleio_adapter_stop_scan(self);
        }
    }
    bleio_scanresults_obj_t *results =
        shared_module_bleio_new_scanresults(size_t(buffer_size), prefixes, prefix_length, int8_t(minimum_rssi));
    // Published before the scan starts, so the first report already has somewhere to go.
    common_hal_mcu_disable_interrupts();
    self->scan_results = results;
    active_scan_results = results;
    common_hal_mcu_enable_interrupts();
    nlr_buf_t nlr;
    // Any raise below, from a bad time-out or a host error, must withdraw the results before it
    // travels on; otherwise the adapter would appear to be scanning with results that never
    // finish.
    if (nlr_push(&nlr) == 0) {
        if (!scan_callbacks_registered) {
            raise_zephyr_error(bt_le_scan_cb_register(&scan_callbacks));
            scan_callbacks_registered = true;
        }
        struct bt_le_scan_param param = {};
        param.type = active ? BT_LE_SCAN_TYPE_ACTIVE : BT_LE_SCAN_TYPE_PASSIVE;
        param.options = BT_LE_SCAN_OPT_FILTER_DUPLICATE;
        param.timeout = timeout_units(timeout);
        // Seconds to units of 0.625 ms: an interval of 0.1 s becomes 160.
        param.interval = uint16_t(nearbyintf(interval / 0.000625f));
        param.window = uint16_t(nearbyintf(window / 0.000625f));
        // No callback is passed, as reports arrive through the registered scan_callbacks.
        raise_zephyr_error(bt_le_scan_start(&param, nullptr));
        nlr_pop();
    } else {
        common_hal_mcu_disable_interrupts();
        self->scan_results = nullptr;
        active_scan_results = nullptr;
        common_hal_mcu_enable_interrupts();
        nlr_jump(nlr.ret_val);
    }
    return OV_OBJ_FROM_PTR(results);
}

void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self) {
    if (self->scan_results == nullptr) return;
    // The host is stopped first, and the results are then marked done and let go under the mask,
    // so a report in between still finds a live object.
    bt_le_scan_stop();
    common_hal_mcu_disable_interrupts();
    shared_module_bleio_scanresults_set_done(self->scan_results, true);
    self->scan_results = nullptr;
    active_scan_results = nullptr;
    common_hal_mcu_enable_interrupts();
}

// ---- connecting -----------------------------------------------------------------------------------
ov_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address, ov_float_t timeout) {
    // Ends a running scan first and marks its results done, so code reading them doesn't wait for
    // more.
    common_hal_bleio_adapter_stop_scan(self);
    uint16_t create_timeout = timeout_units(timeout);
    bt_addr_le_t peer = {};
    // Types 1 to 3 are the random kinds; the host needs only public or random, as the kind is
    // carried in the address bits.
    peer.type = address->type >= 1 && address->type <= 3 ? BT_ADDR_LE_RANDOM : BT_ADDR_LE_PUBLIC;
    ov_buffer_info_t bytes;
    ov_get_buffer_raise(address->bytes, &bytes, OV_BUFFER_READ);
    memcpy(peer.a.val, bytes.buf, 6);
    struct bt_conn_le_create_param create = {};
    create.options = 0;
    // Interval and window are equal, so the scan for the peer is continuous: 0x60 is 96 units of
    // 0.625 ms, or 60 ms.
    create.interval = 0x60;
    create.window = 0x60;
    create.timeout = create_timeout;
    // Connection interval 24 to 40 units of 1.25 ms (30 to 50 ms), no latency, and a supervision
    // time-out of 400 units of 10 ms (4 s).
    struct bt_le_conn_param conn_param = {24, 40, 0, 400};
    struct bt_conn *conn = nullptr;
    // On success conn carries a reference owned by this function, so the exits below release it.
    raise_zephyr_error(bt_conn_le_create(&peer, &create, &conn_param, &conn));
    for (;;) {
        struct bt_conn_info info;
        int err = bt_conn_get_info(conn, &info);
        if (err == 0 && info.state == BT_CONN_STATE_CONNECTED) break;
        if (err == 0 && info.state == BT_CONN_STATE_DISCONNECTED) {
            bt_conn_unref(conn);
            ov_raise_bleio_BluetoothError(OV_MSG("Failed to connect: timeout"));
        }
        // "Not connected" is taken as still in progress and polled again; another error ends the
        // attempt.
        if (err != 0 && err != -TW_ENOTCONN) {
            bt_conn_unref(conn);
            raise_zephyr_error(err);
        }
        if (ov_hal_is_interrupted()) {
            // Ctrl-C: give up the attempt and let the pending exception be raised.
            bt_conn_disconnect(conn, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
            bt_conn_unref(conn);
            ov_handle_pending(true);
        }
        ov_hal_delay_ms(1);
    }
    bool other = false;
    common_hal_mcu_disable_interrupts();
    bleio_connection_internal_t *slot = &bleio_connections[0];
    // connected_cb may have filled the slot already or may still be on its way. Whichever comes
    // first takes the slot's reference, and the other finds the same link and adds nothing.
    if (slot->conn == nullptr) {
        slot->conn = bt_conn_ref(conn);
        slot->connection_obj = ov_const_none;
    } else if (slot->conn != conn) {
        other = true;
    }
    common_hal_mcu_enable_interrupts();
    if (other) {
        bt_conn_disconnect(conn, BT_HCI_ERR_CONN_LIMIT_EXCEEDED);
        bt_conn_unref(conn);
        ov_raise_bleio_BluetoothError(OV_MSG("Failed to connect: internal error"));
    }
    // Releases the reference from bt_conn_le_create; the slot's own one keeps the link alive.
    bt_conn_unref(conn);
    self->connection_objs = OV_OBJ_NULL;
    return bleio_connection_new_from_internal(slot);
}

bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self) {
    return ble_adapter_enabled && bleio_connections[0].conn != nullptr;
}

ov_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self) {
    if (!ble_adapter_enabled) {
        self->connection_objs = OV_OBJ_NULL;
        return ov_const_empty_tuple;
    }
    ov_obj_t cached = self->connection_objs;
    // The same tuple is returned until a connect, disconnect or reset clears it, so repeated reads
    // allocate nothing.
    if (cached != OV_OBJ_NULL) return cached;
    ov_obj_t tuple;
    if (bleio_connections[0].conn != nullptr) {
        ov_obj_t conn = bleio_connection_new_from_internal(&bleio_connections[0]);
        // If the link has no object to give, the result is an empty tuple, not a tuple holding
        // none.
        tuple = conn == ov_const_none ? ov_const_empty_tuple : ov_obj_new_tuple(1, &conn);
    } else {
        tuple = ov_const_empty_tuple;
    }
    self->connection_objs = tuple;
    return tuple;
}

// ---- set-up, reset and the collector --------------------------------------------------------------
void common_hal_bleio_init(void) {
    common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
    bleio_adapter_reset(&common_hal_bleio_adapter_obj);
}

void bleio_adapter_reset(bleio_adapter_obj_t *adapter) {
    common_hal_bleio_adapter_stop_scan(adapter);
    common_hal_bleio_adapter_stop_advertising(adapter);
    common_hal_mcu_disable_interrupts();
    bleio_connection_internal_t *slot = &bleio_connections[0];
    struct bt_conn *conn = slot->conn;
    // Runs while the slot still holds the object, so the program's Connection reads as
    // disconnected before its pointer is dropped.
    mark_connection_obj_gone(slot, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
    slot->conn = nullptr;
    slot->connection_obj = ov_const_none;
    adapter->scan_results = nullptr;
    adapter->connection_objs = OV_OBJ_NULL;
    active_scan_results = nullptr;
    ble_advertising = false;
    common_hal_mcu_enable_interrupts();
    if (conn != nullptr) {
        // The slot is already empty, so the disconnected_cb this leads to changes nothing. The
        // local copy still carries the slot's reference, which is released only after the
        // disconnect call.
        bt_conn_disconnect(conn, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
        bt_conn_unref(conn);
    }
    // The host is not shut down by a reset, so the adapter counts as enabled again whenever the
    // host is up, even if the program had disabled it.
    ble_adapter_enabled = bt_is_ready();
}

void bleio_adapter_forget_heap(bleio_adapter_obj_t *adapter) {
    // Unlike bleio_adapter_reset, this neither disconnects nor releases the link. It clears the
    // pointers into the heap, under the mask so that scan_recv_cb can't append to results about to
    // vanish.
    common_hal_mcu_disable_interrupts();
    bleio_connection_internal_t *slot = &bleio_connections[0];
    // The program's Connection object stays usable as a disconnected one should a finaliser or the
    // rest of the clean-up still look at it; the link itself stays in the slot.
    mark_connection_obj_gone(slot, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
    slot->connection_obj = ov_const_none;
    adapter->scan_results = nullptr;
    adapter->connection_objs = OV_OBJ_NULL;
    adapter->name = OV_OBJ_NULL;
    adapter->user_advertising = OV_OBJ_NULL;
    active_scan_results = nullptr;
    common_hal_mcu_enable_interrupts();
}

void common_hal_bleio_gc_collect(void) {
    // After a time-out, only the adapter's pointer still holds the results, so it is marked as
    // well as active_scan_results.
    gc_collect_ptr(common_hal_bleio_adapter_obj.scan_results);
    // Scans three consecutive object fields starting at name, so the struct must keep them side by
    // side and the count must follow any change to them.
    gc_collect_root((void **)&common_hal_bleio_adapter_obj.name, 3);  // name, connection_objs, user_advertising
    gc_collect_ptr(active_scan_results);
    gc_collect_root((void **)&bleio_connections[0].connection_obj, 1);
}
