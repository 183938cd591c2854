// GPIO controllers: the board's gpio0 (32 lines) and gpio1 (16 lines).
//
// Each line resolves to one level, in this order of strength: a driven output (push-pull, or an
// open-drain output pulling low), an external drive (a button, another chip: the host side),
// the pull resistor, and otherwise floating (reads as 0). An input reads the resolved level; so
// does an output (the input buffer stays connected). Edge interrupts fire on changes of the
// resolved level, in interrupt context, whatever caused them.
#pragma once

#include <stdint.h>

#include "rtos/device.h"

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

#define BIT(n) (1u << (n))

// Configuration flags (gpio_pin_configure).
#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_SINGLE_ENDED (1u << 1)
#define GPIO_LINE_OPEN_DRAIN (1u << 2)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)
#define GPIO_OUTPUT_INIT_LOW (1u << 18)
#define GPIO_OUTPUT_INIT_HIGH (1u << 19)
#define GPIO_DISCONNECTED 0u

// Interrupt modes (gpio_pin_interrupt_configure).
#define GPIO_INT_DISABLE (1u << 21)
#define GPIO_INT_EDGE_RISING (1u << 22)
#define GPIO_INT_EDGE_FALLING (1u << 23)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_EDGE_RISING | GPIO_INT_EDGE_FALLING)

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins);
// A callback record: the controller links it in (node) and calls handler for edges on pin_mask.
struct gpio_callback {
    struct gpio_callback *node;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

inline void gpio_init_callback(struct gpio_callback *cb, gpio_callback_handler_t handler, gpio_port_pins_t mask) {
    cb->node = nullptr;
    cb->handler = handler;
    cb->pin_mask = mask;
}

// 0, -EINVAL (bad pin or flags), -ENODEV (controller not ready), or an injected error.
int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value);
int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins);
int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins);
// The line's level (0 or 1), or a negative error.
int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin);
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
// 0; -EINVAL for a record already added (add) or not added (remove). A controller without
// callback support gives -ENOTSUP.
int gpio_add_callback(const struct device *port, struct gpio_callback *cb);
int gpio_remove_callback(const struct device *port, struct gpio_callback *cb);
