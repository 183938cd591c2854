// wifi.Network (read-only records of one scan result) and wifi.ScannedNetworks (the scan iterator).
#include "py/runtime.h"
#include "shared-bindings/wifi/__init__.h"

// Builds each attribute from the stored scan record at the moment it is read, and returns at once
// for writes and deletes, which makes the record read-only. The scan iterator fetches its entries
// one by one from the port.
static void wifi_network_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) return;
    const struct wifi_scan_result *r = &((wifi_network_obj_t *)OV_OBJ_TO_PTR(self_in))->scan_result;
    switch (attr) {
        case OV_QSTR_ssid: {
            // The stored length is capped, so at most WIFI_SSID_MAX_LEN bytes are read from the
            // record.
            size_t len = r->ssid_length > WIFI_SSID_MAX_LEN ? WIFI_SSID_MAX_LEN : r->ssid_length;
            dest[0] = ov_obj_new_str((const char *)r->ssid, len);
            return;
        }
        case OV_QSTR_bssid:
            dest[0] = ov_obj_new_bytes(r->mac, r->mac_length > WIFI_MAC_ADDR_LEN ? WIFI_MAC_ADDR_LEN : r->mac_length);
            return;
        case OV_QSTR_rssi: dest[0] = OV_OBJ_NEW_SMALL_INT(r->rssi); return;
        case OV_QSTR_channel: dest[0] = OV_OBJ_NEW_SMALL_INT(r->channel); return;
        case OV_QSTR_country: dest[0] = ov_const_none; return;
        // A fresh empty list on every read, so a caller changing it affects nobody else.
        case OV_QSTR_authmode: dest[0] = ov_obj_new_list(0, nullptr); return;
        default: return;
    }
}
OV_DEFINE_CONST_OBJ_TYPE(wifi_network_type, OV_QSTR_Network, OV_TF_NONE, attr, wifi_network_attr);

static ov_obj_t wifi_scannednetworks_iternext(ov_obj_t self_in) {
    ov_obj_t next = common_hal_wifi_scannednetworks_next((wifi_scannednetworks_obj_t *)OV_OBJ_TO_PTR(self_in));
    // The port marks the end with None, which has to become the runtime's stop marker or a loop
    // would receive None as an entry.
    return next == ov_const_none ? OV_OBJ_STOP_ITERATION : next;
}
OV_DEFINE_CONST_OBJ_TYPE(wifi_scannednetworks_type, OV_QSTR_ScannedNetworks, OV_TF_ITER_NEXT, iternext,
                         wifi_scannednetworks_iternext);
