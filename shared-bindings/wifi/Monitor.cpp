// wifi.Monitor: every argument checked; this board has no monitor mode, so a monitor is always
// reported deinitialised by the port and packet() raises.
#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/wifi/__init__.h"

// Presents the port's monitor functions as a Python type. Construction checks the arguments, then
// either hands back the live monitor kept in the VM state or builds a new one and records it
// there. Attribute access is split: channel and queue are answered by the attribute handler, while
// the methods are found in the locals dictionary. The methods are thin wrappers that unwrap the
// object where needed and call the port.
#define MONITOR(o) ((wifi_monitor_obj_t *)OV_OBJ_TO_PTR(o))

static ov_obj_t monitor_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    enum { ARG_channel, ARG_queue };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_channel, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_queue, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 128}},
    };
    ov_arg_val_t vals[2];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    ov_int_t channel = ov_arg_validate_int_range(vals[ARG_channel].u_int, 1, 13, OV_QSTR_channel);
    ov_int_t queue = ov_arg_validate_int_min(vals[ARG_queue].u_int, 0, OV_QSTR_queue);
    ov_obj_t existing = OV_STATE_VM(wifi_monitor_singleton);
    // A live monitor is returned as it stands, so the channel and queue just passed do not change
    // it. They have been validated by then, so a bad value raises even in this case.
    if (existing != OV_OBJ_NULL && !common_hal_wifi_monitor_deinited()) return existing;
    wifi_monitor_obj_t *self = ov_obj_malloc(wifi_monitor_obj_t, type);
    common_hal_wifi_monitor_construct(self, uint8_t(channel), size_t(queue));
    // Recorded only after construction has succeeded; if construct raises, the slot keeps its
    // earlier value.
    OV_STATE_VM(wifi_monitor_singleton) = OV_OBJ_FROM_PTR(self);
    return OV_OBJ_FROM_PTR(self);
}

// dest[0] is null for a read and the sentinel for a write, with the new value in dest[1]; a null
// there means delete. Clearing dest[0] reports a write as done, and leaving it alone reports
// failure.
static void monitor_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    bool load = dest[0] == OV_OBJ_NULL;
    bool store = dest[0] == OV_OBJ_SENTINEL && dest[1] != OV_OBJ_NULL;
    switch (attr) {
        case OV_QSTR_channel:
            if (load) dest[0] = common_hal_wifi_monitor_get_channel(MONITOR(self_in));
            if (store) {
                ov_int_t channel = ov_obj_get_int(dest[1]);
                // The range is checked before the cast to uint8_t, since 257 would otherwise wrap
                // to 1 and pass as a valid channel.
                if (channel < 1 || channel > 13) ov_raise_ValueError_varg(OV_MSG("%q out of bounds"), OV_QSTR_channel);
                common_hal_wifi_monitor_set_channel(MONITOR(self_in), uint8_t(channel));
                dest[0] = OV_OBJ_NULL;
            }
            return;
        case OV_QSTR_queue:
            // Only reads are answered, so assigning to queue leaves dest untouched and fails as an
            // attribute error.
            if (load) dest[0] = common_hal_wifi_monitor_get_queue(MONITOR(self_in));
            return;
        default:
            // The sentinel in dest[1] asks the runtime to go on to the locals dictionary; without
            // it deinit, lost, queued and packet would not be found.
            if (load) dest[1] = OV_OBJ_SENTINEL;
            return;
    }
}

static ov_obj_t monitor_deinit(ov_obj_t self) {
    common_hal_wifi_monitor_deinit(self);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(monitor_deinit_obj, monitor_deinit);

static ov_obj_t monitor_lost(ov_obj_t self) { return common_hal_wifi_monitor_get_lost(MONITOR(self)); }
static OV_DEFINE_CONST_FUN_OBJ_1(monitor_lost_obj, monitor_lost);

static ov_obj_t monitor_queued(ov_obj_t self) { return common_hal_wifi_monitor_get_queued(MONITOR(self)); }
static OV_DEFINE_CONST_FUN_OBJ_1(monitor_queued_obj, monitor_queued);

static ov_obj_t monitor_packet(ov_obj_t self) { return common_hal_wifi_monitor_get_packet(MONITOR(self)); }
static OV_DEFINE_CONST_FUN_OBJ_1(monitor_packet_obj, monitor_packet);

static const ov_rom_map_elem_t monitor_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&monitor_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR_lost), OV_ROM_PTR(&monitor_lost_obj)},
    {OV_ROM_QSTR(OV_QSTR_queued), OV_ROM_PTR(&monitor_queued_obj)},
    {OV_ROM_QSTR(OV_QSTR_packet), OV_ROM_PTR(&monitor_packet_obj)},
};
static OV_DEFINE_CONST_DICT(monitor_locals_dict, monitor_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(wifi_monitor_type, OV_QSTR_Monitor, OV_TF_NONE, make_new, monitor_make_new, attr, monitor_attr,
                         locals_dict, &monitor_locals_dict);
