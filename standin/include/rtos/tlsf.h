// Two-Level Segregated Fit allocator: constant-time malloc and free over caller-given pools.
//
// Layout: the control record sits at the start of the memory given to tlsf_create_with_pool, the
// first pool right after it. Every block has an 8-byte header (previous physical block, size with
// the free and previous-free flags); payloads are 8-byte aligned, sizes multiples of 8. Free blocks
// sit on one of 32 lists per power of two (exact 8-byte classes below 256 bytes); a request is
// rounded up to the next list start, so any block found fits without searching. A pool ends with
// a zero-size used sentinel block. Not thread-safe: callers serialise.
#pragma once

#include <stddef.h>

typedef void *tlsf_t;
typedef void *pool_t;

// Creates the allocator in mem and adds the rest of mem as its first pool; pools larger than
// max_bytes are refused. Null when mem is too small.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes);
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);  // null when refused
pool_t tlsf_get_pool(tlsf_t tlsf);                           // the first pool

void *tlsf_malloc(tlsf_t tlsf, size_t bytes);  // null for 0 bytes or no room
void tlsf_free(tlsf_t tlsf, void *ptr);
// Grows in place when the next block is free, else moves; null (old block kept) when no room.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);
size_t tlsf_block_size(void *ptr);  // usable bytes of an allocated block

typedef void (*tlsf_walker)(void *ptr, size_t size, int used, void *user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);
// The largest request that a free block of `size` usable bytes is certain to satisfy.
size_t tlsf_fit_size(tlsf_t tlsf, size_t size);
