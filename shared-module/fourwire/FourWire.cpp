// FourWire: SPI transactions with D/C and chip select, and the 3-wire 9-bit framing.
#include "shared-bindings/fourwire/FourWire.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

// The bus lock is recursive for its owner, so a program on this thread that holds the lock would
// not make try_lock fail: a held lock counts as busy, and the program's hold is never undone here.
static bool take_bus(busio_spi_obj_t *bus) {
    return bus != nullptr && !common_hal_busio_spi_has_lock(bus) && common_hal_busio_spi_try_lock(bus);
}

static fourwire_fourwire_obj_t *fw(ov_obj_t obj) { return (fourwire_fourwire_obj_t *)OV_OBJ_TO_PTR(obj); }

// Optional pins are stored as None, so callers can set them without checking.
static void set_pin(ov_obj_t pin, bool value) {
    if (pin != ov_const_none) {
        digitalinout_set_value(pin, value);
    }
}

// A pin object of this bus: output, idle high, kept across runs.
static ov_obj_t make_pin(ov_obj_t pin, qstr name, bool port_allocation, bool *own) {
    ov_obj_t io = digitalinout_protocol_from_pin(pin, name, true, port_allocation, own);
    if (io != ov_const_none) {
        digitalinout_switch_to_output(io, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(((digitalio_digitalinout_obj_t *)OV_OBJ_TO_PTR(io))->pin);
    }
    return io;
}

// Claims the pins and pulses reset when there is one. The SPI object is protected from the reset
// between runs because the display goes on using it.
void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, ov_obj_t command,
                                            ov_obj_t chip_select, ov_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase) {
    self->bus = spi;
    common_hal_busio_spi_never_reset(spi);
    self->frequency = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    // All three start as None, so the fields hold valid values while the pins are claimed one by
    // one.
    self->command = ov_const_none;
    self->chip_select = ov_const_none;
    self->reset = ov_const_none;
    // A bus record outside the garbage-collected heap can outlive a run, so its pin objects must
    // come from the port heap too.
    bool port_allocation = !gc_ptr_on_heap(self);
    self->command = make_pin(command, OV_QSTR_command, port_allocation, &self->own_command);
    self->reset = make_pin(reset, OV_QSTR_reset, port_allocation, &self->own_reset);
    if (self->reset != ov_const_none) {
        common_hal_fourwire_fourwire_reset(OV_OBJ_FROM_PTR(self));
    }
    self->chip_select = make_pin(chip_select, OV_QSTR_chip_select, port_allocation, &self->own_chip_select);
}

// Releases only pins this bus made itself. A pin object supplied by the program is just forgotten.
static void free_pin(ov_obj_t *pin, bool *own) {
    if (*pin != ov_const_none && *own) {
        digitalinout_deinit(*pin);
        void *p = OV_OBJ_TO_PTR(*pin);
        // Heap pin objects are left to the collector, while port allocations must be freed by
        // hand.
        if (!gc_ptr_on_heap(p)) {
            port_free(p);
        }
    }
    *pin = ov_const_none;
    *own = false;
}

void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self) {
    // Only the embedded SPI belongs to this bus. One passed in by the program stays usable.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    free_pin(&self->command, &self->own_command);
    free_pin(&self->chip_select, &self->own_chip_select);
    free_pin(&self->reset, &self->own_reset);
    self->bus = nullptr;
}

// Holds reset low for 1 ms, then waits 1 ms before anything else is sent. False means there is no
// reset pin.
bool common_hal_fourwire_fourwire_reset(ov_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    if (self->reset == ov_const_none) {
        return false;
    }
    digitalinout_set_value(self->reset, false);
    common_hal_mcu_delay_us(1000);
    digitalinout_set_value(self->reset, true);
    common_hal_mcu_delay_us(1000);
    return true;
}

// Only a probe: the lock is given back at once, so the result of a later begin_transaction must
// still be checked.
bool common_hal_fourwire_fourwire_bus_free(ov_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    if (!take_bus(self->bus)) {
        return false;
    }
    common_hal_busio_spi_unlock(self->bus);
    return true;
}

