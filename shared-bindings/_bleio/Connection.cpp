// _bleio.Connection: the adapter's one connection, from Adapter.connect or Adapter.connections.
#include "common-hal/_bleio/Connection.h"

#include "py/argcheck.h"
#include "py/runtime.h"

static bleio_connection_obj_t *conn_self(ov_obj_t o) { return (bleio_connection_obj_t *)OV_OBJ_TO_PTR(o); }

// Makes no connected check of its own, unlike pair and discover_remote_services; the common_hal
// call gets the object in whatever state it is.
static ov_obj_t bleio_connection_disconnect(ov_obj_t self_in) {
    common_hal_bleio_connection_disconnect(conn_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(bleio_connection_disconnect_obj, bleio_connection_disconnect);

static ov_obj_t bleio_connection_pair(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bond };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bond, OV_ARG_BOOL, {.u_bool = true}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Tested before the connection, so bond=False raises "bond=False" even on a connection that
    // has already dropped.
    if (!args[ARG_bond].u_bool) ov_raise_NotImplementedError_varg(OV_MSG("%q=%q"), OV_QSTR_bond, OV_QSTR_False);
    // A lost connection is reported as such first; only a live one reaches the
    // NotImplementedError.
    bleio_connection_ensure_connected(conn_self(pos_args[0]));
    ov_raise_NotImplementedError(nullptr);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_pair_obj, 1, bleio_connection_pair);

static ov_obj_t bleio_connection_discover_remote_services(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_service_uuids_whitelist };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_service_uuids_whitelist, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // Parsing comes first, so a wrong argument raises its own error before the connection state is
    // looked at.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    bleio_connection_ensure_connected(conn_self(pos_args[0]));
    ov_raise_NotImplementedError(nullptr);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_discover_remote_services_obj, 1,
                                  bleio_connection_discover_remote_services);

// Loads find dest[0] null and stores find the sentinel there. No store here sets dest[0] to null,
// so none is reported as done.
static void bleio_connection_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    bleio_connection_obj_t *self = conn_self(self_in);
    if (dest[0] == OV_OBJ_SENTINEL) {
        // The null test leaves deletion out, which then returns as not handled like a store to any
        // other name.
        if (attr == OV_QSTR_connection_interval && dest[1] != OV_OBJ_NULL) {
            // The result is dropped on purpose: the call is there to raise for a value that is not
            // a number, before the connection is checked.
            ov_obj_get_float(dest[1]);
            bleio_connection_ensure_connected(self);
            ov_raise_NotImplementedError(nullptr);
        }
        return;
    }
    if (dest[0] != OV_OBJ_NULL) return;
    switch (attr) {
        case OV_QSTR_connected: dest[0] = ov_obj_new_bool(common_hal_bleio_connection_get_connected(self)); return;
        // Constant, which agrees with pair: that method ends in an exception on each path.
        case OV_QSTR_paired: dest[0] = ov_const_false; return;
        case OV_QSTR_connection_interval:
            bleio_connection_ensure_connected(self);
            // The raise ends this case; a returning call here would need its own return, or
            // control would run into max_packet_length.
            ov_raise_NotImplementedError(nullptr);
        case OV_QSTR_max_packet_length:
            // Unlike connection_interval, this asks for the value without first requiring a live
            // connection.
            dest[0] = ov_obj_new_int(common_hal_bleio_connection_get_max_packet_length(self));
            return;
        // Passes the lookup on to the locals dictionary, where disconnect, pair and
        // discover_remote_services are found.
        default: dest[1] = OV_OBJ_SENTINEL;
    }
}

static const ov_rom_map_elem_t bleio_connection_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_disconnect), OV_ROM_PTR(&bleio_connection_disconnect_obj)},
    {OV_ROM_QSTR(OV_QSTR_pair), OV_ROM_PTR(&bleio_connection_pair_obj)},
    {OV_ROM_QSTR(OV_QSTR_discover_remote_services), OV_ROM_PTR(&bleio_connection_discover_remote_services_obj)},
};
static OV_DEFINE_CONST_DICT(bleio_connection_locals_dict, bleio_connection_locals_dict_table);

// No make_new slot is given, so scripts receive connections from the adapter and do not construct
// them.
OV_DEFINE_CONST_OBJ_TYPE(bleio_connection_type, OV_QSTR_Connection, OV_TF_NONE, attr, bleio_connection_attr,
                         locals_dict, &bleio_connection_locals_dict);
