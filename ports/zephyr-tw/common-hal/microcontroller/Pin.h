// The application core's GPIO pins as constant objects: pin_P0_00 .. pin_P0_31 on gpio0 and
// pin_P1_00 .. pin_P1_15 on gpio1. Pins are never claimed on this port: every pin is free and
// resetting or releasing one changes nothing.
#pragma once

#include "py/obj.h"
#include "rtos/gpio.h"

typedef struct {
    ov_obj_base_t base;
    const struct device *port;
    gpio_pin_t number;
} mcu_pin_obj_t;

// Every pin once: X(name, interned name, port index, number).
// clang-format off
#define TW_MCU_PIN_LIST(X) \
  X(P0_00, OV_QSTR_P0_00, 0, 0) \
  X(P0_01, OV_QSTR_P0_01, 0, 1) \
  X(P0_02, OV_QSTR_P0_02, 0, 2) \
  X(P0_03, OV_QSTR_P0_03, 0, 3) \
  X(P0_04, OV_QSTR_P0_04, 0, 4) \
  X(P0_05, OV_QSTR_P0_05, 0, 5) \
  X(P0_06, OV_QSTR_P0_06, 0, 6) \
  X(P0_07, OV_QSTR_P0_07, 0, 7) \
  X(P0_08, OV_QSTR_P0_08, 0, 8) \
  X(P0_09, OV_QSTR_P0_09, 0, 9) \
  X(P0_10, OV_QSTR_P0_10, 0, 10) \
  X(P0_11, OV_QSTR_P0_11, 0, 11) \
  X(P0_12, OV_QSTR_P0_12, 0, 12) \
  X(P0_13, OV_QSTR_P0_13, 0, 13) \
  X(P0_14, OV_QSTR_P0_14, 0, 14) \
  X(P0_15, OV_QSTR_P0_15, 0, 15) \
  X(P0_16, OV_QSTR_P0_16, 0, 16) \
  X(P0_17, OV_QSTR_P0_17, 0, 17) \
  X(P0_18, OV_QSTR_P0_18, 0, 18) \
  X(P0_19, OV_QSTR_P0_19, 0, 19) \
  X(P0_20, OV_QSTR_P0_20, 0, 20) \
  X(P0_21, OV_QSTR_P0_21, 0, 21) \
  X(P0_22, OV_QSTR_P0_22, 0, 22) \
  X(P0_23, OV_QSTR_P0_23, 0, 23) \
  X(P0_24, OV_QSTR_P0_24, 0, 24) \
  X(P0_25, OV_QSTR_P0_25, 0, 25) \
  X(P0_26, OV_QSTR_P0_26, 0, 26) \
  X(P0_27, OV_QSTR_P0_27, 0, 27) \
  X(P0_28, OV_QSTR_P0_28, 0, 28) \
  X(P0_29, OV_QSTR_P0_29, 0, 29) \
  X(P0_30, OV_QSTR_P0_30, 0, 30) \
  X(P0_31, OV_QSTR_P0_31, 0, 31) \
  X(P1_00, OV_QSTR_P1_00, 1, 0) \
  X(P1_01, OV_QSTR_P1_01, 1, 1) \
  X(P1_02, OV_QSTR_P1_02, 1, 2) \
  X(P1_03, OV_QSTR_P1_03, 1, 3) \
  X(P1_04, OV_QSTR_P1_04, 1, 4) \
  X(P1_05, OV_QSTR_P1_05, 1, 5) \
  X(P1_06, OV_QSTR_P1_06, 1, 6) \
  X(P1_07, OV_QSTR_P1_07, 1, 7) \
  X(P1_08, OV_QSTR_P1_08, 1, 8) \
  X(P1_09, OV_QSTR_P1_09, 1, 9) \
  X(P1_10, OV_QSTR_P1_10, 1, 10) \
  X(P1_11, OV_QSTR_P1_11, 1, 11) \
  X(P1_12, OV_QSTR_P1_12, 1, 12) \
  X(P1_13, OV_QSTR_P1_13, 1, 13) \
  X(P1_14, OV_QSTR_P1_14, 1, 14) \
  X(P1_15, OV_QSTR_P1_15, 1, 15)
// clang-format on

#define TW_MCU_PIN_DECLARE(name, qstr_name, port, number) extern const mcu_pin_obj_t pin_##name;
TW_MCU_PIN_LIST(TW_MCU_PIN_DECLARE)
#undef TW_MCU_PIN_DECLARE

// The device-tree flags of the pin's line (GPIO_ACTIVE_LOW for the LEDs and buttons).
gpio_flags_t common_hal_mcu_pin_dt_flags(const mcu_pin_obj_t *pin);
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void reset_all_pins(void);
void reset_pin(const mcu_pin_obj_t *pin);
void claim_pin(const mcu_pin_obj_t *pin);
