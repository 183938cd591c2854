// What the board's device tree fixes at build time: the GPIO controllers and the lines of the
// DK's LEDs and push buttons with their flags.
//
//   const struct device *port = DEVICE_DT_GET(DT_NODELABEL(gpio0));
#pragma once

#include <stddef.h>

#include "rtos/gpio.h"

extern const struct device __device_dt_gpio0;
extern const struct device __device_dt_gpio1;

#define DT_NODELABEL(label) label
#define DEVICE_DT_GET(node) TW_DEVICE_DT_GET_(node)
#define TW_DEVICE_DT_GET_(node) (&__device_dt_##node)

// The gpios properties of the board's LED and button nodes. LEDs light when their line is low;
// buttons connect their line to ground and need the pull-up.
struct dt_gpio_line {
    const char *node;
    unsigned port;  // 0: gpio0, 1: gpio1
    gpio_pin_t pin;
    gpio_flags_t flags;
};
constexpr dt_gpio_line dt_gpio_lines[] = {
    {"led0", 1, 6, GPIO_ACTIVE_LOW},
    {"led1", 1, 7, GPIO_ACTIVE_LOW},
    {"button0", 1, 8, GPIO_ACTIVE_LOW | GPIO_PULL_UP},
    {"button1", 1, 9, GPIO_ACTIVE_LOW | GPIO_PULL_UP},
};

// The device-tree flags of a line (0 when no node names it).
constexpr gpio_flags_t dt_gpio_line_flags(unsigned port, gpio_pin_t pin) {
    for (const dt_gpio_line &l : dt_gpio_lines) {
        if (l.port == port && l.pin == pin) return l.flags;
    }
    return 0;
}
