// The wifi module: the radio singleton, Network, ScannedNetworks, Monitor, Station and the enum
// classes. Importing it sets the radio up for the program (common_hal_wifi_init(true)).
#include "shared-bindings/wifi/__init__.h"

#include "py/argcheck.h"
#include "py/enum.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"

// ---- enum classes ----
OV_DEFINE_ENUM_MEMBER(wifi_authmode, OPEN, AUTHMODE_OPEN);
// These values are combined by OR when Radio.start_ap reads its authmode argument, so a new member
// needs a value that stays distinct within a mask.
OV_DEFINE_ENUM_MEMBER(wifi_authmode, WEP, AUTHMODE_WEP);
OV_DEFINE_ENUM_MEMBER(wifi_authmode, WPA, AUTHMODE_WPA);
OV_DEFINE_ENUM_MEMBER(wifi_authmode, WPA2, AUTHMODE_WPA2);
OV_DEFINE_ENUM_MEMBER(wifi_authmode, WPA3, AUTHMODE_WPA3);
OV_DEFINE_ENUM_MEMBER(wifi_authmode, PSK, AUTHMODE_PSK);
OV_DEFINE_ENUM_MEMBER(wifi_authmode, ENTERPRISE, AUTHMODE_ENTERPRISE);
// Maps the Python names to the member objects defined above. A new member needs both its
// definition and an entry here, or it cannot be reached by name.
static const ov_rom_map_elem_t wifi_authmode_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(wifi_authmode, OPEN),       OV_ENUM_MEMBER_ENTRY(wifi_authmode, WEP),
    OV_ENUM_MEMBER_ENTRY(wifi_authmode, WPA),        OV_ENUM_MEMBER_ENTRY(wifi_authmode, WPA2),
    OV_ENUM_MEMBER_ENTRY(wifi_authmode, WPA3),       OV_ENUM_MEMBER_ENTRY(wifi_authmode, PSK),
    OV_ENUM_MEMBER_ENTRY(wifi_authmode, ENTERPRISE),
};
// Completes the class that the module table exports as wifi_authmode_type, the same type
// Radio.start_ap uses to convert each item it is given.
OV_DEFINE_ENUM_TYPE(wifi_authmode, OV_QSTR_wifi, OV_QSTR_AuthMode);

OV_DEFINE_ENUM_MEMBER(wifi_power_management, NONE, POWER_MANAGEMENT_NONE);
OV_DEFINE_ENUM_MEMBER(wifi_power_management, MIN, POWER_MANAGEMENT_MIN);
OV_DEFINE_ENUM_MEMBER(wifi_power_management, MAX, POWER_MANAGEMENT_MAX);
// This is the value Radio.power_management reports on reading; the radio refuses it on assignment,
// unlike the three members before it.
OV_DEFINE_ENUM_MEMBER(wifi_power_management, UNKNOWN, POWER_MANAGEMENT_UNKNOWN);
static const ov_rom_map_elem_t wifi_power_management_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(wifi_power_management, NONE),
    OV_ENUM_MEMBER_ENTRY(wifi_power_management, MIN),
    OV_ENUM_MEMBER_ENTRY(wifi_power_management, MAX),
    OV_ENUM_MEMBER_ENTRY(wifi_power_management, UNKNOWN),
};
OV_DEFINE_ENUM_TYPE(wifi_power_management, OV_QSTR_wifi, OV_QSTR_PowerManagement);

