// wifi.Radio: the one radio (wifi.radio). Every argument is checked; on this board many members
// answer with fixed values (the port layer has no association, DHCP or access-point mode).
#include <string.h>

#include "py/argcheck.h"
#include "py/enum.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/wifi/__init__.h"

// Turns Python calls on the radio into checked C arguments for the port layer. Properties go
// through one attribute handler, and methods are found in the locals dictionary after that handler
// declines the name. Methods with several arguments first parse them against a table, then
// validate ranges and buffers, and only then call the port, so bad input raises before the radio
// is touched. Scanning, connecting, the hostname and the enabled flag reach the port; several
// other members check their input and return a fixed answer. Hostname and password rules sit in
// helpers.
#define RADIO(o) ((wifi_radio_obj_t *)OV_OBJ_TO_PTR(o))

// Labels of ASCII letters, digits and '-' (1..63 each, not starting with '-'), separated by single
// dots; no leading dot; one trailing dot allowed.
static bool hostname_valid(const uint8_t *name, size_t len) {
    // Counts the characters of the current label. In "my-pc." it climbs to 5, the dot resets it to
    // 0 and the loop ends, so one trailing dot passes. A leading dot or a second dot in a row
    // meets a count of 0 and is refused.
    size_t label = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = name[i];
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A '-' is accepted only once the label has at least one character, which is what refuses
        // "-pc" and "a.-b".
        if (!alnum && !(c == '-' && label > 0)) return false;
        // The count is raised before the comparison, so the 63rd character passes and the 64th
        // fails.
        if (++label > 63) return false;
    }
    return len > 0;
}

// Accepts any object that offers a readable buffer. Length and spelling are both checked before
// the port sees the name, so a refused value leaves the current hostname in place.
static void set_hostname(ov_obj_t value) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(value, &bufinfo, OV_BUFFER_READ);
    // This limit also protects the copy below: 253 bytes plus the terminating zero exactly fill
    // the 254-byte array.
    ov_arg_validate_length_range(bufinfo.len, 1, 253, OV_QSTR_hostname);
    if (!hostname_valid((const uint8_t *)bufinfo.buf, bufinfo.len)) {
        ov_raise_ValueError(OV_MSG("invalid hostname"));
    }
    // A buffer object need not end in a zero byte, so the name is copied and terminated here. The
    // array lives on the stack and is valid only during the call to the port.
    char text[254];
    memcpy(text, bufinfo.buf, bufinfo.len);
    text[bufinfo.len] = 0;
    common_hal_wifi_radio_set_hostname(&common_hal_wifi_radio_obj, text);
}

