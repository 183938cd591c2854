// The port and supervisor calls the runtime makes (port heap, stack bounds, safe mode, the
// background-callback run). Their headers come from the port layer; until a checkout has them,
// the same declarations are given here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if __has_include("supervisor/port.h")
#include "supervisor/port.h"
#else
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);
#endif

#if __has_include("supervisor/shared/safe_mode.h")
#include "supervisor/shared/safe_mode.h"
#else
typedef enum {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
} safe_mode_t;
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
#endif

#if __has_include("supervisor/shared/background_callback.h")
#include "supervisor/shared/background_callback.h"
#else
void background_callback_run_all(void);
#endif
