/*
 * Defines the constant pin objects from the header's list and looks up their device-tree flags;
 * claiming and resetting do nothing.
 */
#include "common-hal/microcontroller/Pin.h"

#include "rtos/devicetree.h"
#include "shared-bindings/microcontroller/Pin.h"

// Each list entry becomes one constant whose port device is resolved at build time.
#define TW_MCU_PIN_DEFINE(name, qstr_name, port, number) \
    const mcu_pin_obj_t pin_##name = {{&mcu_pin_type}, DEVICE_DT_GET(DT_NODELABEL(gpio##port)), number};
TW_MCU_PIN_LIST(TW_MCU_PIN_DEFINE)
#undef TW_MCU_PIN_DEFINE

gpio_flags_t common_hal_mcu_pin_dt_flags(const mcu_pin_obj_t *pin) {
    // The lookup wants a port index, so the device pointer is turned back into 1 for gpio1 and 0
    // otherwise.
    return dt_gpio_line_flags(pin->port == DEVICE_DT_GET(DT_NODELABEL(gpio1)) ? 1 : 0, pin->number);
}

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
void common_hal_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
void reset_all_pins(void) {}
void reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
void claim_pin(const mcu_pin_obj_t *pin) { (void)pin; }
