// The status LED (P1_06) and its colour codes. A colour lights it, black turns it off; the
// brightness scales every colour before it is shown.
#pragma once

#include <stdint.h>

#define BLACK 0x000000
#define GREEN 0x003000
#define BLUE 0x000030
#define CYAN 0x003030
#define RED 0x300000
#define ORANGE 0x302000
#define YELLOW 0x303000
#define PURPLE 0x300030
#define WHITE 0x303030

// Stands for "no colour shown yet": forces the next colour change through.
#define STATUS_COLOR_NONE 0x1000000u

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);
uint32_t color_brightness(uint32_t rgb, uint8_t brightness);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);

// No activity LEDs on this board.
void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
