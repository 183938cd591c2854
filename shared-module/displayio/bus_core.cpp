// The display bus core: the bound bus operations, the RAM-window commands and piece planning.
#include "shared-module/displayio/bus_core.h"

#include "py/runtime.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

// Binds a bus object to its type's functions, then uses them to set a panel's RAM window, and
// separately cuts large areas into buffer-sized pieces. Construction comes first, because begin,
// send and end go through the bound pointers without testing them. A window update sends the
// column range, then the row range, each in its own transaction, and a send belongs between a
// begin that returned true and its end. Planning touches no bus state: one function picks the
// piece size, another places a piece, and a third gives its length in bytes.
void displayio_display_bus_construct(displayio_display_bus_t *self, ov_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart, uint16_t column_command,
                                     uint16_t row_command, uint16_t set_current_column_command,
                                     uint16_t set_current_row_command, bool data_as_commands,
                                     bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian) {
    self->ram_width = ram_width;
    self->ram_height = ram_height;
    self->colstart = colstart;
    self->rowstart = rowstart;
    self->column_command = column_command;
    self->row_command = row_command;
    self->set_current_column_command = set_current_column_command;
    self->set_current_row_command = set_current_row_command;
    self->data_as_commands = data_as_commands;
    self->always_toggle_chip_select = always_toggle_chip_select;
    self->SH1107_addressing = SH1107_addressing;
    self->address_little_endian = address_little_endian;
    const ov_obj_type_t *type = ov_obj_get_type(bus);
    if (type == &fourwire_fourwire_type) {
        self->bus_reset = common_hal_fourwire_fourwire_reset;
        self->bus_free = common_hal_fourwire_fourwire_bus_free;
        self->begin_transaction = common_hal_fourwire_fourwire_begin_transaction;
        self->send = common_hal_fourwire_fourwire_send;
        self->end_transaction = common_hal_fourwire_fourwire_end_transaction;
        self->collect_ptrs = common_hal_fourwire_fourwire_collect_ptrs;
    } else if (type == &i2cdisplaybus_i2cdisplaybus_type) {
        self->bus_reset = common_hal_i2cdisplaybus_i2cdisplaybus_reset;
        self->bus_free = common_hal_i2cdisplaybus_i2cdisplaybus_bus_free;
        self->begin_transaction = common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction;
        self->send = common_hal_i2cdisplaybus_i2cdisplaybus_send;
        self->end_transaction = common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction;
        self->collect_ptrs = common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs;
    } else {
        ov_raise_ValueError(OV_MSG("Unsupported display bus type"));
    }
    // Neither bus type binds a flush, so displayio_display_bus_flush does nothing unless this
    // pointer is set after construction.
    self->flush = nullptr;
    // Stored last: an unsupported type raises above and leaves the previous bus value untouched.
    self->bus = bus;
}

// Repeats the constructor's type test, so a bus type added to one must be added to the other;
// otherwise an accepted bus would still raise during construction.
void displayio_display_bus_validate(ov_obj_t bus) {
    const ov_obj_type_t *type = ov_obj_get_type(bus);
    if (type != &fourwire_fourwire_type && type != &i2cdisplaybus_i2cdisplaybus_type) {
        ov_raise_ValueError(OV_MSG("Unsupported display bus type"));
    }
}

// A false result means no transaction was opened, so the caller must neither send nor call end.
// The bus object is checked on each call because it can be released after it was bound.
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self) {
    if (self->bus == OV_OBJ_NULL) {
        return false;
    }
    const ov_obj_base_t *base = (const ov_obj_base_t *)OV_OBJ_TO_PTR(self->bus);
    if (base->type == nullptr || base->type == &ov_type_NoneType) {
        return false;  // the bus was released under the display
    }
    return self->begin_transaction(self->bus);
}

void displayio_display_bus_end_transaction(displayio_display_bus_t *self) { self->end_transaction(self->bus); }

// A missing bus counts as free, although begin fails for it; free therefore does not promise that
// a transaction will start.
bool displayio_display_bus_is_free(displayio_display_bus_t *self) {
    return self->bus == OV_OBJ_NULL || self->bus_free(self->bus);
}

void displayio_display_bus_flush(displayio_display_bus_t *self) {
    if (self->flush != nullptr) {
        self->flush(self->bus);
    }
}

