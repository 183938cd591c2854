// A Connection: the Python face of the adapter's one connection slot.
#pragma once

#include <stdint.h>

#include "common-hal/_bleio/Adapter.h"
#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    bleio_connection_internal_t *connection;  // cleared when the link goes down
    uint8_t disconnect_reason;
} bleio_connection_obj_t;

extern const ov_obj_type_t bleio_connection_type;

// The slot's Connection, made on first use; None for a missing slot.
ov_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *internal);
bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self);
void common_hal_bleio_connection_disconnect(bleio_connection_obj_t *self);
ov_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_obj_t *self);
// Raises the ConnectionError once the link is gone.
void bleio_connection_ensure_connected(bleio_connection_obj_t *self);
