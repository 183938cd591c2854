// fourwire.FourWire: the argument side and the bus operations the display bus core binds.
#pragma once

#include "shared-module/displayio/bus_core.h"
#include "shared-module/fourwire/FourWire.h"

extern const ov_obj_type_t fourwire_fourwire_type;

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, ov_obj_t command,
                                            ov_obj_t chip_select, ov_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase);
void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_reset(ov_obj_t self);
bool common_hal_fourwire_fourwire_bus_free(ov_obj_t self);
bool common_hal_fourwire_fourwire_begin_transaction(ov_obj_t self);
void common_hal_fourwire_fourwire_send(ov_obj_t self, display_byte_type_t byte_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length);
void common_hal_fourwire_fourwire_end_transaction(ov_obj_t self);
void common_hal_fourwire_fourwire_collect_ptrs(ov_obj_t self);
// After a run: a heap SPI object is copied into inline_bus (fresh lock and signal) and used from
// there; the heap object is marked deinitialised.
void fourwire_fourwire_keep_bus(fourwire_fourwire_obj_t *self);
