/*
 * Keeps UUIDs of both sizes as 16 bytes, with `size` deciding how they are read back and packed.
 * Construction, the 16-bit getter and packing share bytes 12 and 13.
 */
#include "shared-module/_bleio/UUID.h"

#include <string.h>

// 00000000-0000-1000-8000-00805F9B34FB, least significant byte first.
static const uint8_t base_uuid[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                      0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, uint32_t uuid16, const uint8_t uuid128[16]) {
    if (uuid128 == nullptr) {
        memcpy(self->uuid128, base_uuid, 16);
        self->size = 16;
    } else {
        memcpy(self->uuid128, uuid128, 16);
        self->size = 128;
    }
    // Done for both sizes, overwriting what was copied: 0x180F puts 0x0F in byte 12 and 0x18 in
    // byte 13.
    self->uuid128[12] = uint8_t(uuid16);
    self->uuid128[13] = uint8_t(uuid16 >> 8);
}

uint32_t common_hal_bleio_uuid_get_uuid16(bleio_uuid_obj_t *self) {
    return self->size == 16 ? uint32_t(self->uuid128[12] | (self->uuid128[13] << 8)) : 0;
}

void common_hal_bleio_uuid_get_uuid128(bleio_uuid_obj_t *self, uint8_t uuid128[16]) {
    memcpy(uuid128, self->uuid128, 16);
}

uint32_t common_hal_bleio_uuid_get_size(bleio_uuid_obj_t *self) { return self->size; }

// The buffer needs room for 2 bytes at size 16, otherwise for 16.
void common_hal_bleio_uuid_pack_into(bleio_uuid_obj_t *self, uint8_t *buf) {
    if (self->size == 16) {
        buf[0] = self->uuid128[12];
        buf[1] = self->uuid128[13];
    } else {
        memcpy(buf, self->uuid128, 16);
    }
}

bool bleio_uuid_is_base(const uint8_t uuid128[16]) {
    return memcmp(uuid128, base_uuid, 12) == 0 && memcmp(uuid128 + 14, base_uuid + 14, 2) == 0;
}