// A password of 8..64 bytes; one of 64 must be hexadecimal.
static void validate_password(const ov_buffer_info_t *password) {
    ov_arg_validate_length_range(password->len, 8, 64, OV_QSTR_password);
    // Lengths 8 to 63 are accepted with any byte values. Exactly 64 is checked digit by digit, in
    // either letter case, so a 64-character phrase containing a space raises.
    if (password->len == 64) {
        const uint8_t *p = (const uint8_t *)password->buf;
        for (size_t i = 0; i < 64; i++) {
            bool hex = (p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f') || (p[i] >= 'A' && p[i] <= 'F');
            if (!hex) ov_raise_ValueError(OV_MSG("Invalid hex password"));
        }
    }
}

// Follows the runtime's attribute protocol: a null dest[0] is a read, the sentinel with a value in
// dest[1] is a write, and a write succeeds only when dest[0] is cleared. Cases without a store
// branch are therefore read-only, and deletion fails for every name.
static void radio_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    wifi_radio_obj_t *self = RADIO(self_in);
    bool load = dest[0] == OV_OBJ_NULL;
    bool store = dest[0] == OV_OBJ_SENTINEL && dest[1] != OV_OBJ_NULL;
    switch (attr) {
        case OV_QSTR_enabled:
            if (load) dest[0] = ov_obj_new_bool(common_hal_wifi_radio_get_enabled(self));
            // The comma keeps both the port call and the success mark under the one if; splitting
            // them into two statements without braces would clear dest[0] on reads as well.
            if (store) common_hal_wifi_radio_set_enabled(self, ov_obj_is_true(dest[1])), dest[0] = OV_OBJ_NULL;
            return;
        case OV_QSTR_hostname:
            if (load) dest[0] = common_hal_wifi_radio_get_hostname(self);
            if (store) set_hostname(dest[1]), dest[0] = OV_OBJ_NULL;
            return;
        case OV_QSTR_mac_address:
        // Both names give the same address, taken from the same port call.
        case OV_QSTR_mac_address_ap:
            if (load) dest[0] = common_hal_wifi_radio_get_mac_address(self);
            return;
        case OV_QSTR_tx_power:
            if (load) dest[0] = ov_obj_new_float(0.0f);
            // The conversion is there only for its error: a value that is not a number raises,
            // while a valid one is accepted and dropped, so the next read is still 0.0.
            if (store) (void)ov_obj_get_float(dest[1]), dest[0] = OV_OBJ_NULL;
            return;
        case OV_QSTR_power_management:
            // Reads give UNKNOWN whatever was assigned before, because the store branch checks the
            // value without keeping it.
            if (load) dest[0] = ov_enum_find(&wifi_power_management_type, POWER_MANAGEMENT_UNKNOWN);
            if (store) {
                // UNKNOWN can be read but not assigned, so writing back the value just read raises
                // ValueError.
                if (ov_enum_value(&wifi_power_management_type, dest[1], OV_QSTR_power_management) ==
                    POWER_MANAGEMENT_UNKNOWN) {
                    ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_power_management);
                }
                dest[0] = OV_OBJ_NULL;
            }
            return;
        case OV_QSTR_ap_active:
        case OV_QSTR_connected:
            if (load) dest[0] = ov_const_false;
            return;
        case OV_QSTR_stations_ap:
            // A new list per read, so changes made by one caller do not show up in the next read.
            if (load) dest[0] = ov_obj_new_list(0, nullptr);
            return;
        case OV_QSTR_ap_info:
        case OV_QSTR_ipv4_gateway:
        case OV_QSTR_ipv4_gateway_ap:
        case OV_QSTR_ipv4_subnet:
        case OV_QSTR_ipv4_subnet_ap:
        case OV_QSTR_ipv4_address:
        case OV_QSTR_ipv4_address_ap:
        case OV_QSTR_addresses:
        case OV_QSTR_addresses_ap:
            // The names grouped above share this answer and have no store branch, so assigning to
            // them fails.
            if (load) dest[0] = ov_const_none;
            return;
        case OV_QSTR_ipv4_dns:
            if (load) dest[0] = ov_const_none;
            // Any value is accepted without a check and dropped; the next read is None again.
            if (store) dest[0] = OV_OBJ_NULL;
            return;
        case OV_QSTR_dns:
            // Reads as an empty tuple rather than None, so a program can loop over it or take its
            // length. Writes are accepted and dropped.
            if (load) dest[0] = ov_obj_new_tuple(0, nullptr);
            if (store) dest[0] = OV_OBJ_NULL;
            return;
        default:
            if (load) dest[1] = OV_OBJ_SENTINEL;  // methods come from the locals
            return;
    }
}

static ov_obj_t radio_start_scanning_networks(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_start_channel, ARG_stop_channel };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_start_channel, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_stop_channel, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 11}},
    };
    ov_arg_val_t args[2];
    // pos_args[0] is the radio itself, so parsing starts one place later with one argument fewer.
    // The other keyword methods below do the same.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    // The range 1..14 also makes the later casts to uint8_t lossless.
    ov_int_t start = ov_arg_validate_int_range(args[ARG_start_channel].u_int, 1, 14, OV_QSTR_start_channel);
    ov_int_t stop = ov_arg_validate_int_range(args[ARG_stop_channel].u_int, 1, 14, OV_QSTR_stop_channel);
    // Reversed limits are swapped rather than refused: start 11 with stop 3 scans from 3 to 11.
    if (start > stop) {
        ov_int_t t = start;
        start = stop;
        stop = t;
    }
    // The port's return value goes straight back to the caller as the result to iterate over.
    return common_hal_wifi_radio_start_scanning_networks(RADIO(pos_args[0]), uint8_t(start), uint8_t(stop));
}
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_start_scanning_networks_obj, 1, radio_start_scanning_networks);

