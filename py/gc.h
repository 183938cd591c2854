// The collected heap.
//
// A heap of 16-byte blocks in one or more areas taken from the port heap. Each area has an
// allocation table (2 bits per block: 0 free, 1 head, 2 tail, 3 marked head during a collection),
// a finaliser table and a collect table (1 bit per block each) and its pool. The collector is a
// conservative mark-and-sweep: a word is a reference only when it points exactly at a head block
// of some pool. The roots are listed in one place, gc_collect (supervisor/shared/gc_roots.cpp):
//   1. the interpreter state's root range and the used part of the Python stack
//      (gc_collect_state_roots; a static pointer into the heap belongs in py/ovstate.h's range),
//   2. the registers and the C stack of the main thread (gc_helper_collect_regs_and_stack),
//   3. the data of queued background callbacks,
//   4. the port (port_gc_collect),
//   5. the collect hooks of the subsystems (OV_REGISTER_COLLECT_HOOK below).
// Marking uses a 64-entry mark stack; an overflow is completed by rescanning marked blocks.
// Growth: when a collection frees too little, a new area as large as the heap so far (or as the
// request needs), capped at the largest free port-heap block. An extra area that a collection
// leaves empty goes back to the port heap.
//
// TW_GC_STRESS (the -DTW_STRESS=ON build): a collection before every allocation, and freed
// blocks are filled with 0xA5 so that a use after free shows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define BYTES_PER_BLOCK (16)
#define GC_BLOCKS_PER_ATB (4)
#define GC_MARK_STACK_SIZE (64)

// gc_alloc flags
#define GC_ALLOC_FLAG_HAS_FINALISER (1)
#define GC_ALLOC_FLAG_DO_NOT_COLLECT (2)

typedef struct _ov_state_mem_area_t {
    struct _ov_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
} ov_state_mem_area_t;
static_assert(sizeof(ov_state_mem_area_t) == 36, "an extra area's record takes the first 36 bytes of its block");

typedef struct _ov_state_mem_t {
    ov_state_mem_area_t area;
    bool gc_stack_overflow;
    size_t gc_block_stack[GC_MARK_STACK_SIZE];
    ov_state_mem_area_t *gc_area_stack[GC_MARK_STACK_SIZE];
    size_t gc_sp;
    uint16_t gc_auto_collect_enabled;
    ov_state_mem_area_t *gc_last_free_area;
} ov_state_mem_t;

typedef struct _gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
} gc_info_t;

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit(void);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
bool gc_alloc_possible(void);

// The full collection with every root: provided by the supervisor (py/services.h).
void gc_collect(void);
// A collection by parts: start, then the roots, then end (marks what is left, sweeps).
void gc_collect_start(void);
void gc_collect_state_roots(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);
void gc_helper_collect_regs_and_stack(void);

// A subsystem that keeps heap pointers outside the root range (displays, Bluetooth, sockets)
// registers a hook at namespace scope beside its state; every collection calls it (step 5 above):
//     static void displays_collect(void) { gc_collect_root((void **)&displays, n); }
//     OV_REGISTER_COLLECT_HOOK(displays_collect);
// The build collects the registrations (tools/gen_modules.py); a hook whose file is not linked
// has no state to report.
typedef void (*ov_collect_hook_fun_t)(void);
#define OV_REGISTER_COLLECT_HOOK(fun)                         \
    extern const ov_collect_hook_fun_t ov_collect_hook_##fun; \
    const ov_collect_hook_fun_t ov_collect_hook_##fun = fun

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
bool gc_ptr_on_heap(const void *ptr);
bool gc_has_finaliser(const void *ptr);

void gc_info(gc_info_t *info);
// Largest block the port heap can give for a new area (port layer).
size_t gc_get_max_new_split(void);
// Counts of collections and areas, for tests and gc.mem_* diagnostics.
size_t gc_collect_count(void);
size_t gc_area_count(void);

// Python stack (8-byte granules).
void ov_pystack_init(void *start, void *end);
void *ov_pystack_alloc(size_t n_bytes);
void ov_pystack_free(void *ptr);
void ov_pystack_realloc(void *ptr, size_t n_bytes);
size_t ov_pystack_usage(void);
size_t ov_pystack_limit(void);

// C-stack depth.
void ov_stack_ctrl_init(void);
void ov_stack_set_top(void *top);
size_t ov_stack_usage(void);
void ov_stack_set_limit(size_t limit);
void ov_cstack_check(void);
#define OV_STACK_CHECK() ov_cstack_check()
