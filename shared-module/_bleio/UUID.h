// A Bluetooth UUID: always the full 16 bytes, least significant first; a 16-bit UUID is the base
// UUID 00000000-0000-1000-8000-00805F9B34FB with its value in bytes 12 and 13.
#pragma once

#include <stdint.h>

#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    uint8_t uuid128[16];
    uint8_t size;  // 16 or 128
} bleio_uuid_obj_t;

extern const ov_obj_type_t bleio_uuid_type;

// uuid128 null: a 16-bit UUID of uuid16. Otherwise the 16 bytes with bytes 12-13 zero and their
// value in uuid16 (as the binding splits them): a 128-bit UUID.
void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, uint32_t uuid16, const uint8_t uuid128[16]);
uint32_t common_hal_bleio_uuid_get_uuid16(bleio_uuid_obj_t *self);
void common_hal_bleio_uuid_get_uuid128(bleio_uuid_obj_t *self, uint8_t uuid128[16]);
uint32_t common_hal_bleio_uuid_get_size(bleio_uuid_obj_t *self);
void common_hal_bleio_uuid_pack_into(bleio_uuid_obj_t *self, uint8_t *buf);
// True when the 16 bytes are the base UUID apart from bytes 12-13.
bool bleio_uuid_is_base(const uint8_t uuid128[16]);
