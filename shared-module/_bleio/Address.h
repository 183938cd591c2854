// A Bluetooth device address: six bytes, least significant first, and its type.
#pragma once

#include <stdint.h>

#include "py/obj.h"

#define BLEIO_ADDRESS_TYPE_PUBLIC 0
#define BLEIO_ADDRESS_TYPE_RANDOM_STATIC 1
#define BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE 2
#define BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE 3
// The bounds allow a range check with two comparisons, which works while the types stay contiguous
// from 0 to 3; a type added at the end must move the maximum.
#define BLEIO_ADDRESS_TYPE_MIN BLEIO_ADDRESS_TYPE_PUBLIC
#define BLEIO_ADDRESS_TYPE_MAX BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE
#define NUM_BLEIO_ADDRESS_BYTES 6

typedef struct {
    ov_obj_base_t base;
    uint8_t type;
    ov_obj_t bytes;  // a 6-byte bytes object
} bleio_address_obj_t;

extern const ov_obj_type_t bleio_address_type;

// `bytes` must point to at least NUM_BLEIO_ADDRESS_BYTES readable bytes, as no length is passed.
void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type);
ov_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self);
uint8_t common_hal_bleio_address_get_type(bleio_address_obj_t *self);
