// _bleio.ScanEntry and _bleio.ScanResults: what a scan found, read on the main thread.
#include "shared-module/_bleio/ScanEntry.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-module/_bleio/ScanResults.h"

static bleio_scanentry_obj_t *entry_self(ov_obj_t o) { return (bleio_scanentry_obj_t *)OV_OBJ_TO_PTR(o); }

// Compares the entry's advertisement bytes with the given prefixes. Both buffers are only borrowed
// for the call, and nothing in the entry changes.
static ov_obj_t bleio_scanentry_matches(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_prefixes, ARG_match_all };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_prefixes, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_match_all, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    bleio_scanentry_obj_t *self = entry_self(pos_args[0]);
    ov_buffer_info_t prefixes, data;
    ov_get_buffer_raise(args[ARG_prefixes].u_obj, &prefixes, OV_BUFFER_READ);
    ov_get_buffer_raise(self->data, &data, OV_BUFFER_READ);
    // The last argument has the opposite sense of match_all: the default True is passed as false,
    // and match_all=False as true.
    return ov_obj_new_bool(bleio_scanentry_data_matches(
        (const uint8_t *)data.buf, data.len, (const uint8_t *)prefixes.buf, prefixes.len, !args[ARG_match_all].u_bool));
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bleio_scanentry_matches_obj, 1, bleio_scanentry_matches);

static void bleio_scanentry_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // Anything but a load returns with dest untouched, so the attributes of an entry cannot be set
    // or deleted.
    if (dest[0] != OV_OBJ_NULL) return;
    bleio_scanentry_obj_t *self = entry_self(self_in);
    switch (attr) {
        // address is held as a typed pointer and has to be wrapped as an object, while data on the
        // next line is an object already. Both hand out the stored object itself, so repeated
        // reads give the same one.
        case OV_QSTR_address: dest[0] = OV_OBJ_FROM_PTR(self->address); return;
        case OV_QSTR_advertisement_bytes: dest[0] = self->data; return;
        case OV_QSTR_rssi: dest[0] = OV_OBJ_NEW_SMALL_INT(self->rssi); return;
        case OV_QSTR_connectable: dest[0] = ov_obj_new_bool(self->connectable); return;
        case OV_QSTR_scan_response: dest[0] = ov_obj_new_bool(self->scan_response); return;
        // Lets the lookup go on to the locals dictionary; matches would not be found on an entry
        // without this.
        default: dest[1] = OV_OBJ_SENTINEL;
    }
}

static const ov_rom_map_elem_t bleio_scanentry_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_matches), OV_ROM_PTR(&bleio_scanentry_matches_obj)},
};
static OV_DEFINE_CONST_DICT(bleio_scanentry_locals_dict, bleio_scanentry_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(bleio_scanentry_type, OV_QSTR_ScanEntry, OV_TF_NONE, attr, bleio_scanentry_attr, locals_dict,
                         &bleio_scanentry_locals_dict);

// ---- ScanResults ----
static ov_obj_t bleio_scanresults_iternext(ov_obj_t self_in) {
    ov_obj_t entry = common_hal_bleio_scanresults_next((bleio_scanresults_obj_t *)OV_OBJ_TO_PTR(self_in));
    // The shared code signals that there are no more entries with a null object, while the
    // iteration protocol expects its own marker. Returning the null unchanged would not end the
    // loop as a normal stop.
    return entry == OV_OBJ_NULL ? OV_OBJ_STOP_ITERATION : entry;
}

// iternext is the only slot, so a script gets at the entries by iterating and finds no methods or
// attributes here.
OV_DEFINE_CONST_OBJ_TYPE(bleio_scanresults_type, OV_QSTR_ScanResults, OV_TF_ITER_NEXT, iternext,
                         bleio_scanresults_iternext);
