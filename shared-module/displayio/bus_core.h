// The display bus core: a FourWire or I2CDisplayBus object bound once to five bus operations, and
// the RAM-window commands that command-driven panels share (column and row ranges, optional
// write-pointer commands, one- or two-byte addresses, SH1107 page addressing).
//
// Transactions are the bus's try-lock: a busy bus makes begin fail and the caller drops that step.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/display_core.h"

typedef enum {
    DISPLAY_COMMAND = 0,
    DISPLAY_DATA = 1,
} display_byte_type_t;

typedef enum {
    CHIP_SELECT_UNTOUCHED = 0,
    CHIP_SELECT_TOGGLE_EVERY_BYTE = 1,
} display_chip_select_behavior_t;

typedef bool (*display_bus_bus_reset)(ov_obj_t bus);
typedef bool (*display_bus_bus_free)(ov_obj_t bus);
typedef bool (*display_bus_begin_transaction)(ov_obj_t bus);
typedef void (*display_bus_send)(ov_obj_t bus, display_byte_type_t byte_type,
                                 display_chip_select_behavior_t chip_select, const uint8_t *data, uint32_t length);
typedef void (*display_bus_end_transaction)(ov_obj_t bus);
typedef void (*display_bus_flush)(ov_obj_t bus);
typedef void (*display_bus_collect_ptrs)(ov_obj_t bus);

typedef struct {
    ov_obj_t bus;
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_flush flush;
    display_bus_collect_ptrs collect_ptrs;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t column_command;
    uint16_t row_command;
    uint16_t set_current_column_command;  // 256: none
    uint16_t set_current_row_command;     // 256: none
    bool data_as_commands;
    bool always_toggle_chip_select;
    bool SH1107_addressing;
    bool address_little_endian;
} displayio_display_bus_t;

// ValueError "Unsupported display bus type" unless bus is exactly a FourWire or I2CDisplayBus.
void displayio_display_bus_construct(displayio_display_bus_t *self, ov_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart, uint16_t column_command,
                                     uint16_t row_command, uint16_t set_current_column_command,
                                     uint16_t set_current_row_command, bool data_as_commands,
                                     bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian);
// The same check alone, for constructors to make before they claim the display slot.
void displayio_display_bus_validate(ov_obj_t bus);
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self);
void displayio_display_bus_end_transaction(displayio_display_bus_t *self);
bool displayio_display_bus_is_free(displayio_display_bus_t *self);
void displayio_display_bus_flush(displayio_display_bus_t *self);
void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self);
void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *display,
                                                displayio_area_t *area);

// Sub-rectangle planning shared by the drivers that render through a stack buffer. A clipped area
// is covered by pieces of at most `rows` rows and `columns` columns, in raster order (row bands
// top to bottom, each band left to right), so pieces one row tall stream the pixels exactly as whole
// rows would. The buffer holds at most DISPLAYIO_BUFFER_WORDS words; a row (or a byte-tall band of
// column-packed rows) wider than that is split into column chunks of whole bytes.
#define DISPLAYIO_BUFFER_WORDS 128
#define DISPLAYIO_MASK_WORDS (DISPLAYIO_BUFFER_WORDS * 32 / 32 + 1)  // one bit per pixel at depth 1

typedef struct {
    uint16_t rows;     // rows per piece
    uint16_t columns;  // columns per piece
} displayio_piece_plan_t;

// row_unit: rows that must stay together (8 / depth for column-packed sub-byte pixels, 8 for
// SH1107 pages, else 1); column_unit: columns that must stay together (pixels per byte when they
// share a row, else 1).
void displayio_plan_pieces(const displayio_area_t *clipped, uint8_t depth, uint16_t row_unit, uint16_t column_unit,
                           displayio_piece_plan_t *plan);
// The piece at (x, y) of the clipped area, clipped to it.
void displayio_plan_piece(const displayio_area_t *clipped, const displayio_piece_plan_t *plan, int16_t x, int16_t y,
                          displayio_area_t *piece);
// Bytes that a piece of `pixels` pixels takes at depth.
uint32_t displayio_piece_bytes(uint32_t pixels, uint8_t depth);
