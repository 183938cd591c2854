/*
 * Stores the address as one bytes object made at construction, so the getter returns that same
 * object without a new allocation.
 */
#include "shared-module/_bleio/Address.h"

void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type) {
    self->bytes = ov_obj_new_bytes(bytes, NUM_BLEIO_ADDRESS_BYTES);
    self->type = address_type;
}

ov_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self) { return self->bytes; }

uint8_t common_hal_bleio_address_get_type(bleio_address_obj_t *self) { return self->type; }
