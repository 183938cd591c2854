/*
 * Turns Python arguments into pin pointers and pins back into names. The validators build on each
 * other: None is handled first, then the type, then whether the pin is free. Printing and the
 * in-use error both find a name by searching a constant table for the pin object.
 */
#include "shared-bindings/microcontroller/Pin.h"

#include "py/argcheck.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// Only the name and its qstr are used here; the comma ends each entry, so the list expands
// straight into the initialiser.
#define TW_MCU_PIN_ENTRY(name, qstr_name, port, number) {OV_ROM_QSTR(qstr_name), OV_ROM_PTR(&pin_##name)},
static const ov_rom_map_elem_t mcu_pin_globals_table[] = {{OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_pin)},
                                                          TW_MCU_PIN_LIST(TW_MCU_PIN_ENTRY)};
#undef TW_MCU_PIN_ENTRY
static OV_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);
OV_DEFINE_CONST_MODULE(mcu_pin_module, mcu_pin_globals);

// The key of the first entry of a constant table whose value is obj (0 when none).
static qstr name_in(const ov_obj_dict_t *dict, ov_obj_t obj) {
    for (size_t i = 0; i < dict->map.used; i++) {
        // Compares object identity, which works because the tables hold the addresses of the
        // constant pin objects.
        if (dict->map.table[i].value == obj) {
            return OV_OBJ_QSTR_VALUE(dict->map.table[i].key);
        }
    }
    return 0;
}

static void mcu_pin_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    qstr name = name_in(&board_module_globals, self_in);
    if (name != 0) {
        ov_printf(print, "%q.%q", OV_QSTR_board, name);
        return;
    }
    ov_printf(print, "%q.%q.%q", OV_QSTR_microcontroller, OV_QSTR_pin, name_in(&mcu_pin_globals, self_in));
}

OV_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, OV_QSTR_Pin, OV_TF_NONE, print, mcu_pin_print);

const mcu_pin_obj_t *validate_obj_is_pin(ov_obj_t obj, qstr arg_name) {
    return (const mcu_pin_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    // A null pin passes silently. The error names the chip pin, even when the board has its own
    // name for it.
    if (pin != nullptr && !common_hal_mcu_pin_is_free(pin)) {
        ov_raise_ValueError_varg(OV_MSG("%q in use"), name_in(&mcu_pin_globals, OV_OBJ_FROM_PTR(pin)));
    }
}

const mcu_pin_obj_t *validate_obj_is_free_pin(ov_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    // Must follow the type check, since the object is read as a pin from here on.
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ov_obj_t obj, qstr arg_name) {
    if (obj == ov_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