static ov_obj_t radio_stop_scanning_networks(ov_obj_t self) {
    common_hal_wifi_radio_stop_scanning_networks(RADIO(self));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(radio_stop_scanning_networks_obj, radio_stop_scanning_networks);

// start_station, stop_station, stop_ap, stop_dhcp, start_dhcp_ap, stop_dhcp_ap: nothing here.
static ov_obj_t radio_nothing(ov_obj_t self) { return ov_const_none; }
static OV_DEFINE_CONST_FUN_OBJ_1(radio_nothing_obj, radio_nothing);

// Parsing runs only to reject unknown or surplus arguments; the two flags have no effect on the
// result.
static ov_obj_t radio_start_dhcp(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_ipv4, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_ipv6, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[2];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_start_dhcp_obj, 1, radio_start_dhcp);

// Validates a full access-point request and returns None without calling the port. The order of
// the checks decides which error appears first: authmode, then ssid, password buffer, channel, and
// last whether password and authmode fit together.
static ov_obj_t radio_start_ap(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_ssid, ARG_password, ARG_channel, ARG_authmode, ARG_max_connections };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_ssid, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_password, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_channel, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_authmode, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_max_connections, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 4}},
    };
    ov_arg_val_t args[5];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 5, allowed_args, args);
    // Zero stands for no mode requested. An empty iterable also leaves it at zero and so gets the
    // same default as an omitted argument.
    uint32_t authmode = 0;
    if (args[ARG_authmode].u_obj != OV_OBJ_NULL) {
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iter = ov_getiter(args[ARG_authmode].u_obj, &iter_buf);
        ov_obj_t item;
        while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
            // Members are combined by OR, so [WPA, WPA2] becomes a single mask with both, and
            // repeated members change nothing.
            authmode |= uint32_t(ov_enum_value(&wifi_authmode_type, item, OV_QSTR_authmode));
        }
    }
    ov_buffer_info_t ssid;
    ov_get_buffer_raise(args[ARG_ssid].u_obj, &ssid, OV_BUFFER_READ);
    ov_arg_validate_length_range(ssid.len, 1, 32, OV_QSTR_ssid);
    // Starts with length 0, so an omitted password, None and an empty buffer all look the same to
    // the checks below.
    ov_buffer_info_t password = {nullptr, 0, 'B'};
    if (args[ARG_password].u_obj != OV_OBJ_NULL && args[ARG_password].u_obj != ov_const_none) {
        ov_get_buffer_raise(args[ARG_password].u_obj, &password, OV_BUFFER_READ);
    }
    // Called for its error alone; the returned channel is not needed.
    ov_arg_validate_int_range(args[ARG_channel].u_int, 1, 13, OV_QSTR_channel);
    // With no mode given, the password decides: "abcdefgh" selects the WPA, WPA2 and PSK mask and
    // passes the length check with 8 bytes, while no password selects OPEN.
    if (authmode == 0) {
        if (password.len > 0) {
            authmode = AUTHMODE_WPA | AUTHMODE_WPA2 | AUTHMODE_PSK;
            validate_password(&password);
        } else {
            authmode = AUTHMODE_OPEN;
        }
    } else if (authmode == AUTHMODE_OPEN) {
        // This branch needs the mask to be exactly OPEN; OPEN combined with another mode goes to
        // the password check instead.
        if (password.len > 0) ov_raise_ValueError(OV_MSG("AuthMode.OPEN is not used with password"));
    } else {
        // A password is compulsory here: a missing one has length 0 and fails the minimum of 8.
        validate_password(&password);
    }
    return ov_const_none;
}
// The 2 is the minimum number of positional arguments, the radio and the ssid.
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_start_ap_obj, 2, radio_start_ap);

// Collects ssid, password and bssid as pointer and length pairs, hands them to the port in one
// call, and turns the returned status into None or a ConnectionError.
static ov_obj_t radio_connect(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_ssid, ARG_password, ARG_channel, ARG_bssid, ARG_timeout };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_ssid, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_password, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_channel, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_bssid, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_timeout, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[5];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 5, allowed_args, args);
    // None is passed to the port as 0.0; anything else must convert to a float or the call raises
    // before connecting.
    float timeout = 0.0f;
    if (args[ARG_timeout].u_obj != ov_const_none) timeout = ov_obj_get_float(args[ARG_timeout].u_obj);
    ov_buffer_info_t ssid;
    ov_get_buffer_raise(args[ARG_ssid].u_obj, &ssid, OV_BUFFER_READ);
    ov_arg_validate_length_range(ssid.len, 1, 32, OV_QSTR_ssid);
    ov_buffer_info_t password = {nullptr, 0, 'B'};
    if (args[ARG_password].u_obj != OV_OBJ_NULL && args[ARG_password].u_obj != ov_const_none) {
        ov_get_buffer_raise(args[ARG_password].u_obj, &password, OV_BUFFER_READ);
        // An empty password counts as none given, so it skips the minimum length of 8 and reaches
        // the port with length 0.
        if (password.len > 0) validate_password(&password);
    }
    ov_buffer_info_t bssid = {nullptr, 0, 'B'};
    if (args[ARG_bssid].u_obj != ov_const_none) {
        ov_get_buffer_raise(args[ARG_bssid].u_obj, &bssid, OV_BUFFER_READ);
        // An explicit bssid must have exactly 6 bytes, so a length of 0 at the port can only mean
        // that none was given.
        if (bssid.len != 6) ov_raise_ValueError(OV_MSG("Invalid BSSID"));
    }
    // The pointers refer to the argument objects' own buffers, and each length travels with its
    // pointer because the bytes need not end in a zero.
    int result = common_hal_wifi_radio_connect(
        RADIO(pos_args[0]), (const uint8_t *)ssid.buf, ssid.len, (const uint8_t *)password.buf, password.len,
        uint8_t(args[ARG_channel].u_int), timeout, (const uint8_t *)bssid.buf, bssid.len);
    // Only 0 is success. The raising calls do not return, so the cases need no break; an unlisted
    // status such as 205 is reported as "Unknown failure 205".
    switch (result) {
        case 0: return ov_const_none;
        case 201: ov_raise_ConnectionError(OV_MSG("No network with that ssid"));
        case 202: ov_raise_ConnectionError(OV_MSG("Authentication failure"));
        default: ov_raise_msg_varg(&ov_type_ConnectionError, OV_MSG("Unknown failure %d"), result);
    }
}
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_connect_obj, 2, radio_connect);

