/*
 * Queues bytes in a circular array that the caller supplies or the collected heap provides. Puts
 * advance next_write, gets advance next_read, and both adjust used, which alone decides between
 * full and empty. The block calls go through the single-byte ones and stop early when those
 * refuse.
 */
#include "py/ringbuf.h"

#include "py/misc.h"

bool ringbuf_init(ringbuf_t *r, uint8_t *buf, uint32_t size) {
    r->buf = buf;
    r->size = size;
    ringbuf_clear(r);
    return buf != nullptr;
}

bool ringbuf_alloc(ringbuf_t *r, uint32_t size) {
    // Raw bytes: the collector need not scan them.
    return ringbuf_init(r, static_cast<uint8_t *>(m_malloc_without_collect(size)), size);
}

int ringbuf_get(ringbuf_t *r) {
    if (r->used == 0) {
        return -1;
    }
    uint8_t byte = r->buf[r->next_read];
    // Wraps by comparison: with size 8, index 7 is followed by 0.
    r->next_read = r->next_read + 1 == r->size ? 0 : r->next_read + 1;
    r->used--;
    return byte;
}

int ringbuf_put(ringbuf_t *r, uint8_t byte) {
    if (r->used == r->size) {
        return -1;
    }
    r->buf[r->next_write] = byte;
    r->next_write = r->next_write + 1 == r->size ? 0 : r->next_write + 1;
    r->used++;
    return 0;
}

// A full buffer cuts the copy short: with 3 slots free and n 5 it returns 3, and bytes[3] onward
// are not queued.
uint32_t ringbuf_put_n(ringbuf_t *r, const uint8_t *bytes, uint32_t n) {
    uint32_t i = 0;
    while (i < n && ringbuf_put(r, bytes[i]) == 0) {
        i++;
    }
    return i;
}

uint32_t ringbuf_get_n(ringbuf_t *r, uint8_t *dest, uint32_t n) {
    uint32_t i = 0;
    for (; i < n; i++) {
        int c = ringbuf_get(r);
        if (c < 0) {
            break;
        }
        dest[i] = uint8_t(c);
    }
    return i;
}

uint32_t ringbuf_num_filled(const ringbuf_t *r) { return r->used; }

uint32_t ringbuf_num_empty(const ringbuf_t *r) { return r->size - r->used; }

void ringbuf_clear(ringbuf_t *r) {
    r->used = 0;
    r->next_read = 0;
    r->next_write = 0;
}
