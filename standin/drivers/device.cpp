// The device table: every driver instance of the board, found by name.
#include "rtos/device.h"

#include <string.h>

namespace tw {
extern const struct device uart_devices[];
extern const size_t uart_device_count;
extern const struct device led_devices[];
extern const size_t led_device_count;
}  // namespace tw

const struct device *device_get_binding(const char *name) {
  if (!name) return nullptr;
  for (size_t i = 0; i < tw::uart_device_count; i++) {
    if (strcmp(tw::uart_devices[i].name, name) == 0) return &tw::uart_devices[i];
  }
  for (size_t i = 0; i < tw::led_device_count; i++) {
    if (strcmp(tw::led_devices[i].name, name) == 0) return &tw::led_devices[i];
  }
  return nullptr;
}

bool device_is_ready(const struct device *dev) { return dev != nullptr; }
