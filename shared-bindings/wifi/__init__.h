// The wifi module's port interface: what the Python side calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common-hal/wifi/__init__.h"
#include "py/obj.h"

// These objects are only declared here; a source file that uses them must link against their
// single definition.
extern const ov_obj_type_t wifi_radio_type;
extern const ov_obj_type_t wifi_scannednetworks_type;
extern const ov_obj_type_t wifi_network_type;
extern const ov_obj_type_t wifi_monitor_type;
extern const ov_obj_type_t wifi_authmode_type;
extern const ov_obj_type_t wifi_packet_type;
extern const ov_obj_type_t wifi_power_management_type;

// wifi.AuthMode bits.
enum {
    // Each mode is a separate bit, so several fit in one integer: WPA2 with PSK is 8 | 32 = 40. A
    // new mode needs the next free power of two.
    AUTHMODE_OPEN = 1,
    AUTHMODE_WEP = 2,
    AUTHMODE_WPA = 4,
    AUTHMODE_WPA2 = 8,
    AUTHMODE_WPA3 = 16,
    AUTHMODE_PSK = 32,
    AUTHMODE_ENTERPRISE = 64,
};
// Unlike the AuthMode values, these are consecutive numbers and not bits, so they must be compared
// and not combined with |.
enum { POWER_MANAGEMENT_NONE = 0, POWER_MANAGEMENT_MIN = 1, POWER_MANAGEMENT_MAX = 2, POWER_MANAGEMENT_UNKNOWN = 3 };

// Radio.
bool common_hal_wifi_radio_get_enabled(wifi_radio_obj_t *self);
void common_hal_wifi_radio_set_enabled(wifi_radio_obj_t *self, bool enabled);
ov_obj_t common_hal_wifi_radio_get_hostname(wifi_radio_obj_t *self);
// The name comes without a length, so it has to be a zero-terminated string, unlike the byte
// buffers of connect.
void common_hal_wifi_radio_set_hostname(wifi_radio_obj_t *self, const char *hostname);
ov_obj_t common_hal_wifi_radio_get_mac_address(wifi_radio_obj_t *self);
// ssid, password and bssid each travel with their own length, so none of them depends on a
// terminating zero. The result is a plain int, not a Python object.
int common_hal_wifi_radio_connect(wifi_radio_obj_t *self, const uint8_t *ssid, size_t ssid_len, const uint8_t *password,
                                  size_t password_len, uint8_t channel, float timeout, const uint8_t *bssid,
                                  size_t bssid_len);
uint32_t wifi_radio_get_ipv4_address(wifi_radio_obj_t *self);
ov_obj_t common_hal_wifi_radio_start_scanning_networks(wifi_radio_obj_t *self, uint8_t start_channel,
                                                       uint8_t end_channel);
void common_hal_wifi_radio_stop_scanning_networks(wifi_radio_obj_t *self);

// ScannedNetworks: the next Network, or None at the end.
ov_obj_t common_hal_wifi_scannednetworks_next(wifi_scannednetworks_obj_t *self);

// Monitor.
void common_hal_wifi_monitor_construct(wifi_monitor_obj_t *self, uint8_t channel, size_t queue);
// Takes no object, so the answer cannot depend on a monitor chosen by the caller.
bool common_hal_wifi_monitor_deinited(void);
void common_hal_wifi_monitor_deinit(ov_obj_t self);
void common_hal_wifi_monitor_set_channel(wifi_monitor_obj_t *self, uint8_t channel);
ov_obj_t common_hal_wifi_monitor_get_channel(wifi_monitor_obj_t *self);
ov_obj_t common_hal_wifi_monitor_get_queue(wifi_monitor_obj_t *self);
ov_obj_t common_hal_wifi_monitor_get_lost(wifi_monitor_obj_t *self);
ov_obj_t common_hal_wifi_monitor_get_queued(wifi_monitor_obj_t *self);
ov_obj_t common_hal_wifi_monitor_get_packet(wifi_monitor_obj_t *self);
