// fourwire.FourWire: a panel controller on SPI with data/command, chip-select and reset lines, or
// the 3-wire protocol (9-bit words, D/C bit first) without a D/C line. Lives in the display-bus
// slot; `bus` points at the caller's SPI object or, after a run ended, at `inline_bus`.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "common-hal/busio/SPI.h"
#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;
    ov_obj_t command;  // DigitalInOut or None
    ov_obj_t chip_select;
    ov_obj_t reset;
    uint32_t frequency;
    uint8_t polarity;
    uint8_t phase;
    bool own_command;
    bool own_chip_select;
    bool own_reset;
} fourwire_fourwire_obj_t;
