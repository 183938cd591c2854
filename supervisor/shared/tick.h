// The supervisor tick (1024 Hz, running only while some subsystem asks for it), the millisecond
// time base and the delay that keeps background work running.
#pragma once

#include <stdint.h>

void supervisor_tick(void);  // tick timer context
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
int supervisor_tick_enable_count(void);
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
uint64_t supervisor_last_finished_tick(void);

// Waits ms milliseconds running background callbacks; ends early once an exception is pending
// (ov_hal_is_interrupted).
void ov_hal_delay_ms(uint32_t ms);
