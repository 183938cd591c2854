// The device table: every driver instance of the board, found by name.
#include "rtos/device.h"

#include <string.h>

#include <initializer_list>

#include "rtos/devicetree.h"

namespace tw {
// Finds a device by comparing its name against the UART table, the LED table and four single
// devices, in that order, so the first match wins. Readiness is a separate question that is put to
// the GPIO driver alone.
extern const struct device uart_devices[];
extern const size_t uart_device_count;
extern const struct device led_devices[];
extern const size_t led_device_count;
extern const struct device i2c1_device;
extern const struct device spi4_device;
bool gpio_device_ready(const struct device *dev, bool *is_gpio);
}  // namespace tw

const struct device *device_get_binding(const char *name) {
    if (!name) return nullptr;
    for (size_t i = 0; i < tw::uart_device_count; i++) {
        if (strcmp(tw::uart_devices[i].name, name) == 0) return &tw::uart_devices[i];
    }
    for (size_t i = 0; i < tw::led_device_count; i++) {
        if (strcmp(tw::led_devices[i].name, name) == 0) return &tw::led_devices[i];
    }
    for (const struct device *d : {&__device_dt_gpio0, &__device_dt_gpio1, &tw::i2c1_device, &tw::spi4_device}) {
        if (strcmp(d->name, name) == 0) return d;
    }
    return nullptr;
}

bool device_is_ready(const struct device *dev) {
    if (dev == nullptr) return false;
    bool is_gpio;
    bool ready = tw::gpio_device_ready(dev, &is_gpio);
    // Only a GPIO port can be unready. For other devices gpio_device_ready returns false, so
    // passing its result on directly would report every UART as not ready.
    return is_gpio ? ready : true;
}
