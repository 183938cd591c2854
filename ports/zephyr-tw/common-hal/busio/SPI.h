// The SPI bus record: an RTOS SPI device, the bus lock (as I2C's), two configuration records
// of which active_config is current (a different record makes the driver reconfigure the bus),
// and the poll signal that the asynchronous transfers complete.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "rtos/device.h"
#include "rtos/kernel.h"
#include "rtos/spi.h"

typedef struct {
    ov_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal;
} busio_spi_obj_t;
