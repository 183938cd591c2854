// _bleio.Adapter: the argument side of the one adapter (_bleio.adapter).
#include "common-hal/_bleio/Adapter.h"

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/__init__.h"

// In seconds. It stands in for an omitted advertising interval, scan interval or scan window.
#define INTERVAL_DEFAULT (0.1f)
#define ADV_INTERVAL_MIN (0.02f)
#define ADV_INTERVAL_MAX (10.24f)
#define SCAN_INTERVAL_MIN (0.0025f)
// 40.959375 s, compared a little below it so that the float of the text passes.
#define SCAN_INTERVAL_MAX (40.959373f)

static bleio_adapter_obj_t *adapter_self(ov_obj_t o) { return (bleio_adapter_obj_t *)OV_OBJ_TO_PTR(o); }

// Construction raises whatever the arguments are, so scripts have to use the existing adapter
// object.
static ov_obj_t bleio_adapter_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_raise_NotImplementedError(OV_MSG("Cannot create a new Adapter; use _bleio.adapter;"));
}

// Turns the script's arguments into plain C values and checks them before the common_hal call, so
// a refused argument raises before advertising is touched.
static ov_obj_t bleio_adapter_start_advertising(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // These indexes must keep the order of allowed_args, because the parser fills args by table
    // position. A new argument has to be added at the same place in both.
    enum {
        ARG_data,
        ARG_scan_response,
        ARG_connectable,
        ARG_anonymous,
        ARG_timeout,
        ARG_interval,
        ARG_tx_power,
        ARG_directed_to
    };
    // OV_OBJ_NULL as the interval default marks an omitted argument, which is then replaced by
    // INTERVAL_DEFAULT. The None defaults of scan_response and directed_to also let a script pass
    // None outright to mean absent.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_data, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_scan_response, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_connectable, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_anonymous, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_timeout, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_interval, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_tx_power, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_directed_to, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the adapter itself, so parsing starts one further on with one argument fewer.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    bleio_adapter_obj_t *self = adapter_self(pos_args[0]);

    ov_buffer_info_t data;
    ov_get_buffer_raise(args[ARG_data].u_obj, &data, OV_BUFFER_READ);
    // Without a scan response the pointer stays null and the length 0, and the length is what the
    // later check looks at.
    ov_buffer_info_t scan_response = {nullptr, 0, 0};
    if (args[ARG_scan_response].u_obj != ov_const_none) {
        ov_get_buffer_raise(args[ARG_scan_response].u_obj, &scan_response, OV_BUFFER_READ);
    }
    ov_float_t interval =
        args[ARG_interval].u_obj == OV_OBJ_NULL ? INTERVAL_DEFAULT : ov_obj_get_float(args[ARG_interval].u_obj);
    // Both limits themselves are accepted. The message carries them as text, so it must be changed
    // together with the macros.
    if (interval < ADV_INTERVAL_MIN || interval > ADV_INTERVAL_MAX) {
        ov_raise_ValueError_varg(OV_MSG("interval must be in range %s-%s"), "0.02", "10.24");
    }
    // Zero, the default, is accepted; a negative timeout raises.
    ov_int_t timeout = ov_arg_validate_int_min(args[ARG_timeout].u_int, 0, OV_QSTR_timeout);
    bool connectable = args[ARG_connectable].u_bool;
    bool directed = args[ARG_directed_to].u_obj != ov_const_none;
    // Legacy Bluetooth advertising data holds at most 31 bytes, so 32 or more is handled as
    // extended advertising. There a connectable advertisement may not carry a scan response: 40
    // bytes of data with a 5-byte response raise, while 20 bytes with the same response pass.
    // Directed advertising has to be connectable at either length.
    if (data.len >= 32) {
        if (connectable && scan_response.len > 0) {
            ov_raise_bleio_BluetoothError(
                OV_MSG("Cannot have scan responses for extended, connectable advertisements."));
        }
        if (!connectable && directed) {
            ov_raise_bleio_BluetoothError(OV_MSG("Only connectable advertisements can be directed"));
        }
    } else if (!connectable && directed) {
        ov_raise_bleio_BluetoothError(OV_MSG("Only connectable advertisements can be directed"));
    }
    // Stays null for an undirected advertisement; otherwise it points at the script's own Address
    // object, after its type has been checked.
    const bleio_address_obj_t *directed_to = nullptr;
    if (directed) {
        directed_to = (const bleio_address_obj_t *)OV_OBJ_TO_PTR(
            ov_arg_validate_type(args[ARG_directed_to].u_obj, &bleio_address_type, OV_QSTR_directed_to));
    }
    common_hal_bleio_adapter_start_advertising(
        self, connectable, args[ARG_anonymous].u_bool, uint32_t(timeout), interval, (const uint8_t *)data.buf, data.len,
        (const uint8_t *)scan_response.buf, scan_response.len, int8_t(args[ARG_tx_power].u_int), directed_to);
    return ov_const_none;
}
// The 1 accounts for the adapter, which the function reads as pos_args[0].
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_advertising_obj, 1, bleio_adapter_start_advertising);

