// I2CDisplayBus: control bytes in front of commands and data, in bounded chunks.
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

#include <string.h>

#include "py/errno_numbers.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/__init__.h"

// The bus lock is recursive for its owner, so a program on this thread that holds the lock would
// not make try_lock fail: a held lock counts as busy, and the program's hold is never undone here.
static bool take_bus(busio_i2c_obj_t *bus) {
    return bus != nullptr && !common_hal_busio_i2c_has_lock(bus) && common_hal_busio_i2c_try_lock(bus);
}

// Wire bytes of one transfer: a data transfer is 0x40 and up to 64 data bytes; a command transfer
// is up to 32 pairs of 0x80 and a command byte.
#define I2CDISPLAY_CHUNK 64

static i2cdisplaybus_i2cdisplaybus_obj_t *i2cd(ov_obj_t obj) {
    return (i2cdisplaybus_i2cdisplaybus_obj_t *)OV_OBJ_TO_PTR(obj);
}

static bool has_reset(const i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    return self->reset.base.type == &digitalio_digitalinout_type;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, const mcu_pin_obj_t *reset) {
    self->reset.base.type = &ov_type_NoneType;
    if (reset != nullptr) {
        if (common_hal_digitalio_digitalinout_construct(&self->reset, reset) == DIGITALINOUT_OK) {
            self->reset.base.type = &digitalio_digitalinout_type;
            common_hal_digitalio_digitalinout_switch_to_output(&self->reset, true, DRIVE_MODE_PUSH_PULL);
            common_hal_never_reset_pin(reset);
            common_hal_i2cdisplaybus_i2cdisplaybus_reset(OV_OBJ_FROM_PTR(self));
        }
    }
    self->bus = i2c;
    // Probe with a zero-length write; nothing acknowledging frees the slot again.
    bool locked = take_bus(i2c);
    bool found = common_hal_busio_i2c_probe(i2c, uint8_t(device_address));
    if (locked) {
        common_hal_busio_i2c_unlock(i2c);
    }
    if (!found) {
        self->bus = nullptr;
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(self);
        self->base.type = &ov_type_NoneType;
        ov_raise_ValueError_varg(OV_MSG("Unable to find I2C Display at %x"), unsigned(device_address));
    }
    common_hal_busio_i2c_never_reset(i2c);
    self->address = device_address;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    if (self->bus == &self->inline_bus) {
        common_hal_busio_i2c_deinit(self->bus);
    }
    self->bus = nullptr;
    if (has_reset(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->reset);
    }
    self->reset.base.type = &ov_type_NoneType;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(ov_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = i2cd(obj);
    if (!has_reset(self)) {
        return false;
    }
    common_hal_digitalio_digitalinout_set_value(&self->reset, false);
    common_hal_mcu_delay_us(4);
    common_hal_digitalio_digitalinout_set_value(&self->reset, true);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(ov_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = i2cd(obj);
    if (!take_bus(self->bus)) {
        return false;
    }
    common_hal_busio_i2c_unlock(self->bus);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(ov_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = i2cd(obj);
    return take_bus(self->bus);
}

int i2cdisplaybus_send_checked(i2cdisplaybus_i2cdisplaybus_obj_t *self, display_byte_type_t data_type,
                               const uint8_t *data, uint32_t data_length) {
    uint8_t wire[I2CDISPLAY_CHUNK + 1];
    uint32_t i = 0;
    while (i < data_length) {
        uint32_t n;
        uint32_t wire_length;
        if (data_type == DISPLAY_COMMAND) {
            n = data_length - i < I2CDISPLAY_CHUNK / 2 ? data_length - i : I2CDISPLAY_CHUNK / 2;
            for (uint32_t j = 0; j < n; j++) {
                wire[2 * j] = 0x80;
                wire[2 * j + 1] = data[i + j];
            }
            wire_length = 2 * n;
        } else {
            n = data_length - i < I2CDISPLAY_CHUNK ? data_length - i : I2CDISPLAY_CHUNK;
            wire[0] = 0x40;
            memcpy(wire + 1, data + i, n);
            wire_length = n + 1;
        }
        int result = common_hal_busio_i2c_write(self->bus, self->address, wire, wire_length);
        if (result != 0) {
            return result;
        }
        i += n;
    }
    return 0;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_send(ov_obj_t obj, display_byte_type_t data_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length) {
    (void)chip_select;
    // A refresh has nobody to report to: a failed transfer is redrawn by a later refresh.
    (void)i2cdisplaybus_send_checked(i2cd(obj), data_type, data, data_length);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(ov_obj_t obj) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = i2cd(obj);
    common_hal_busio_i2c_unlock(self->bus);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(ov_obj_t obj) { gc_collect_ptr(i2cd(obj)->bus); }

void i2cdisplaybus_i2cdisplaybus_keep_bus(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    if (self->bus == nullptr || self->bus == &self->inline_bus || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    memcpy(&self->inline_bus, self->bus, sizeof(busio_i2c_obj_t));
    // A lock of its own: the heap record's goes with the heap.
    k_mutex_init(&self->inline_bus.mutex);
    self->inline_bus.has_lock = false;
    common_hal_busio_i2c_mark_deinit(self->bus);
    self->bus = &self->inline_bus;
}
