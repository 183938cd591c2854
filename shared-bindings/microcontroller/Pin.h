// microcontroller.Pin (the constant pin objects) and microcontroller.pin (the module listing them
// by chip name). A pin prints as the first board name it has in the board table's order
// (board.D4), else by its chip name (microcontroller.pin.P0_00).
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

extern const ov_obj_type_t mcu_pin_type;
extern const ov_obj_module_t mcu_pin_module;

// A Pin, else TypeError naming arg_name.
const mcu_pin_obj_t *validate_obj_is_pin(ov_obj_t obj, qstr arg_name);
const mcu_pin_obj_t *validate_obj_is_free_pin(ov_obj_t obj, qstr arg_name);
// None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ov_obj_t obj, qstr arg_name);
// ValueError "%q in use" with the pin's name for a pin that is not free (never on this port).
void assert_pin_free(const mcu_pin_obj_t *pin);