static ov_obj_t bleio_adapter_stop_advertising(ov_obj_t self_in) {
    common_hal_bleio_adapter_stop_advertising(adapter_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_advertising_obj, bleio_adapter_stop_advertising);

// Checks the scan settings against each other as well as one by one. interval is settled first,
// because both timeout and window are compared with it.
static ov_obj_t bleio_adapter_start_scan(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum {
        ARG_prefixes,
        ARG_buffer_size,
        ARG_extended,
        ARG_timeout,
        ARG_interval,
        ARG_window,
        ARG_minimum_rssi,
        ARG_active
    };
    // Each scan argument is keyword-only, and each has a default, so start_scan() may be called
    // bare. interval and window use OV_OBJ_NULL to tell an omitted value from a given one.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_prefixes, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_empty_bytes}},
        {OV_QSTR_buffer_size, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 512}},
        {OV_QSTR_extended, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_timeout, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_interval, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_window, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_minimum_rssi, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = -80}},
        {OV_QSTR_active, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    bleio_adapter_obj_t *self = adapter_self(pos_args[0]);

    // None and 0 both arrive here as 0, which is exempt from the comparison with interval below.
    ov_float_t timeout = 0;
    if (args[ARG_timeout].u_obj != ov_const_none) {
        timeout = ov_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 0, OV_QSTR_timeout);
    }
    ov_float_t interval =
        args[ARG_interval].u_obj == OV_OBJ_NULL ? INTERVAL_DEFAULT : ov_obj_get_float(args[ARG_interval].u_obj);
    // The upper macro lies slightly below the number in the message, so a script that passes
    // 40.959375 itself might miss an exact comparison but meets this one only if its float is no
    // larger than the macro.
    if (interval < SCAN_INTERVAL_MIN || interval > SCAN_INTERVAL_MAX) {
        ov_raise_ValueError_varg(OV_MSG("interval must be in range %s-%s"), "0.0025", "40.959375");
    }
    // A timeout shorter than one interval is refused: 0.05 with the default interval of 0.1
    // raises, while 0.1 passes.
    if (timeout != 0 && timeout < interval) ov_raise_ValueError(OV_MSG("non-zero timeout must be >= interval"));
    // An omitted window is 0.1 s whatever the interval is. A script that asks for an interval of
    // 0.05 therefore has to pass a window too, or the next check raises.
    ov_float_t window =
        args[ARG_window].u_obj == OV_OBJ_NULL ? INTERVAL_DEFAULT : ov_obj_get_float(args[ARG_window].u_obj);
    if (window > interval) ov_raise_ValueError(OV_MSG("window must be <= interval"));
    ov_buffer_info_t prefixes;
    ov_get_buffer_raise(args[ARG_prefixes].u_obj, &prefixes, OV_BUFFER_READ);
    // Only the raw pointer and length go on to the scan, not the object that owns them, and memory
    // outside the collected heap is refused. An empty buffer skips the test, which lets the
    // default empty bytes through wherever they are stored.
    if (prefixes.len > 0 && !gc_ptr_on_heap(prefixes.buf)) {
        ov_raise_ValueError(OV_MSG("Prefix buffer must be on the heap"));
    }
    // At least one byte is required; zero and negative sizes raise here.
    ov_int_t buffer_size = ov_arg_validate_int_min(args[ARG_buffer_size].u_int, 1, OV_QSTR_buffer_size);
    // The object that comes back is handed to the script unchanged.
    return common_hal_bleio_adapter_start_scan(self, (const uint8_t *)prefixes.buf, prefixes.len,
                                               args[ARG_extended].u_bool, buffer_size, timeout, interval, window,
                                               args[ARG_minimum_rssi].u_int, args[ARG_active].u_bool);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_scan_obj, 1, bleio_adapter_start_scan);

