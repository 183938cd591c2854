/*
 * Drives and reads single GPIO pins for Python through the RTOS port driver. Construction makes
 * the pin an input; the switch functions then record a direction and reconfigure the pin through
 * set_pull or set_drive_mode. Values are logical: the device tree's active-low flag is applied
 * here, on top of the raw port calls, when writing and when reading. A null pin marks the object
 * as deinitialised, and apart from deinit and the deinited test, the functions that touch the pin
 * need it non-null.
 */
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "rtos/gpio.h"
#include "rtos/sys.h"

static bool active_low(const mcu_pin_obj_t *pin) { return (common_hal_mcu_pin_dt_flags(pin) & GPIO_ACTIVE_LOW) != 0; }

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    self->pin = pin;
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    // A refused configuration gives the same result as a port that is not ready.
    if (gpio_pin_configure(pin->port, pin->number, GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    self->direction = DIRECTION_INPUT;
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }

// A second call finds the pin null and does nothing.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        return;
    }
    reset_pin(self->pin);
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    common_hal_digitalio_digitalinout_set_pull(self, pull);
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self, bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // The mode comes first because set_drive_mode is what makes the pin an output; the value is
    // written after that.
    common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return (digitalio_direction_t)self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    const mcu_pin_obj_t *pin = self->pin;
    // Inverts the value for an active-low pin. Turning on such an LED gives true != true, so the
    // level is low and the LED lights; on an ordinary pin true stays high.
    bool level = value != active_low(pin);
    // The raw calls skip the driver's own inversion, which would otherwise come on top of the one
    // above. The one-bit mask leaves the port's other pins alone.
    int err = level ? gpio_port_set_bits_raw(pin->port, BIT(pin->number))
                    : gpio_port_clear_bits_raw(pin->port, BIT(pin->number));
    if (err != 0) {
        printk("Failed to set value %d\n", err);
    }
    // Kept in logical form, before the inversion, because get_value returns it unchanged for an
    // output.
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // Outputs are configured without GPIO_INPUT, so the stored value is returned and the port is
    // not read.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    gpio_port_value_t levels;
    if (gpio_port_get_raw(self->pin->port, &levels) != 0) {
        return false;
    }
    // The driver returns the whole port at once. With levels 0b1000, pin 3 gives 1, which reads as
    // false if the pin is active-low.
    bool level = (levels >> self->pin->number) & 1;
    return level != active_low(self->pin);
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    // An open-drain output only pulls the line low; for a high level it lets go, and something
    // else must pull the line up.
    gpio_flags_t flags = drive_mode == DRIVE_MODE_OPEN_DRAIN ? (GPIO_OUTPUT | GPIO_OPEN_DRAIN) : GPIO_OUTPUT;
    int err = gpio_pin_configure(self->pin->port, self->pin->number, flags);
    if (err != 0) {
        printk("Failed to set drive mode %d\n", err);
        return DIGITALINOUT_PIN_BUSY;
    }
    // Reached only once the driver has accepted the mode, so a refused one leaves the old value in
    // place.
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return (digitalio_drive_mode_t)self->drive_mode;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    // The pin becomes an input whatever the pull, while the direction field is left alone;
    // switch_to_input sets that first. Any pull other than up or down leaves the line floating.
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    if (gpio_pin_configure(self->pin->port, self->pin->number, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return (digitalio_pull_t)self->pull;
}
