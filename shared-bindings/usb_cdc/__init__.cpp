/*
 * Gives Python the choice of USB serial channels and the place where the chosen ones appear.
 * enable and disable pass the request to the shared module and turn a refusal into RuntimeError.
 * The console and data entries start as None and are filled from outside through
 * usb_cdc_set_console and usb_cdc_set_data, which write straight into the module's globals table.
 */
#include "shared-bindings/usb_cdc/__init__.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "shared-module/usb_cdc/__init__.h"

// enable(*, console=True, data=False)
static ov_obj_t usb_cdc_enable(size_t n_args, const ov_obj_t *pos, ov_map_t *kw) {
    enum { ARG_console, ARG_data };
    // Both flags are keyword only and have defaults, so a plain enable() asks for the console
    // channel without the data channel.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_console, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_data, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos, kw, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!common_hal_usb_cdc_enable(args[ARG_console].u_bool, args[ARG_data].u_bool)) {
        ov_raise_RuntimeError(OV_MSG("Cannot change USB devices now"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

static ov_obj_t usb_cdc_disable(void) {
    if (!common_hal_usb_cdc_disable()) {
        ov_raise_RuntimeError(OV_MSG("Cannot change USB devices now"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

// In RAM: the USB set-up replaces the two channel entries. Their values are static records or
// None, so the collector need not see this table.
static ov_map_elem_t usb_cdc_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_usb_cdc)},
    {OV_ROM_QSTR(OV_QSTR_Serial), OV_ROM_PTR(&usb_cdc_serial_type)},
    {OV_ROM_QSTR(OV_QSTR_console), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_data), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_disable), OV_ROM_PTR(&usb_cdc_disable_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable), OV_ROM_PTR(&usb_cdc_enable_obj)},
};
// Written out by hand because the const dictionary macro is for tables that do not change. The
// used and allocated counts both equal the table size, so there is no spare slot for a new name.
static ov_obj_dict_t usb_cdc_module_globals = {
    {&ov_type_dict},
    {1, 1, 1, OV_ARRAY_SIZE(usb_cdc_module_globals_table), OV_ARRAY_SIZE(usb_cdc_module_globals_table),
     usb_cdc_module_globals_table}};

OV_DEFINE_CONST_MODULE(ov_module_usb_cdc, usb_cdc_module_globals);
OV_REGISTER_MODULE(OV_QSTR_usb_cdc, ov_module_usb_cdc);

static void set_entry(qstr name, ov_obj_t serial) {
    // A plain lookup, which adds nothing. The result is used without a null test, so console and
    // data must remain in the table above.
    ov_map_elem_t *elem = ov_map_lookup(&usb_cdc_module_globals.map, OV_OBJ_NEW_QSTR(name), OV_MAP_LOOKUP);
    elem->value = serial;
}

void usb_cdc_set_console(ov_obj_t serial) { set_entry(OV_QSTR_console, serial); }
void usb_cdc_set_data(ov_obj_t serial) { set_entry(OV_QSTR_data, serial); }
