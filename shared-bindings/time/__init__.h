// The time module: monotonic clocks from the supervisor's tick counter, sleeps that keep
// background work and Ctrl-C alive, and calendar conversion with struct_time. The board has no
// real-time clock, so the wall-clock functions raise.
#pragma once

#include <stdint.h>

#include "py/obj.h"

// Milliseconds since boot (also the random module's fallback seed).
uint64_t common_hal_time_monotonic_ms(void);
// Nanoseconds since boot: one tick is 976562.5 ns, one subtick (1/32 tick) about 30518 ns.
uint64_t common_hal_time_monotonic_ns(void);
// Waits ms milliseconds running background work; ends early once an exception (Ctrl-C, a reload)
// is pending, which the caller's next check point then raises.
void common_hal_time_delay_ms(uint32_t ms);
