// LED devices. The board's status LED ("status_led", on pin P1_06) is simulated as an RGB LED:
// every colour change goes to the developer log with a time stamp, so the patterns can be checked.
#pragma once

#include <stdint.h>

#include "rtos/device.h"

// Sets LED `led` of dev to the colour of num_colors channels (red, green, blue); 0, or -EINVAL for a
// bad LED or channel count.
int led_set_color(const struct device *dev, uint32_t led, uint8_t num_colors, const uint8_t *color);
int led_on(const struct device *dev, uint32_t led);
int led_off(const struct device *dev, uint32_t led);