bool common_hal_fourwire_fourwire_begin_transaction(ov_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    if (!take_bus(self->bus)) {
        return false;
    }
    // Other devices may have changed the SPI settings since the last transaction. They are
    // restored before chip select goes low, so the selected device does not see the clock line
    // change its idle level.
    common_hal_busio_spi_configure(self->bus, self->frequency, self->polarity, self->phase, 8);
    set_pin(self->chip_select, false);
    return true;
}

static void cs_pulse(fourwire_fourwire_obj_t *self) {
    if (self->chip_select != ov_const_none) {
        digitalinout_set_value(self->chip_select, true);
        common_hal_mcu_delay_us(1);
        digitalinout_set_value(self->chip_select, false);
    }
}

void common_hal_fourwire_fourwire_send(ov_obj_t obj, display_byte_type_t data_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length) {
    fourwire_fourwire_obj_t *self = fw(obj);
    // Commands without data come here with length 0 and must not touch D/C or chip select.
    if (data_length == 0) {
        return;
    }
    if (self->command != ov_const_none) {
        digitalinout_set_value(self->command, data_type == DISPLAY_DATA);
        if (chip_select == CHIP_SELECT_TOGGLE_EVERY_BYTE) {
            for (uint32_t i = 0; i < data_length; i++) {
                common_hal_busio_spi_write(self->bus, &data[i], 1);
                cs_pulse(self);
            }
        } else {
            common_hal_busio_spi_write(self->bus, data, data_length);
        }
        return;
    }
    // 3-wire: each byte is 9 bits, D/C first, in one continuous stream sent a byte at a time.
    uint8_t dc = data_type == DISPLAY_DATA ? 1 : 0;
    uint32_t bits = 0;
    uint8_t carry = 0;
    for (uint32_t i = 0; i < data_length; i++) {
        // Counts how many low bits of the current byte are still unsent after this step. A lone
        // data byte A5 goes out as D2 80: the D/C bit, the eight data bits and seven fill bits.
        bits = (bits + 1) % 8;
        uint8_t b = data[i];
        // On every eighth byte the 7 leftover bits and D/C fill one output byte exactly, so b
        // follows whole and nothing is carried over.
        if (bits == 0) {
            uint8_t first = uint8_t((carry << 1) | dc);
            common_hal_busio_spi_write(self->bus, &first, 1);
            common_hal_busio_spi_write(self->bus, &b, 1);
        } else {
            // Joins the unsent bits of the previous byte, D/C and the top of this byte. At bits =
            // 2 they take 1, 1 and 6 bits.
            uint8_t out = uint8_t((carry << (9 - bits)) | (dc << (8 - bits)) | (b >> bits));
            common_hal_busio_spi_write(self->bus, &out, 1);
        }
        carry = b;
    }
    if (bits != 0) {
        uint8_t last = uint8_t(carry << (8 - bits));
        common_hal_busio_spi_write(self->bus, &last, 1);
        cs_pulse(self);  // the controller drops the fill bits
    }
}

void common_hal_fourwire_fourwire_end_transaction(ov_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    // Chip select rises before the lock is released, so the next bus user cannot clock bytes into
    // this device.
    set_pin(self->chip_select, true);
    common_hal_busio_spi_unlock(self->bus);
}

void common_hal_fourwire_fourwire_collect_ptrs(ov_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    // Reports the SPI record so that the collector keeps it while the display bus still needs it.
    gc_collect_ptr(self->bus);
}

// Moves a heap-allocated SPI record into this object so that the bus survives the end of the heap.
// Nothing happens if the bus is already embedded or lies outside the heap.
void fourwire_fourwire_keep_bus(fourwire_fourwire_obj_t *self) {
    if (self->bus == nullptr || self->bus == &self->inline_bus || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    memcpy(&self->inline_bus, self->bus, sizeof(busio_spi_obj_t));
    // The copy gets a lock and a completion signal of its own: the heap record's are about to go.
    k_mutex_init(&self->inline_bus.mutex);
    k_poll_signal_init(&self->inline_bus.signal);
    self->inline_bus.has_lock = false;
    // The old record is only marked, not shut down, because the copy goes on using the same
    // hardware.
    common_hal_busio_spi_mark_deinit(self->bus);
    self->bus = &self->inline_bus;
}
