// What the core (py/) needs from the layers around it, all in this one header: the core includes
// no port, supervisor, module, file-system or RTOS header. The port (ports/zephyr-tw) and the
// supervisor implement every call; tests/unit/core_link links the core library with a small stub
// of this header alone, so a new need of the core shows there first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// ---- memory: the port heap (ports/zephyr-tw/supervisor/port_heap.cpp) ----
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

// ---- the full collection with every root (supervisor/shared/gc_roots.cpp) ----
void gc_collect(void);

// ---- critical section: nestable interrupt mask (common-hal/microcontroller) ----
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);

// ---- background run (supervisor/shared/background_callback.cpp) ----
// Runs the queued background callbacks on the main thread (not re-entrant).
void background_callback_run_all(void);
// The first queued record, null when nothing is queued; changed only under the interrupt mask.
extern struct background_callback *callback_head;
static inline bool background_callback_pending_none(void) {
    return __atomic_load_n(&callback_head, __ATOMIC_ACQUIRE) == nullptr;
}
// The check points' form: with nothing queued no call is made.
static inline void background_callback_run_all_if_queued(void) {
    if (!background_callback_pending_none()) {
        background_callback_run_all();
    }
}

// ---- interrupt wait: a semaphore (count 0, limit 1) given when Ctrl-C is detected (port) ----
void ov_interrupt_sem_give(void);
// Waits up to timeout_ms (< 0: without limit) for the semaphore; true when it was given.
bool ov_interrupt_sem_take(int32_t timeout_ms);

// ---- fatal reset: the core cannot go on (supervisor/shared/safe_mode.cpp: safe mode) ----
typedef enum {
    OV_FATAL_GC_ALLOC_OUTSIDE_VM,  // an allocation with no heap
    OV_FATAL_NLR_JUMP_FAIL,        // an exception with no handler at all
} ov_fatal_t;
[[noreturn]] void ov_fatal_reset(ov_fatal_t why);

// ---- paths: stat for import, the file reader, open (extmod/vfs*) ----
typedef enum {
    OV_IMPORT_STAT_NO_EXIST = 0,
    OV_IMPORT_STAT_DIR = 1,
    OV_IMPORT_STAT_FILE = 2,
} ov_import_stat_t;
ov_import_stat_t ov_vfs_import_stat(const char *path);
struct _ov_reader_t;
// Opens filename for the lexer or the .orv loader; raises OSError when it cannot.
void ov_reader_new_file(struct _ov_reader_t *reader, const char *filename);
// The built-in open() (and io.open).
OV_DECLARE_CONST_FUN_OBJ_KW(ov_vfs_open_obj);

// ---- console (supervisor/shared/serial.cpp, shared/readline) ----
// Waits for one byte of console input (running background callbacks, raising a pending exception).
int ov_hal_stdin_rx_chr(void);
// Writes text, a bare LF as CR LF.
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// The stream poll flags that the console can serve now.
uintptr_t ov_hal_stdio_poll(uintptr_t flags);
// Reads one edited line into line; returns 0 (Enter), 3 (Ctrl-C) or 4 (Ctrl-D). Optional: input()
// refers to it weakly, so a host tool without the console's line editor gets EOFError.
int readline(vstr_t *line, const char *prompt);