// The members are numbered 0 to 3 in sequence; unlike the AuthMode members, they are not combined
// into a mask in this module.
OV_DEFINE_ENUM_MEMBER(wifi_packet, CH, 0);
OV_DEFINE_ENUM_MEMBER(wifi_packet, LEN, 1);
OV_DEFINE_ENUM_MEMBER(wifi_packet, RAW, 2);
OV_DEFINE_ENUM_MEMBER(wifi_packet, RSSI, 3);
static const ov_rom_map_elem_t wifi_packet_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(wifi_packet, CH),
    OV_ENUM_MEMBER_ENTRY(wifi_packet, LEN),
    OV_ENUM_MEMBER_ENTRY(wifi_packet, RAW),
    OV_ENUM_MEMBER_ENTRY(wifi_packet, RSSI),
};
OV_DEFINE_ENUM_TYPE(wifi_packet, OV_QSTR_wifi, OV_QSTR_Packet);

// ---- Station: a record of (mac_address, rssi, ipv4_address), made as an attribute tuple ----
static const qstr_short_t wifi_station_fields[] = {OV_QSTR_mac_address, OV_QSTR_rssi, OV_QSTR_ipv4_address};

// All three arguments are required, by position or by keyword, and are stored as given with no
// check on their types. The type argument is not used: the result is an attribute tuple, so its
// fields can be read by name or by index and cannot be assigned.
static ov_obj_t wifi_station_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    enum { ARG_mac_address, ARG_rssi, ARG_ipv4_address };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_mac_address, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_rssi, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_ipv4_address, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed_args, vals);
    // The order must match wifi_station_fields, because names and values are paired by position:
    // index 0 is mac_address, 1 is rssi and 2 is ipv4_address. Swapping two items here would
    // silently swap what the names return.
    ov_obj_t items[3] = {vals[0].u_obj, vals[1].u_obj, vals[2].u_obj};
    return ov_obj_new_attrtuple(wifi_station_fields, 3, items);
}
OV_DEFINE_CONST_OBJ_TYPE(wifi_station_type, OV_QSTR_Station, OV_TF_NONE, make_new, wifi_station_make_new);

// ---- module ----
static ov_obj_t wifi___init__(void) {
    // The import machinery runs this through the __init__ entry in the table below, so the radio
    // is set up before the program can use the imported module.
    common_hal_wifi_init(true);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(wifi___init___obj, wifi___init__);

// Radio is the type, while the lower-case radio is the one ready-made instance that programs work
// with. Network and ScannedNetworks are listed so they can be named, but they define no
// constructor; their objects come from scanning.
static const ov_rom_map_elem_t wifi_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_wifi)},
    {OV_ROM_QSTR(OV_QSTR___init__), OV_ROM_PTR(&wifi___init___obj)},
    {OV_ROM_QSTR(OV_QSTR_AuthMode), OV_ROM_PTR(&wifi_authmode_type)},
    {OV_ROM_QSTR(OV_QSTR_Monitor), OV_ROM_PTR(&wifi_monitor_type)},
    {OV_ROM_QSTR(OV_QSTR_Network), OV_ROM_PTR(&wifi_network_type)},
    {OV_ROM_QSTR(OV_QSTR_Packet), OV_ROM_PTR(&wifi_packet_type)},
    {OV_ROM_QSTR(OV_QSTR_PowerManagement), OV_ROM_PTR(&wifi_power_management_type)},
    {OV_ROM_QSTR(OV_QSTR_Radio), OV_ROM_PTR(&wifi_radio_type)},
    {OV_ROM_QSTR(OV_QSTR_ScannedNetworks), OV_ROM_PTR(&wifi_scannednetworks_type)},
    {OV_ROM_QSTR(OV_QSTR_Station), OV_ROM_PTR(&wifi_station_type)},
    {OV_ROM_QSTR(OV_QSTR_radio), OV_ROM_PTR(&common_hal_wifi_radio_obj)},
};
static OV_DEFINE_CONST_DICT(wifi_module_globals, wifi_module_globals_table);

extern const ov_obj_module_t ov_module_wifi;
OV_DEFINE_CONST_MODULE(ov_module_wifi, wifi_module_globals);
// Ties the module object to the name wifi, which is what makes the import statement find it.
OV_REGISTER_MODULE(OV_QSTR_wifi, ov_module_wifi);
