// The I2C bus record: an RTOS I2C device and the bus lock (an RTOS mutex taken without waiting;
// its owner may take it again, so has_lock follows the last try_lock or unlock).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "rtos/device.h"
#include "rtos/kernel.h"

typedef struct {
    ov_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex;
    bool has_lock;
} busio_i2c_obj_t;
