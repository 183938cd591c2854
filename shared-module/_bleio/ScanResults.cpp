/*
 * Carries advertising reports from the Bluetooth host thread to Python through a byte ring. Append
 * filters a report, packs it behind a fixed header and queues it; next waits for a record, unpacks
 * it and builds the ScanEntry with its Address. The two share the header layout, so their byte
 * offsets must change together. Setting done ends the wait, but records already queued are still
 * delivered first.
 */
#include "shared-module/_bleio/ScanResults.h"

#include <string.h>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-module/_bleio/ScanEntry.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Flags 1, time 8, RSSI 1, address 6, address type 1 and length 2 make 19 bytes.
static constexpr size_t RECORD_HEADER = 19;
// Reports longer than this are dropped, so a record's data always fits the reader's stack copy
// (legacy advertising carries at most 31 bytes).
static constexpr uint16_t MAX_REPORT_DATA = 255;

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, const uint8_t *prefixes,
                                                             size_t prefix_length, int8_t minimum_rssi) {
    bleio_scanresults_obj_t *self = ov_obj_malloc(bleio_scanresults_obj_t, &bleio_scanresults_type);
    ringbuf_alloc(&self->buf, uint32_t(buffer_size));
    // Without a filter there is nothing to copy; the matcher returns true on a zero length before
    // it looks at the pointer.
    if (prefix_length > 0) {
        self->prefixes = (uint8_t *)m_malloc_without_collect(prefix_length);
        memcpy(self->prefixes, prefixes, prefix_length);
    }
    self->prefix_length = prefix_length;
    self->minimum_rssi = minimum_rssi;
    return self;
}

void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *peer_address,
                                            uint8_t address_type, const uint8_t *data, uint16_t len) {
    // The minimum itself passes: with -80, a report at -80 is kept and one at -81 dropped.
    if (rssi < self->minimum_rssi || len > MAX_REPORT_DATA) return;
    if (!bleio_scanentry_data_matches(data, len, self->prefixes, self->prefix_length, true)) return;
    uint8_t header[RECORD_HEADER];
    header[0] = uint8_t((connectable ? 1 : 0) | (scan_response ? 2 : 0));
    for (int i = 0; i < 8; i++) header[1 + i] = uint8_t(ticks_ms >> (8 * i));
    header[9] = uint8_t(rssi);
    memcpy(header + 10, peer_address, 6);
    header[16] = address_type;
    header[17] = uint8_t(len);
    header[18] = uint8_t(len >> 8);
    // The mask spans the space check and both puts, so the free count cannot change in between. A
    // 31-byte report needs 19 + 31 = 50 free bytes.
    common_hal_mcu_disable_interrupts();
    if (ringbuf_num_empty(&self->buf) >= RECORD_HEADER + size_t(len)) {
        ringbuf_put_n(&self->buf, header, RECORD_HEADER);
        ringbuf_put_n(&self->buf, data, len);
    }
    common_hal_mcu_enable_interrupts();
}

bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self) { return self->done; }

void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done) {
    self->done = done;
    self->common_hal_data = nullptr;
}

ov_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self) {
    while (ringbuf_num_filled(&self->buf) == 0 && !self->done && !ov_hal_is_interrupted()) {
        // A short idle wait instead of spinning: the host thread's reports arrive in their own time.
        ov_hal_delay_ms(1);
    }
    // The ring is tested again rather than done, so the last records are drained after the scan
    // ends. A pending interrupt returns null and leaves queued records in place.
    if (ringbuf_num_filled(&self->buf) == 0 || ov_hal_is_interrupted()) return OV_OBJ_NULL;
    uint8_t header[RECORD_HEADER];
    common_hal_mcu_disable_interrupts();
    ringbuf_get_n(&self->buf, header, RECORD_HEADER);
    uint16_t len = uint16_t(header[17] | (header[18] << 8));
    // The whole record leaves the ring under the mask; the objects are made after it is dropped, so
    // no allocation (or collection) runs with interrupts masked.
    uint8_t stack_data[MAX_REPORT_DATA];
    uint32_t got = ringbuf_get_n(&self->buf, stack_data, len > MAX_REPORT_DATA ? MAX_REPORT_DATA : len);
    common_hal_mcu_enable_interrupts();
    ov_obj_t data = ov_obj_new_bytes(stack_data, got);

    bleio_scanentry_obj_t *entry = ov_obj_malloc(bleio_scanentry_obj_t, &bleio_scanentry_type);
    entry->connectable = header[0] & 1;
    entry->scan_response = (header[0] & 2) != 0;
    // The cast restores the sign: -60 was stored as 196.
    entry->rssi = int8_t(header[9]);
    uint64_t t = 0;
    // Widening before the shift matters, since shifts reach 56 bits.
    for (int i = 0; i < 8; i++) t |= uint64_t(header[1 + i]) << (8 * i);
    entry->time_received = t;
    bleio_address_obj_t *address = ov_obj_malloc(bleio_address_obj_t, &bleio_address_type);
    common_hal_bleio_address_construct(address, header + 10, header[16]);
    entry->address = address;
    entry->data = data;
    return OV_OBJ_FROM_PTR(entry);
}
