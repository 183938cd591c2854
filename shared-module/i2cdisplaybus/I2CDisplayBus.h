// i2cdisplaybus.I2CDisplayBus: a panel controller on I2C; a control byte tells data (0x40) from
// commands (0x80 before every command byte). Lives in the display-bus slot; `bus` points at the
// caller's I2C object or, after a run ended, at `inline_bus`; null after deinit.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "common-hal/busio/I2C.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    busio_i2c_obj_t *bus;
    busio_i2c_obj_t inline_bus;
    digitalio_digitalinout_obj_t reset;  // type None without a reset pin
    uint16_t address;
} i2cdisplaybus_i2cdisplaybus_obj_t;