// Passes garbage collector marking on to the bus, which knows what its own object holds.
void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self) {
    if (self->bus != OV_OBJ_NULL && self->collect_ptrs != nullptr) {
        self->collect_ptrs(self->bus);
    }
}

// One window command with its two addresses (or the SH1107 form), then the optional write-pointer
// command with the first address.
static void send_window(displayio_display_bus_t *self, display_chip_select_behavior_t chip_select, uint16_t command,
                        uint16_t set_current_command, uint16_t lo, uint16_t hi, uint16_t ram_size, bool sh1107,
                        bool column) {
    // Large enough for the command byte plus two 16-bit addresses.
    uint8_t data[5];
    data[0] = uint8_t(command);
    uint8_t data_length = 1;
    if (!displayio_display_bus_begin_transaction(self)) {
        return;
    }
    // The addresses are packed into the command bytes themselves, so command, hi and the
    // write-pointer step are not used. Column 0x35 becomes 0x13 then 0x05, and page 2 becomes
    // 0xB2.
    if (sh1107) {
        if (column) {
            data[0] = uint8_t(0x10 | ((lo >> 4) & 0x0F));
            data[1] = uint8_t(lo & 0x0F);
            data_length = 2;
        } else {
            data[0] = uint8_t(0xB0 | lo);
            data_length = 1;
        }
        self->send(self->bus, DISPLAY_COMMAND, chip_select, data, data_length);
        displayio_display_bus_end_transaction(self);
        return;
    }
    uint8_t *addresses = data + 1;
    // Without data_as_commands the command byte goes out alone first, and the addresses then reuse
    // the buffer from its start as data. With it, the command and addresses stay together in one
    // command send.
    if (!self->data_as_commands) {
        self->send(self->bus, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, data, 1);
        data_length = 0;
        addresses = data;
    }
    // Areas exclude their far edge but the panel takes an inclusive end: columns 0 to 128 are sent
    // as 0 and 127.
    uint16_t end = uint16_t(hi - 1);
    // The RAM size, not the address, selects the width, so a given panel gets the same form for
    // each window. With larger RAM, 40 to 296 is sent as 00 28 01 27, or as 28 00 27 01 in
    // little-endian order.
    if (ram_size < 0x100) {
        addresses[0] = uint8_t(lo);
        addresses[1] = uint8_t(end);
        data_length = uint8_t(data_length + 2);
    } else if (self->address_little_endian) {
        addresses[0] = uint8_t(lo);
        addresses[1] = uint8_t(lo >> 8);
        addresses[2] = uint8_t(end);
        addresses[3] = uint8_t(end >> 8);
        data_length = uint8_t(data_length + 4);
    } else {
        addresses[0] = uint8_t(lo >> 8);
        addresses[1] = uint8_t(lo);
        addresses[2] = uint8_t(end >> 8);
        addresses[3] = uint8_t(end);
        data_length = uint8_t(data_length + 4);
    }
    self->send(self->bus, self->data_as_commands ? DISPLAY_COMMAND : DISPLAY_DATA, chip_select, data, data_length);
    displayio_display_bus_end_transaction(self);

    // 256 does not fit in a command byte, so it cannot clash with a real command. The write
    // pointer is set in a second transaction, which is skipped if the bus cannot be taken again.
    if (set_current_command != 256) {
        uint8_t command_byte = uint8_t(set_current_command);
        if (!displayio_display_bus_begin_transaction(self)) {
            return;
        }
        self->send(self->bus, DISPLAY_COMMAND, chip_select, &command_byte, 1);
        // Half the length covers just the first address. The division also drops the command byte
        // when it was counted: 3 / 2 gives 1 byte and 5 / 2 gives 2, the same as 2 / 2 and 4 / 2
        // without it.
        self->send(self->bus, DISPLAY_DATA, chip_select, addresses, uint32_t(data_length / 2));
        displayio_display_bus_end_transaction(self);
    }
}

