// One received advertisement or scan response.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/_bleio/Address.h"

typedef struct {
    ov_obj_base_t base;
    bool connectable;
    bool scan_response;
    int8_t rssi;
    bleio_address_obj_t *address;
    ov_obj_t data;           // bytes
    uint64_t time_received;  // milliseconds since boot
} bleio_scanentry_obj_t;

extern const ov_obj_type_t bleio_scanentry_type;

// Prefixes and data are advertising fields (length byte, type, value). With no prefixes: true; with
// prefixes and no data: false. A prefix of length L matches a data field of length >= L whose first
// L bytes after the length byte equal it. any: one prefix must match; else every one.
bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefix_length,
                                  bool any);
