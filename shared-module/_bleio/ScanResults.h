// The results of one scan: records appended by the Bluetooth host thread into a byte ring on the
// collected heap, read as ScanEntry objects on the main thread.
//
// Record: flags (bit 0 connectable, bit 1 scan response), 8 bytes of time (ms, little-endian),
// RSSI (signed), 6 address bytes, address type, 2 bytes of data length n (little-endian), n data
// bytes. Both sides hold the interrupt mask while touching the ring, and a record goes in whole or
// not at all, so a reader never sees part of one. The filter prefixes are a copy owned here, so a
// program that resizes its prefix buffer while the scan runs cannot leave the host thread reading
// freed memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/ringbuf.h"

typedef struct {
    ov_obj_base_t base;
    void *common_hal_data;  // cleared when done
    ringbuf_t buf;
    uint8_t *prefixes;  // the copy of the filter, or null
    size_t prefix_length;
    int8_t minimum_rssi;
    bool active;
    volatile bool done;
} bleio_scanresults_obj_t;

extern const ov_obj_type_t bleio_scanresults_type;

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, const uint8_t *prefixes,
                                                             size_t prefix_length, int8_t minimum_rssi);
// Host thread: drops what is below the minimum RSSI, what matches no prefix, and what does not fit.
void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *peer_address,
                                            uint8_t address_type, const uint8_t *data, uint16_t len);
bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self);
void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done);
// The next entry, waiting while the ring is empty and the scan runs; null at the end (or when an
// exception is pending).
ov_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self);
