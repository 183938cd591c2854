// The simulated status LED: an RGB LED on P1_06 whose colour changes are logged as
// "[<board ms> ms] status LED #rrggbb" lines (only real changes).
#include "rtos/led.h"

#include <errno.h>

#include <atomic>

#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "tw_standin.h"

namespace {
std::atomic<uint32_t> led_colour{0};
std::atomic<uint32_t> led_changes{0};
std::atomic<bool> led_logging{true};

int set_rgb(uint32_t rgb) {
    uint32_t before = led_colour.exchange(rgb);
    if (before == rgb) return 0;
    led_changes++;
    if (led_logging) printk("[%lld ms] status LED #%06x\n", (long long)k_uptime_get(), unsigned(rgb));
    return 0;
}
}  // namespace

namespace tw {
extern const struct device led_devices[] = {{"status_led", nullptr, nullptr}};
extern const size_t led_device_count = 1;
}  // namespace tw

int led_set_color(const struct device *dev, uint32_t led, uint8_t num_colors, const uint8_t *color) {
    if (dev != &tw::led_devices[0] || led != 0 || num_colors != 3 || !color) return -EINVAL;
    return set_rgb(uint32_t(color[0]) << 16 | uint32_t(color[1]) << 8 | color[2]);
}
int led_on(const struct device *dev, uint32_t led) {
    if (dev != &tw::led_devices[0] || led != 0) return -EINVAL;
    return set_rgb(0xffffff);
}
int led_off(const struct device *dev, uint32_t led) {
    if (dev != &tw::led_devices[0] || led != 0) return -EINVAL;
    return set_rgb(0);
}

uint32_t tw_status_led_colour(void) { return led_colour; }
uint32_t tw_status_led_changes(void) { return led_changes; }
void tw_status_led_set_logging(bool on) { led_logging = on; }
