/*
 * Gives Python code a handle on the adapter's one connection slot. A live handle points at the
 * slot and the slot points back at it, so repeated lookups return the same object while the link
 * lasts. Calls that need the host's connection borrow a counted reference through take_conn, use
 * it with interrupts enabled again, and then release it.
 */
#include "common-hal/_bleio/Connection.h"

#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

ov_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *internal) {
    if (internal == nullptr) return ov_const_none;
    // Both None and null mean that the slot has no Connection object yet.
    if (internal->connection_obj != ov_const_none && internal->connection_obj != OV_OBJ_NULL) {
        return internal->connection_obj;
    }
    bleio_connection_obj_t *obj = ov_obj_malloc(bleio_connection_obj_t, &bleio_connection_type);
    common_hal_mcu_disable_interrupts();
    // The link may have gone down while the object was made.
    if (internal->conn != nullptr) {
        // Both links are stored under the mask, so the host thread cannot clear the slot between
        // the test and the stores.
        obj->connection = internal;
        internal->connection_obj = OV_OBJ_FROM_PTR(obj);
    } else {
        obj->disconnect_reason = BT_HCI_ERR_REMOTE_USER_TERM_CONN;
    }
    common_hal_mcu_enable_interrupts();
    return OV_OBJ_FROM_PTR(obj);
}

// The tracked connection with one reference for the caller, or null once the link is gone.
static struct bt_conn *take_conn(bleio_connection_obj_t *self) {
    common_hal_mcu_disable_interrupts();
    struct bt_conn *conn = self->connection != nullptr ? self->connection->conn : nullptr;
    // The reference is taken before the mask is lifted; otherwise a disconnect could release the
    // connection while the caller still uses it.
    if (conn != nullptr) conn = bt_conn_ref(conn);
    common_hal_mcu_enable_interrupts();
    return conn;
}

bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self) {
    struct bt_conn *conn = take_conn(self);
    if (conn == nullptr) return false;
    struct bt_conn_info info;
    // A link that is still closing down counts as connected.
    bool connected = bt_conn_get_info(conn, &info) == 0 &&
                     (info.state == BT_CONN_STATE_CONNECTED || info.state == BT_CONN_STATE_DISCONNECTING);
    bt_conn_unref(conn);
    return connected;
}

void common_hal_bleio_connection_disconnect(bleio_connection_obj_t *self) {
    struct bt_conn *conn = take_conn(self);
    if (conn == nullptr) return;
    int err = bt_conn_disconnect(conn, BT_HCI_ERR_REMOTE_USER_TERM_CONN);
    bt_conn_unref(conn);
    common_hal_bleio_adapter_obj.connection_objs = OV_OBJ_NULL;
    // A link that is already gone is what the caller wanted, so that result raises nothing.
    if (err != -TW_ENOTCONN) raise_zephyr_error(err);
}

void bleio_connection_ensure_connected(bleio_connection_obj_t *self) {
    if (self->connection == nullptr) {
        ov_raise_ConnectionError(
            OV_MSG("Connection has been disconnected and can no longer be used. Create a new connection."));
    }
}

ov_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_obj_t *self) {
    bleio_connection_ensure_connected(self);
    // The link can drop after the check above, so the reference has to be tested again.
    struct bt_conn *conn = take_conn(self);
    if (conn == nullptr) {
        ov_raise_ConnectionError(
            OV_MSG("Connection has been disconnected and can no longer be used. Create a new connection."));
    }
    uint16_t mtu = bt_gatt_get_mtu(conn);
    bt_conn_unref(conn);
    // An ATT header takes 3 bytes of the MTU: 23 leaves 20 and 247 leaves 244. An MTU of 2 or
    // less, which would wrap or go negative, yields 20, the payload of the default MTU.
    return mtu > 2 ? mtu - 3 : 20;
}
