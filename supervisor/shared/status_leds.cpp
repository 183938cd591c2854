/*
 * Shows colours on one status LED and remembers the last one. A colour that differs from it is
 * scaled by the brightness and sent as red, green and blue bytes. While no device is bound, a
 * colour is only remembered, and the next init sends it.
 */
#include "supervisor/shared/status_leds.h"

#include "rtos/device.h"
#include "rtos/led.h"

static const struct device *single_color_led;
static uint32_t current_status_color = STATUS_COLOR_NONE;
static uint8_t rgb_status_brightness = 255;
static bool status_led_init_in_progress;

static void show(uint32_t scaled) {
    if (!single_color_led) return;
    const uint8_t channels[3] = {uint8_t(scaled >> 16), uint8_t(scaled >> 8), uint8_t(scaled)};
    led_set_color(single_color_led, 0, 3, channels);
}

void status_led_init(void) {
    // Guards against being entered again before the first call has finished.
    if (status_led_init_in_progress) return;
    status_led_init_in_progress = true;
    single_color_led = device_get_binding("status_led");
    // Re-apply the last colour on the freshly set-up pin.
    uint32_t previous = current_status_color;
    current_status_color = STATUS_COLOR_NONE;
    if (previous != STATUS_COLOR_NONE) new_status_color(previous);
    status_led_init_in_progress = false;
}

// The pin keeps its level after release: the LED stays as it was.
void status_led_deinit(void) { single_color_led = nullptr; }

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) return;
    uint32_t scaled = color_brightness(rgb, rgb_status_brightness);
    current_status_color = rgb;
    show(scaled);
}

// Scales each channel on its own and rounds down: 0x303030 at brightness 128 gives 48 * 128 / 255
// = 24 per channel, so 0x181818. Brightness 255 leaves the colour unchanged.
uint32_t color_brightness(uint32_t rgb, uint8_t brightness) {
    uint32_t r = ((rgb >> 16) & 0xff) * brightness / 255;
    uint32_t g = ((rgb >> 8) & 0xff) * brightness / 255;
    uint32_t b = (rgb & 0xff) * brightness / 255;
    return r << 16 | g << 8 | b;
}

void set_status_brightness(uint8_t level) { rgb_status_brightness = level; }
uint8_t get_status_brightness(void) { return rgb_status_brightness; }

void init_rxtx_leds(void) {}
void toggle_rx_led(void) {}
void toggle_tx_led(void) {}
