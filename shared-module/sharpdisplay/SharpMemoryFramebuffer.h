// sharpdisplay.SharpMemoryFramebuffer: Sharp (1 bit) and JDI (4 bits) memory LCDs on SPI. The
// framebuffer is the panel's own byte stream (command byte, then per line: address, pixels, zero;
// a closing zero), on the port heap so that it outlives runs; a swap sends the changed lines.
// Chip select is active high. Lives in the display-bus slot.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;
    digitalio_digitalinout_obj_t chip_select;
    ov_buffer_info_t bufinfo;
    uint16_t width;
    uint16_t height;
    uint32_t baudrate;
    bool full_refresh;
    bool jdi_display;
} sharpdisplay_framebuffer_obj_t;
