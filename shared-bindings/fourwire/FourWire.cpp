// fourwire.FourWire(spi_bus, *, command=None, chip_select=None, reset=None, baudrate=24000000,
// polarity=0, phase=0), built in the display-bus slot.
#include "shared-bindings/fourwire/FourWire.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

// Lets scripts create a four-wire display bus on an SPI object, reset it and send commands over
// it. The constructor checks its arguments, claims a bus slot and passes SPI object, pins and
// clock settings to the shared implementation. Sending waits until a transaction can begin,
// transmits the command byte and then the data, and ends the transaction. The pin helper accepts
// None for a pin that is not connected and otherwise requires a free one.
static void check_pin(ov_obj_t pin, qstr name) {
    if (pin != ov_const_none) {
        validate_obj_is_free_pin(pin, name);
    }
}

// The three pins are optional and are passed on as script objects, None included, so the shared
// code decides what a missing pin means.
static ov_obj_t fourwire_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    (void)type;
    // The order must match allowed_args, because these values index the parsed results.
    enum { ARG_spi_bus, ARG_command, ARG_chip_select, ARG_reset, ARG_baudrate, ARG_polarity, ARG_phase };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_spi_bus, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_command, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_chip_select, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_reset, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_baudrate, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 24000000}},
        {OV_QSTR_polarity, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_phase, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t spi = ov_arg_validate_type(args[ARG_spi_bus].u_obj, &busio_spi_type, OV_QSTR_spi_bus);
    // Everything that can be refused is checked before the slot is claimed, so a refusal leaves it free.
    uint8_t polarity = uint8_t(ov_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, OV_QSTR_polarity));
    // Polarity and phase are each 0 or 1, which gives the four usual SPI modes. The range check
    // comes before the narrowing, so 256 is refused and does not turn into 0.
    uint8_t phase = uint8_t(ov_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, OV_QSTR_phase));
    check_pin(args[ARG_command].u_obj, OV_QSTR_command);
    check_pin(args[ARG_chip_select].u_obj, OV_QSTR_chip_select);
    check_pin(args[ARG_reset].u_obj, OV_QSTR_reset);
    // The bus object is a member of the claimed slot, not a new heap object.
    fourwire_fourwire_obj_t *self = &allocate_display_bus_or_raise()->fourwire_bus;
    self->base.type = &fourwire_fourwire_type;
    common_hal_fourwire_fourwire_construct(self, (busio_spi_obj_t *)OV_OBJ_TO_PTR(spi), args[ARG_command].u_obj,
                                           args[ARG_chip_select].u_obj, args[ARG_reset].u_obj,
                                           uint32_t(args[ARG_baudrate].u_int), polarity, phase);
    return OV_OBJ_FROM_PTR(self);
}

// A false result means that the bus has no reset pin to drive, and the script gets a RuntimeError
// naming it.
static ov_obj_t fourwire_reset(ov_obj_t self_in) {
    ov_obj_t self = ov_arg_validate_type(self_in, &fourwire_fourwire_type, OV_QSTR_self);
    if (!common_hal_fourwire_fourwire_reset(self)) {
        ov_raise_RuntimeError_varg(OV_MSG("No %q pin"), OV_QSTR_reset);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(fourwire_reset_obj, fourwire_reset);

// Sends one command byte and its data in a single transaction. All argument checks come before the
// transaction begins, so a bad argument cannot raise while the bus is held.
static ov_obj_t fourwire_send(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_command, ARG_data, ARG_toggle_every_byte };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_command, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_data, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_toggle_every_byte, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_obj_t self = ov_arg_validate_type(pos_args[0], &fourwire_fourwire_type, OV_QSTR_self);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    uint8_t command = uint8_t(ov_arg_validate_int_range(args[ARG_command].u_int, 0, 255, OV_QSTR_command));
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(args[ARG_data].u_obj, &bufinfo, OV_BUFFER_READ);
    // A false result means that the bus could not be taken yet. Background work runs between
    // attempts so that other activity can move on while this call waits.
    while (!common_hal_fourwire_fourwire_begin_transaction(self)) {
        background_callback_run_all();
        // May raise a pending exception, such as a keyboard interrupt, which lets a user break out
        // of the wait. No transaction is open at this point, so there is nothing to undo.
        ov_handle_pending(true);
    }
    // One setting applies to both the command and the data. By default chip select is left
    // untouched between bytes.
    display_chip_select_behavior_t cs =
        args[ARG_toggle_every_byte].u_bool ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // The command must go first, and the two sends differ in the kind they are marked with, so the
    // display can tell the command byte from its data.
    common_hal_fourwire_fourwire_send(self, DISPLAY_COMMAND, cs, &command, 1);
    common_hal_fourwire_fourwire_send(self, DISPLAY_DATA, cs, (const uint8_t *)bufinfo.buf, uint32_t(bufinfo.len));
    // Pairs with the successful begin above; without it the bus would stay taken and later sends
    // would wait in the loop.
    common_hal_fourwire_fourwire_end_transaction(self);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(fourwire_send_obj, 1, fourwire_send);

static const ov_rom_map_elem_t fourwire_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_reset), OV_ROM_PTR(&fourwire_reset_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&fourwire_send_obj)},
};
static OV_DEFINE_CONST_DICT(fourwire_locals_dict, fourwire_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(fourwire_fourwire_type, OV_QSTR_FourWire, OV_TF_NONE, make_new, fourwire_make_new, locals_dict,
                         &fourwire_locals_dict);