// Enforces that ipv4, netmask and gateway are present and passed by keyword. Their values are not
// examined and no address is set.
static ov_obj_t radio_set_ipv4_address(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_ipv4, OV_ARG_OBJ | OV_ARG_REQUIRED | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_netmask, OV_ARG_OBJ | OV_ARG_REQUIRED | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_gateway, OV_ARG_OBJ | OV_ARG_REQUIRED | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_ipv4_dns, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[4];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed_args, args);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_set_ipv4_address_obj, 1, radio_set_ipv4_address);

// The access-point counterpart has the same three required keywords but takes no ipv4_dns.
static ov_obj_t radio_set_ipv4_address_ap(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_ipv4, OV_ARG_OBJ | OV_ARG_REQUIRED | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_netmask, OV_ARG_OBJ | OV_ARG_REQUIRED | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_gateway, OV_ARG_OBJ | OV_ARG_REQUIRED | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
    };
    ov_arg_val_t args[3];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed_args, args);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_set_ipv4_address_ap_obj, 1, radio_set_ipv4_address_ap);

// Requires an ip but does not look at it, and answers 0.0 without sending anything, so the result
// says nothing about whether a host is reachable.
static ov_obj_t radio_ping(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_ip, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_timeout, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[2];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    // Index 1 is the timeout; it is converted only so that a value that is not a number raises.
    if (args[1].u_obj != ov_const_none) (void)ov_obj_get_float(args[1].u_obj);
    return ov_obj_new_float(0.0f);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(radio_ping_obj, 2, radio_ping);

// Six names share radio_nothing_obj. Giving one of them real behaviour means pointing its entry at
// a function object of its own, since changing the shared function would alter all six.
static const ov_rom_map_elem_t radio_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_start_scanning_networks), OV_ROM_PTR(&radio_start_scanning_networks_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_scanning_networks), OV_ROM_PTR(&radio_stop_scanning_networks_obj)},
    {OV_ROM_QSTR(OV_QSTR_start_station), OV_ROM_PTR(&radio_nothing_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_station), OV_ROM_PTR(&radio_nothing_obj)},
    {OV_ROM_QSTR(OV_QSTR_start_ap), OV_ROM_PTR(&radio_start_ap_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_ap), OV_ROM_PTR(&radio_nothing_obj)},
    {OV_ROM_QSTR(OV_QSTR_start_dhcp), OV_ROM_PTR(&radio_start_dhcp_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_dhcp), OV_ROM_PTR(&radio_nothing_obj)},
    {OV_ROM_QSTR(OV_QSTR_start_dhcp_ap), OV_ROM_PTR(&radio_nothing_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_dhcp_ap), OV_ROM_PTR(&radio_nothing_obj)},
    {OV_ROM_QSTR(OV_QSTR_connect), OV_ROM_PTR(&radio_connect_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_ipv4_address), OV_ROM_PTR(&radio_set_ipv4_address_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_ipv4_address_ap), OV_ROM_PTR(&radio_set_ipv4_address_ap_obj)},
    {OV_ROM_QSTR(OV_QSTR_ping), OV_ROM_PTR(&radio_ping_obj)},
};
static OV_DEFINE_CONST_DICT(radio_locals_dict, radio_locals_dict_table);

// No make_new is given, so a program cannot create a Radio and uses the existing instance exported
// by the module.
OV_DEFINE_CONST_OBJ_TYPE(wifi_radio_type, OV_QSTR_Radio, OV_TF_NONE, attr, radio_attr, locals_dict, &radio_locals_dict);
