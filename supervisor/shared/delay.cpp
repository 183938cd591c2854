// The delay that keeps the system responsive: it sleeps in idle waits, runs the background work on
// every wake and ends early once an exception (Ctrl-C, reload) is pending. Kept apart from the
// tick, so that only its callers link the interpreter's pending-exception state.
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

static constexpr uint64_t SUBTICKS_PER_TICK = 32;
static constexpr uint64_t SUBTICKS_PER_SECOND = 32768;

static uint64_t now_subticks(void) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return ticks * SUBTICKS_PER_TICK + subticks;
}

void ov_hal_delay_ms(uint32_t ms) {
    uint64_t total = uint64_t(ms) * SUBTICKS_PER_SECOND / 1000;
    uint64_t end = now_subticks() + total;
    int64_t remaining = int64_t(total);
    while (remaining > 0 && !ov_hal_is_interrupted()) {
        background_callback_run_all();
        if (ov_hal_is_interrupted()) break;
        remaining = int64_t(end - now_subticks());
        if (remaining >= int64_t(SUBTICKS_PER_TICK)) {
            port_interrupt_after_ticks(uint32_t(uint64_t(remaining) / SUBTICKS_PER_TICK));
            port_idle_until_interrupt();
        }
        remaining = int64_t(end - now_subticks());
    }
}