void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *display,
                                                displayio_area_t *area) {
    // The panel offsets are in pixels, so they are added before the division into cells below.
    uint16_t x1 = uint16_t(area->x1 + self->colstart);
    uint16_t x2 = uint16_t(area->x2 + self->colstart);
    uint16_t y1 = uint16_t(area->y1 + self->rowstart);
    uint16_t y2 = uint16_t(area->y2 + self->rowstart);
    const _displayio_colorspace_t *cs = &display->colorspace;
    // Below 8 bits the panel addresses cells, not pixels, along the packed axis. At depth 1 with
    // one byte per cell, x 16 to 32 becomes 2 to 4. Both edges round down, so the area must
    // already be cell-aligned, as displayio_display_core_clip_area makes it; an end of 20 would
    // become 2 and lose the last four pixels.
    if (cs->depth < 8) {
        uint16_t ppc = uint16_t((8 / cs->depth) * cs->bytes_per_cell);
        if (cs->pixels_in_byte_share_row) {
            x1 = uint16_t(x1 / ppc);
            x2 = uint16_t(x2 / ppc);
        } else {
            y1 = uint16_t(y1 / ppc);
            y2 = uint16_t(y2 / ppc);
        }
    }
    display_chip_select_behavior_t chip_select = self->data_as_commands || self->always_toggle_chip_select
                                                     ? CHIP_SELECT_TOGGLE_EVERY_BYTE
                                                     : CHIP_SELECT_UNTOUCHED;
    send_window(self, chip_select, self->column_command, self->set_current_column_command, x1, x2, self->ram_width,
                self->SH1107_addressing, true);
    send_window(self, chip_select, self->row_command, self->set_current_row_command, y1, y2, self->ram_height,
                self->SH1107_addressing, false);
}

// Tries the cheapest split first: the whole area, then full-width bands, then chunks of a single
// band. At depth 16 the capacity is 256 pixels, at depth 1 it is 4096.
void displayio_plan_pieces(const displayio_area_t *clipped, uint8_t depth, uint16_t row_unit, uint16_t column_unit,
                           displayio_piece_plan_t *plan) {
    uint32_t capacity = uint32_t(DISPLAYIO_BUFFER_WORDS) * (32 / depth);  // pixels
    uint32_t width = displayio_area_width(clipped);
    uint32_t height = displayio_area_height(clipped);
    if (row_unit == 0) {
        row_unit = 1;
    }
    if (column_unit == 0) {
        column_unit = 1;
    }
    // An empty area still gets nonzero steps, which also keeps the division by width below from
    // seeing zero.
    if (width == 0 || height == 0) {
        plan->rows = 1;
        plan->columns = 1;
        return;
    }
    if (width * height <= capacity) {
        plan->rows = uint16_t(height);
        plan->columns = uint16_t(width);
        return;
    }
    if (width * row_unit <= capacity) {
        // Rounded down so that no band splits a row unit. At depth 1 with width 120 and unit 8,
        // 4096 / 120 gives 34 rows, cut to 32. The test above guarantees at least one whole unit.
        uint32_t rows = capacity / width / row_unit * row_unit;
        plan->rows = uint16_t(rows < height ? rows : height);
        plan->columns = uint16_t(width);
        return;
    }
    // A row band wider than the buffer: column chunks of whole bytes.
    uint32_t columns = capacity / row_unit / column_unit * column_unit;
    plan->rows = row_unit;
    // The fallback keeps the step above zero when the rounding leaves no columns. At depth 16, a
    // 320-pixel row with units of 1 is split into 256 and 64 pixels.
    plan->columns = uint16_t(columns != 0 ? columns : column_unit);
}

void displayio_plan_piece(const displayio_area_t *clipped, const displayio_piece_plan_t *plan, int16_t x, int16_t y,
                          displayio_area_t *piece) {
    piece->x1 = x;
    piece->y1 = y;
    // The sum is formed in 32 bits so that it cannot wrap before it is limited to the clipped
    // edge. With x 256, 256 columns and an edge at 320, the piece ends at 320.
    int32_t x2 = int32_t(x) + plan->columns;
    int32_t y2 = int32_t(y) + plan->rows;
    piece->x2 = int16_t(x2 < clipped->x2 ? x2 : clipped->x2);
    piece->y2 = int16_t(y2 < clipped->y2 ? y2 : clipped->y2);
    piece->next = nullptr;
}

// Sub-byte pixels round up to a whole byte: 10 pixels at depth 1 take 2 bytes, while at depth 16
// they take 20. From depth 8 upward the depth is taken as whole bytes per pixel.
uint32_t displayio_piece_bytes(uint32_t pixels, uint8_t depth) {
    return depth >= 8 ? pixels * (depth / 8) : (pixels * depth + 7) / 8;
}
