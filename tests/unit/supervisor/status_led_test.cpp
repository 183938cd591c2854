// Status LED: brightness scaling decides whether the LED lights; only real changes reach it.
#include <gtest/gtest.h>

#include "supervisor/shared/status_leds.h"
#include "tw_standin.h"

namespace {

TEST(StatusLed, BrightnessScalesEveryChannel) {
    struct Case {
        uint32_t rgb;
        uint8_t brightness;
        uint32_t shown;
    } cases[] = {
        {0x303030, 255, 0x303030}, {0xff8001, 128, 0x804000}, {0xffffff, 0, 0},
        {0x303030, 1, 0},          {0xff0000, 1, 0x010000},   {0x00ff30, 1, 0x000100},
    };
    status_led_init();
    for (const Case &c : cases) {
        // At 128, 0xff8001 is halved channel by channel: 0xff gives 0x80, 0x80 gives 0x40 and 0x01
        // gives 0. At 1, only a full 0xff still lights.
        EXPECT_EQ(color_brightness(c.rgb, c.brightness), c.shown);
        set_status_brightness(c.brightness);
        new_status_color(BLACK);
        new_status_color(c.rgb);
        EXPECT_EQ(tw_status_led_colour(), c.shown) << std::hex << c.rgb << " at " << int(c.brightness);
    }
    set_status_brightness(255);
    new_status_color(BLACK);
    status_led_deinit();
}

TEST(StatusLed, SameColourTwiceIsOneChangeAndInitReappliesIt) {
    status_led_init();
    // Starting from black makes the first RED a real change to count.
    new_status_color(BLACK);
    uint32_t before = tw_status_led_changes();
    new_status_color(RED);
    new_status_color(RED);
    EXPECT_EQ(tw_status_led_changes() - before, 1u);
    status_led_deinit();
    new_status_color(GREEN);  // pin released: the LED keeps red
    EXPECT_EQ(tw_status_led_colour(), uint32_t(RED));
    status_led_init();
    EXPECT_EQ(tw_status_led_colour(), uint32_t(GREEN));
    new_status_color(BLACK);
    status_led_deinit();
}

}  // namespace
