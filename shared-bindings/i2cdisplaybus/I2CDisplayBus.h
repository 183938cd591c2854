// i2cdisplaybus.I2CDisplayBus: the argument side and the bus operations the display bus core binds.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

extern const ov_obj_type_t i2cdisplaybus_i2cdisplaybus_type;

// ValueError "Unable to find I2C Display at %x" when the address does not acknowledge; the slot's
// type is then None again.
void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, const mcu_pin_obj_t *reset);
void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(ov_obj_t self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(ov_obj_t self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(ov_obj_t self);
// Writes in chunks; the result is 0 or the first transfer's negative errno.
int i2cdisplaybus_send_checked(i2cdisplaybus_i2cdisplaybus_obj_t *self, display_byte_type_t byte_type,
                               const uint8_t *data, uint32_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_send(ov_obj_t self, display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(ov_obj_t self);
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(ov_obj_t self);
void i2cdisplaybus_i2cdisplaybus_keep_bus(i2cdisplaybus_i2cdisplaybus_obj_t *self);
