// i2cdisplaybus.I2CDisplayBus(i2c_bus, *, device_address, reset=None), built in the display-bus slot.
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

// Builds an I2C display bus from Python arguments and lets scripts reset the display or send it a
// command with data. The constructor checks the reset pin and the bus object before it claims a
// slot, then sets the type and lets the driver take over. Sending holds the bus from
// begin_transaction to end_transaction and keeps any transfer error in a variable, so that the
// exception is raised after the bus has been released.
static ov_obj_t i2cdisplaybus_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                       const ov_obj_t *all_args) {
    (void)type;
    enum { ARG_i2c_bus, ARG_device_address, ARG_reset };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_i2c_bus, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_device_address, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_reset, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *reset = validate_obj_is_free_pin_or_none(args[ARG_reset].u_obj, OV_QSTR_reset);
    ov_obj_t i2c = ov_arg_validate_type(args[ARG_i2c_bus].u_obj, &busio_i2c_type, OV_QSTR_i2c_bus);
    i2cdisplaybus_i2cdisplaybus_obj_t *self = &allocate_display_bus_or_raise()->i2cdisplay_bus;
    self->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    common_hal_i2cdisplaybus_i2cdisplaybus_construct(self, (busio_i2c_obj_t *)OV_OBJ_TO_PTR(i2c),
                                                     uint16_t(args[ARG_device_address].u_int), reset);
    return OV_OBJ_FROM_PTR(self);
}

static ov_obj_t i2cdisplaybus_reset(ov_obj_t self_in) {
    ov_obj_t self = ov_arg_validate_type(self_in, &i2cdisplaybus_i2cdisplaybus_type, OV_QSTR_self);
    // False means the bus was built without a reset pin, so the script gets a RuntimeError instead
    // of a reset that silently does nothing.
    if (!common_hal_i2cdisplaybus_i2cdisplaybus_reset(self)) {
        ov_raise_RuntimeError_varg(OV_MSG("No %q pin"), OV_QSTR_reset);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(i2cdisplaybus_reset_obj, i2cdisplaybus_reset);

static ov_obj_t i2cdisplaybus_send(ov_obj_t self_in, ov_obj_t command_obj, ov_obj_t data_obj) {
    ov_obj_t self_obj = ov_arg_validate_type(self_in, &i2cdisplaybus_i2cdisplaybus_type, OV_QSTR_self);
    i2cdisplaybus_i2cdisplaybus_obj_t *self = (i2cdisplaybus_i2cdisplaybus_obj_t *)OV_OBJ_TO_PTR(self_obj);
    // The range check has to come before the narrowing to uint8_t, where 256 would otherwise turn
    // into command 0.
    uint8_t command = uint8_t(ov_arg_validate_int_range(ov_obj_get_int(command_obj), 0, 255, OV_QSTR_command));
    ov_buffer_info_t bufinfo;
    // The buffer is fetched before the transaction starts, so an argument without one raises while
    // the bus is not held.
    ov_get_buffer_raise(data_obj, &bufinfo, OV_BUFFER_READ);
    // Waits for as long as the bus is busy. Background work keeps running meanwhile, and a pending
    // exception such as Ctrl-C can leave the loop, which is harmless to the bus because the
    // transaction has not begun.
    while (!common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(self_obj)) {
        background_callback_run_all();
        ov_handle_pending(true);
    }
    // The command and the start of the data go in one transfer (each byte behind its 0x80).
    uint8_t first[32];
    first[0] = command;
    // One byte of the 32 is taken by the command, so at most 31 data bytes fit. With 40 bytes of
    // data, n is 31, the first call sends 32 bytes and the second the other 9; with 5 bytes, the
    // first call sends 6 and the second gets a length of 0.
    uint32_t n = bufinfo.len < sizeof first - 1 ? uint32_t(bufinfo.len) : uint32_t(sizeof first - 1);
    memcpy(first + 1, bufinfo.buf, n);
    int result = i2cdisplaybus_send_checked(self, DISPLAY_COMMAND, first, n + 1);
    // The rest is sent only if the first part got through, so the error reported is that of the
    // first failure. It uses the same byte type, as it continues the same run of bytes.
    if (result == 0) {
        result = i2cdisplaybus_send_checked(self, DISPLAY_COMMAND, (const uint8_t *)bufinfo.buf + n,
                                            uint32_t(bufinfo.len - n));
    }
    // Must run on success and failure alike, and before the raise below, which does not return;
    // otherwise the bus would stay locked.
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(self_obj);
    if (result != 0) {
        // The result is a negative errno and OSError takes a positive one, so -5 is raised as
        // OSError(5).
        ov_raise_OSError(-result);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(i2cdisplaybus_send_obj, i2cdisplaybus_send);

static const ov_rom_map_elem_t i2cdisplaybus_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_reset), OV_ROM_PTR(&i2cdisplaybus_reset_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&i2cdisplaybus_send_obj)},
};
static OV_DEFINE_CONST_DICT(i2cdisplaybus_locals_dict, i2cdisplaybus_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(i2cdisplaybus_i2cdisplaybus_type, OV_QSTR_I2CDisplayBus, OV_TF_NONE, make_new,
                         i2cdisplaybus_make_new, locals_dict, &i2cdisplaybus_locals_dict);

static const ov_rom_map_elem_t i2cdisplaybus_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_i2cdisplaybus)},
    {OV_ROM_QSTR(OV_QSTR_I2CDisplayBus), OV_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_type)},
};
static OV_DEFINE_CONST_DICT(i2cdisplaybus_module_globals, i2cdisplaybus_module_globals_table);

extern const ov_obj_module_t ov_module_i2cdisplaybus;
OV_DEFINE_CONST_MODULE(ov_module_i2cdisplaybus, i2cdisplaybus_module_globals);
OV_REGISTER_MODULE(OV_QSTR_i2cdisplaybus, ov_module_i2cdisplaybus);