static ov_obj_t bleio_adapter_stop_scan(ov_obj_t self_in) {
    common_hal_bleio_adapter_stop_scan(adapter_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_scan_obj, bleio_adapter_stop_scan);

// Both arguments are required, and timeout has to be given by keyword. The null defaults in the
// table are therefore not values that the code below has to handle.
static ov_obj_t bleio_adapter_connect(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_address, ARG_timeout };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_address, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_timeout, OV_ARG_OBJ | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The type check comes before the cast result is used, so an object of another type raises
    // instead of being read as an address.
    bleio_address_obj_t *address = (bleio_address_obj_t *)OV_OBJ_TO_PTR(
        ov_arg_validate_type(args[ARG_address].u_obj, &bleio_address_type, OV_QSTR_address));
    // Accepts integers and floats from 0 upward, in seconds; None is not an option here, unlike in
    // start_scan.
    ov_float_t timeout = ov_arg_validate_obj_float_non_negative(args[ARG_timeout].u_obj, 0, OV_QSTR_timeout);
    return common_hal_bleio_adapter_connect(adapter_self(pos_args[0]), address, timeout);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_connect_obj, 1, bleio_adapter_connect);

static ov_obj_t bleio_adapter_erase_bonding(ov_obj_t self_in) { ov_raise_NotImplementedError(nullptr); }
static OV_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_erase_bonding_obj, bleio_adapter_erase_bonding);

// Serves loads and stores through dest. A load arrives with dest[0] null and leaves with the value
// there; a store arrives with the sentinel in dest[0] and the new value in dest[1], and reports
// success by setting dest[0] to null.
static void bleio_adapter_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    bleio_adapter_obj_t *self = adapter_self(self_in);
    if (dest[0] == OV_OBJ_SENTINEL) {  // store
        // A null value means deletion. Returning with dest untouched reports it as not handled.
        if (dest[1] == OV_OBJ_NULL) return;
        if (attr == OV_QSTR_enabled) {
            // The value is judged by truth, so 1 or a non-empty string enables the adapter as True
            // does.
            common_hal_bleio_adapter_set_enabled(self, ov_obj_is_true(dest[1]));
            dest[0] = OV_OBJ_NULL;
        } else if (attr == OV_QSTR_name) {
            // A value that is not a string raises in the conversion, before the name is changed.
            common_hal_bleio_adapter_set_name(self, ov_obj_str_get_str(dest[1]));
            dest[0] = OV_OBJ_NULL;
        } else if (attr == OV_QSTR_address) {
            ov_raise_NotImplementedError(nullptr);
        }
        // For a name not handled above, dest[0] still holds the sentinel, which tells the caller
        // that the store was refused. That is how advertising, connected and connections stay
        // read-only.
        return;
    }
    if (dest[0] != OV_OBJ_NULL) return;
    switch (attr) {
        case OV_QSTR_enabled: dest[0] = ov_obj_new_bool(common_hal_bleio_adapter_get_enabled(self)); return;
        // The raise does not return, so control cannot run on into the name case.
        case OV_QSTR_address: ov_raise_NotImplementedError(nullptr);
        case OV_QSTR_name: dest[0] = common_hal_bleio_adapter_get_name(self); return;
        case OV_QSTR_advertising: dest[0] = ov_obj_new_bool(common_hal_bleio_adapter_get_advertising(self)); return;
        case OV_QSTR_connected: dest[0] = ov_obj_new_bool(common_hal_bleio_adapter_get_connected(self)); return;
        case OV_QSTR_connections: dest[0] = common_hal_bleio_adapter_get_connections(self); return;
        // The sentinel in dest[1] sends the lookup on to the locals dictionary. Without it the
        // methods in the table below could not be found on the adapter, since this handler is
        // asked first.
        default: dest[1] = OV_OBJ_SENTINEL;
    }
}

// Methods only; the properties are answered by bleio_adapter_attr. A new method needs its function
// object here, and a new property needs a case there.
static const ov_rom_map_elem_t bleio_adapter_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_start_advertising), OV_ROM_PTR(&bleio_adapter_start_advertising_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_advertising), OV_ROM_PTR(&bleio_adapter_stop_advertising_obj)},
    {OV_ROM_QSTR(OV_QSTR_start_scan), OV_ROM_PTR(&bleio_adapter_start_scan_obj)},
    {OV_ROM_QSTR(OV_QSTR_stop_scan), OV_ROM_PTR(&bleio_adapter_stop_scan_obj)},
    {OV_ROM_QSTR(OV_QSTR_connect), OV_ROM_PTR(&bleio_adapter_connect_obj)},
    {OV_ROM_QSTR(OV_QSTR_erase_bonding), OV_ROM_PTR(&bleio_adapter_erase_bonding_obj)},
};
static OV_DEFINE_CONST_DICT(bleio_adapter_locals_dict, bleio_adapter_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(bleio_adapter_type, OV_QSTR_Adapter, OV_TF_NONE, make_new, bleio_adapter_make_new, attr,
                         bleio_adapter_attr, locals_dict, &bleio_adapter_locals_dict);
