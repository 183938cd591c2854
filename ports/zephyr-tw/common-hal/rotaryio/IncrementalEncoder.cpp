/*
 * Turns edges on two GPIO pins into encoder positions. Construction sets both pins up as pulled-up
 * inputs, links one callback record per pin into its port, enables the edge interrupts and hands
 * the present levels to the shared decoder. After that an edge enters the callback, which finds
 * the encoder through its record, reads both pins and passes on a two-bit state. Deinit undoes the
 * wiring, and a null pin_a marks the object as released.
 */
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/runtime.h"
#include "rtos/kernel.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"
#include "supervisor/port.h"

// Interrupt context.
static void incrementalencoder_gpio_callback(const struct device *port, struct gpio_callback *cb,
                                             gpio_port_pins_t pins) {
    (void)port, (void)pins;
    // The driver passes back only the embedded gpio_callback; stepping back by its offset in the
    // record gives access to the encoder pointer beside it.
    rotaryio_incrementalencoder_gpio_callback_t *record =
        CONTAINER_OF(cb, rotaryio_incrementalencoder_gpio_callback_t, callback);
    rotaryio_incrementalencoder_obj_t *self = record->encoder;
    if (self == nullptr || self->pin_a == nullptr) {
        return;
    }
    int a = gpio_pin_get_raw(self->pin_a->port, self->pin_a->number);
    int b = gpio_pin_get_raw(self->pin_b->port, self->pin_b->number);
    // A negative level is a read error, so that edge is skipped. A high with B low gives 2 | 0 =
    // 2.
    if (a >= 0 && b >= 0) {
        shared_module_softencoder_state_update(self, (uint8_t)((a ? 2 : 0) | (b ? 1 : 0)));
    }
}

static void fail(rotaryio_incrementalencoder_obj_t *self, int err) {
    // Deinit has to come first, because the raise leaves construction with nobody else to unlink
    // the records.
    common_hal_rotaryio_incrementalencoder_deinit(self);
    raise_zephyr_error(err);
}

static void attach(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin,
                   rotaryio_incrementalencoder_gpio_callback_t *record) {
    gpio_init_callback(&record->callback, incrementalencoder_gpio_callback, BIT(pin->number));
    record->encoder = self;
    int err = gpio_add_callback(pin->port, &record->callback);
    if (err == -TW_ENOTSUP) {
        err = -TW_ENOSYS;
    }
    if (err != 0) {
        // A null encoder marks the record as not linked, so deinit does not try to remove it from
        // the port.
        record->encoder = nullptr;
        fail(self, err);
    }
}

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    // The pins are stored before the first check that can fail: with pin_a still null, deinit
    // would return without undoing anything.
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->divisor = 4;
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        fail(self, -TW_ENODEV);
    }
    const mcu_pin_obj_t *pins[2] = {pin_a, pin_b};
    for (const mcu_pin_obj_t *pin : pins) {
        int err = gpio_pin_configure(pin->port, pin->number, GPIO_INPUT | GPIO_PULL_UP);
        if (err != 0) {
            fail(self, err);
        }
    }
    // Both records are linked before either interrupt is enabled, so the first edge already finds
    // its handler.
    attach(self, pin_a, &self->callback_a);
    attach(self, pin_b, &self->callback_b);
    for (const mcu_pin_obj_t *pin : pins) {
        int err = gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_EDGE_BOTH);
        if (err != 0) {
            fail(self, err);
        }
    }
    int a = gpio_pin_get_raw(pin_a->port, pin_a->number);
    int b = gpio_pin_get_raw(pin_b->port, pin_b->number);
    shared_module_softencoder_state_init(self, (uint8_t)((a > 0 ? 2 : 0) | (b > 0 ? 1 : 0)));
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    const mcu_pin_obj_t *pins[2] = {self->pin_a, self->pin_b};
    rotaryio_incrementalencoder_gpio_callback_t *records[2] = {&self->callback_a, &self->callback_b};
    for (int i = 0; i < 2; i++) {
        gpio_pin_interrupt_configure(pins[i]->port, pins[i]->number, GPIO_INT_DISABLE);
        if (records[i]->encoder != nullptr) {
            gpio_remove_callback(pins[i]->port, &records[i]->callback);
            records[i]->encoder = nullptr;
        }
        reset_pin(pins[i]);
    }
    self->pin_a = nullptr;
    self->pin_b = nullptr;
}

ov_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, ov_int_t position) {
    self->position = position;
}
ov_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, ov_int_t divisor) {
    // Stored in eight bits, so the caller must keep to 1..127.
    self->divisor = (int8_t)divisor;
}
