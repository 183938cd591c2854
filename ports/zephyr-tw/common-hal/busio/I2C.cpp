/*
 * Runs I2C transfers for Python on a bus that the device tree defines. The record is set up in
 * place from an RTOS device, which must happen before its lock or transfers are used. Reads and
 * writes become RTOS messages, and their results are narrowed to a few error codes by map_result.
 * The transfer functions do not check the lock, so holding it is the caller's duty.
 */
#include "common-hal/busio/I2C.h"

#include "py/runtime.h"
#include "rtos/i2c.h"
#include "shared-bindings/busio/I2C.h"

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *dev) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

// Raises every time, since a bus cannot be built from pins here.
void common_hal_busio_i2c_construct(busio_i2c_obj_t *self, const mcu_pin_obj_t *scl, const mcu_pin_obj_t *sda,
                                    uint32_t frequency, uint32_t timeout) {
    (void)self, (void)scl, (void)sda, (void)frequency, (void)timeout;
    ov_raise_NotImplementedError_varg(OV_MSG("Use device tree to define %q devices"), OV_QSTR_I2C);
}

// The bus belongs to the device tree and cannot be closed: the deinit calls below change nothing,
// so this stays false.
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) {
    (void)self;
    return false;
}
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) { (void)self; }
void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self) { (void)self; }
void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self) { (void)self; }

// Returns at once when another thread holds the mutex.
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    // Cleared while the mutex is still held; done afterwards, it could overwrite the true of a
    // thread that took the lock in between.
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

// -134 (not supported) becomes -95, -16 (busy) stays, anything else is an I/O error.
static int map_result(int result) {
    if (result == 0 || result == -TW_EBUSY) {
        return result;
    }
    if (result == -TW_ENOTSUP) {
        return -TW_EOPNOTSUPP;
    }
    return -TW_EIO;
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address) {
    // An empty write puts only the address on the bus, so the result tells whether a device
    // answered. Any error, a busy bus included, reads as no device.
    struct i2c_msg msg = {nullptr, 0, I2C_MSG_WRITE};
    return i2c_transfer(self->i2c_device, &msg, 1, address) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len) {
    // The message type has one non-const buffer pointer for both directions; a write message only
    // reads from it.
    struct i2c_msg msg = {(uint8_t *)data, (uint32_t)len, I2C_MSG_WRITE};
    return map_result(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len) {
    struct i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ};
    return map_result(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len) {
    // Both messages go in one call, and the restart flag begins the read with a repeated start, so
    // the bus is not released between, say, sending a register number and reading its content.
    struct i2c_msg msgs[2] = {
        {out_data, (uint32_t)out_len, I2C_MSG_WRITE},
        {in_data, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_RESTART},
    };
    return map_result(i2c_transfer(self->i2c_device, msgs, 2, address));
}
