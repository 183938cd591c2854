// The port heap: one TLSF pool over the board's free RAM, with the C library heap as fallback.
// A pool block is recognised by its address; every other block came from the C library. One RTOS
// mutex serialises the pool between the main thread and the USB mass-storage thread.
#include <stdlib.h>

#include "rtos/board.h"
#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "rtos/tlsf.h"
#include "supervisor/port.h"

static constexpr size_t fenlock_max_ram_size = 0x70000;
static constexpr size_t NO_POOL_LARGEST_FREE = 65536;

static tlsf_t heap;
static pool_t pools;
static uint8_t valid_pool_count;
static size_t tlsf_heap_used;
static char *pool_start, *pool_end;
static char *zephyr_malloc_bottom, *zephyr_malloc_top;
static K_MUTEX_DEFINE(heap_lock);

static void heap_take(void) { k_mutex_lock(&heap_lock, K_FOREVER); }
static void heap_give(void) { k_mutex_unlock(&heap_lock); }

// Where the C library's heap lies: the address of a block it hands out.
__attribute__((noinline)) static uintptr_t c_heap_address(void) {
    void *block = malloc(32);
    uintptr_t where = reinterpret_cast<uintptr_t>(block);
    free(block);
    return where;
}

void port_heap_init(void) {
    char *start, *end;
    board_ram_region(&start, &end);
    if (valid_pool_count > 0 && start == pool_start) return;  // set up already: once per boot
    uintptr_t probe = c_heap_address();
    size_t size = size_t(end - start);
    if (size < 1024) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    if (probe >= uintptr_t(start) && probe < uintptr_t(end)) {
        zephyr_malloc_bottom = start;
        zephyr_malloc_top = end;
        printk("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
    printk("Init heap at %p - %p with size %d\n", static_cast<void *>(start), static_cast<void *>(end), int(size));
    heap_take();
    bool added;
    if (valid_pool_count == 0) {
        heap = tlsf_create_with_pool(start, size, fenlock_max_ram_size);
        added = heap != nullptr;
        if (added) pools = tlsf_get_pool(heap);
    } else {
        added = tlsf_add_pool(heap, start + 4, size - 4) != nullptr;
    }
    if (added) {
        pool_start = start;
        pool_end = end;
        valid_pool_count++;
    }
    heap_give();
}

bool port_heap_owns(const void *ptr) {
    const char *p = static_cast<const char *>(ptr);
    return valid_pool_count > 0 && p >= pool_start && p < pool_end;
}

// Tests: the next `count` requests fail as if both heaps were full.
static uint32_t failures_requested;
void port_heap_fail_next_for_tests(uint32_t count) { failures_requested = count; }

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (failures_requested > 0) {
        failures_requested--;
        return nullptr;
    }
    if (valid_pool_count > 0) {
        heap_take();
        void *block = tlsf_malloc(heap, size);
        if (block) tlsf_heap_used += tlsf_block_size(block);
        heap_give();
        if (block) return block;
    }
    return malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) return;
    if (!port_heap_owns(ptr)) {
        free(ptr);
        return;
    }
    heap_take();
    tlsf_heap_used -= tlsf_block_size(ptr);
    tlsf_free(heap, ptr);
    heap_give();
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) return port_malloc(size, dma_capable);
    if (!port_heap_owns(ptr)) return realloc(ptr, size);
    heap_take();
    size_t old_size = tlsf_block_size(ptr);
    void *block = tlsf_realloc(heap, ptr, size);
    if (block || size == 0) {  // size 0 frees the block
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(block);
    }
    heap_give();
    return block;
}

static void max_size_walker(void *ptr, size_t size, int used, void *user) {
    (void)ptr;
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) *largest = size;
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) return NO_POOL_LARGEST_FREE;
    heap_take();
    size_t largest = 0;
    tlsf_walk_pool(pools, max_size_walker, &largest);
    heap_give();
    return tlsf_fit_size(heap, largest);
}

size_t port_heap_get_used(void) { return tlsf_heap_used; }
