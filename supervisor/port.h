// What the supervisor asks of the port: set-up, the port heap, stack bounds, resets, time and the
// main thread's idle wait. Implemented by ports/zephyr-tw/supervisor.
//
// Port heap: a TLSF pool over the board's free RAM, with the C library heap as fallback; its
// operations are serialised (the USB mass-storage thread uses it too). Blocks that the pool
// supplied go back to the pool, all others to the C library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "supervisor/shared/safe_mode.h"

safe_mode_t port_init(void);
void port_heap_init(void);
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
size_t port_heap_get_used(void);  // tlsf_heap_used, for diagnostics
// Tests: the next `count` port_malloc requests fail (both heaps full).
void port_heap_fail_next_for_tests(uint32_t count);
// True when ptr lies in the port heap's pool.
bool port_heap_owns(const void *ptr);

// The interrupt semaphore itself (py/services.h gives and takes it), for waits on several objects.
struct k_sem *ov_interrupt_sem_get(void);

uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

[[noreturn]] void reset_cpu(void);
void reset_port(void);
void reset_board(void);
void board_init(void);
void port_boot_info(void);
void port_gc_collect(void);
void stack_init(void);
void assert_heap_ok(void);
bool stack_ok(bool x);
void port_set_saved_word(uint32_t word);
uint32_t port_get_saved_word(void);
bool port_boot_button_pressed(void);

// Raises OSError(-err) for a negative RTOS error after logging its name; 0 returns.
void raise_zephyr_error(int err);
// The log line of raise_zephyr_error for err (a name and newline, or "Zephyr error %d\n").
void zephyr_error_log(int err);

// Time and idle (1 tick = 1/1024 s = 32 RTOS ticks).
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_tick_timer_init(void);  // the tick timer, handler in interrupt context
void port_enable_tick(void);
void port_disable_tick(void);
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt(void);
void port_wake_main_task(void);
void port_wait_for_wake(void);
void port_task_sleep_ms(int ms);
void port_background_task(void);
void port_start_background_tick(void);
void port_finish_background_tick(void);
void port_background_tick(void);
