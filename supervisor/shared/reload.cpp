/*
 * Records why the program runs and decides when file changes restart it. The first accepted
 * autoreload_trigger asks for a reload and stamps the time; later ones only move the stamp, from
 * which autoreload_ready tells when the changes have settled. A zero stamp means no change is
 * pending, and any suspend bit holds both functions off. The stamp stays until autoreload_reset or
 * autoreload_enable clears it, and until then no further change can start a reload.
 */
#include "supervisor/shared/reload.h"

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

static volatile bool autoreload_enabled;
static uint32_t autoreload_suspended;  // changed from two threads: atomic bit operations only
static volatile uint32_t last_autoreload_trigger;
static supervisor_run_reason_t _run_reason;

supervisor_run_reason_t get_run_reason(void) { return _run_reason; }
void set_run_reason(supervisor_run_reason_t reason) { _run_reason = reason; }

void reload_initiate(supervisor_run_reason_t run_reason) {
    // Stored before the reload is made pending and the main task woken, so the reason is in place
    // when that task acts.
    _run_reason = run_reason;
    ov_sched_reload();
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}
// A stamp already taken survives this, so a pending change can still become ready.
void autoreload_disable(void) { autoreload_enabled = false; }
bool autoreload_is_enabled(void) { return autoreload_enabled; }

void autoreload_suspend(uint32_t mask) { __atomic_fetch_or(&autoreload_suspended, mask, __ATOMIC_SEQ_CST); }
// Clears only the given bits: mask 0x5 resumed with 0x4 leaves 0x1, and autoreload stays held.
void autoreload_resume(uint32_t mask) { __atomic_fetch_and(&autoreload_suspended, ~mask, __ATOMIC_SEQ_CST); }
uint32_t autoreload_suspend_mask(void) { return __atomic_load_n(&autoreload_suspended, __ATOMIC_SEQ_CST); }

void autoreload_trigger(void) {
    if (!autoreload_enabled || autoreload_suspend_mask() != 0) return;
    uint32_t previous = last_autoreload_trigger;
    uint32_t now = supervisor_ticks_ms32();
    // Tick 0 is stored as 1, because zero would read as no pending change.
    last_autoreload_trigger = now == 0 ? 1 : now;
    // The first change stops the program; later ones only push the new run out.
    if (previous == 0) reload_initiate(RUN_REASON_AUTO_RELOAD);
}

bool autoreload_ready(void) {
    uint32_t last = last_autoreload_trigger;
    if (last == 0 || autoreload_suspend_mask() != 0) return false;
    uint32_t now = supervisor_ticks_ms32();
    uint32_t elapsed = now - last;
    if (now < last) elapsed -= 1;  // the counter wrapped between the two readings
    // Strictly greater: a stamp of 1000 is not ready at 1750 but is at 1751.
    return elapsed > AUTORELOAD_SETTLE_MS;
}

bool autoreload_pending(void) { return last_autoreload_trigger != 0; }
void autoreload_reset(void) { last_autoreload_trigger = 0; }
