// The one Bluetooth adapter over the RTOS's Bluetooth host.
//
// Guarantees:
// - The host thread (scan reports, scan time-out, connection events) touches only
//   active_scan_results, the ScanResults ring, the connection slot and the adapter's cached
//   connection tuple, and only under the interrupt mask; the main thread changes them under the
//   mask too. Nothing allocates on the host thread.
// - Every heap pointer held here (the adapter's results and tuple, the active results, the slot's
//   Connection object) is reported by common_hal_bleio_gc_collect, and all of them are dropped by
//   bleio_user_reset before the run's heap goes.
// - The slot holds one host reference to its connection while it tracks it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "rtos/bluetooth.h"
#include "shared-module/_bleio/Address.h"
#include "shared-module/_bleio/ScanResults.h"

typedef struct {
    ov_obj_base_t base;
    bleio_scanresults_obj_t *scan_results;
    ov_obj_t name;
    ov_obj_t connection_objs;  // cached tuple, or null
    ov_obj_t user_advertising;
} bleio_adapter_obj_t;

typedef struct {
    struct bt_conn *conn;     // holding one reference, or null
    ov_obj_t connection_obj;  // its Connection, or None
} bleio_connection_internal_t;

extern bleio_adapter_obj_t common_hal_bleio_adapter_obj;
extern const ov_obj_type_t bleio_adapter_type;
extern bleio_connection_internal_t bleio_connections[1];

void common_hal_bleio_init(void);
void common_hal_bleio_gc_collect(void);
void bleio_adapter_reset(bleio_adapter_obj_t *adapter);
// Heap objects of the run go: the slot's Connection object, cached results and tuple.
void bleio_adapter_forget_heap(bleio_adapter_obj_t *adapter);

bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled);
ov_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name);
void common_hal_bleio_adapter_set_tx_power(bleio_adapter_obj_t *self, int8_t dbm);
void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, ov_float_t interval, const uint8_t *data,
                                                size_t data_len, const uint8_t *scan_response, size_t scan_response_len,
                                                int8_t tx_power, const bleio_address_obj_t *directed_to);
void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self);
ov_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, const uint8_t *prefixes, size_t prefix_length,
                                             bool extended, ov_int_t buffer_size, ov_float_t timeout,
                                             ov_float_t interval, ov_float_t window, ov_int_t minimum_rssi,
                                             bool active);
void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self);
ov_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address, ov_float_t timeout);
bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self);
ov_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self);
