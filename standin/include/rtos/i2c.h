// I2C controllers (the board's i2c1): one transfer is a list of messages to one address.
#pragma once

#include <stdint.h>

#include "rtos/device.h"

#define I2C_MSG_WRITE (0u << 0)
#define I2C_MSG_READ (1u << 0)
#define I2C_MSG_RW_MASK (1u << 0)
#define I2C_MSG_STOP (1u << 1)
#define I2C_MSG_RESTART (1u << 2)

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// Sets the stop flag on the last message, then runs the messages: 0, -EIO when the address or a
// byte is not acknowledged, or the device's own error (-EBUSY, -ENOTSUP, ...).
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
