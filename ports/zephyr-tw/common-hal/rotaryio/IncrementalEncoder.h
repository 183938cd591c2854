// A quadrature encoder on two pins: both raise an interrupt on every edge, and the handler feeds
// the pins' state into the decoder (shared-module/rotaryio). The object lives on the collected
// heap; its callback records are linked into the GPIO controllers until deinit, which the
// finaliser runs, so a collected encoder never leaves a record behind.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "rtos/gpio.h"

struct rotaryio_incrementalencoder_obj;

typedef struct {
    struct gpio_callback callback;
    struct rotaryio_incrementalencoder_obj *encoder;
} rotaryio_incrementalencoder_gpio_callback_t;

typedef struct rotaryio_incrementalencoder_obj {
    ov_obj_base_t base;
    const mcu_pin_obj_t *pin_a;  // null: deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_incrementalencoder_gpio_callback_t callback_a;
    rotaryio_incrementalencoder_gpio_callback_t callback_b;
    uint8_t state;     // (level of A) * 2 + (level of B)
    int8_t sub_count;  // quarter steps since the last position change
    int8_t divisor;    // quarter steps per position step, 1..127
    ov_int_t position;
} rotaryio_incrementalencoder_obj_t;
