// A fixed-size FIFO of bytes. Because the count of held bytes is stored, full (used == size) and
// empty (used == 0) are told apart without giving up a slot: all `size` bytes are usable.
// Invariant: next_write == (next_read + used) % size. The buffer takes no lock: a user that fills
// it from another context masks interrupts around each call.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct _ringbuf_t {
    uint8_t *buf;
    uint32_t size;
    uint32_t used;
    uint32_t next_read;
    uint32_t next_write;
} ringbuf_t;

bool ringbuf_init(ringbuf_t *r, uint8_t *buf, uint32_t size);
// Storage from the collected heap (MemoryError when it cannot be had).
bool ringbuf_alloc(ringbuf_t *r, uint32_t size);
int ringbuf_get(ringbuf_t *r);                // 0..255, or -1 when empty
int ringbuf_put(ringbuf_t *r, uint8_t byte);  // 0, or -1 when full
uint32_t ringbuf_put_n(ringbuf_t *r, const uint8_t *bytes, uint32_t n);
uint32_t ringbuf_get_n(ringbuf_t *r, uint8_t *dest, uint32_t n);
uint32_t ringbuf_num_filled(const ringbuf_t *r);
uint32_t ringbuf_num_empty(const ringbuf_t *r);
void ringbuf_clear(ringbuf_t *r);
