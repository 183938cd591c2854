// Time base, the supervisor tick timer and the main thread's idle wait.
#include "rtos/kernel.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

static constexpr int64_t RTOS_TICKS_PER_TICK = 32;  // 32768 / 1024

static struct k_timer tick_timer;
static K_EVENT_DEFINE(main_needed);
static k_timeout_t next_timeout = K_FOREVER;
static k_timepoint_t next_timepoint = {UINT64_MAX};

static void _tick_function(struct k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

void port_tick_timer_init(void) { k_timer_init(&tick_timer, _tick_function, nullptr); }

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t now = k_uptime_ticks();
    if (subticks) *subticks = uint8_t(now % RTOS_TICKS_PER_TICK);
    return uint64_t(now / RTOS_TICKS_PER_TICK);
}

void port_enable_tick(void) { k_timer_start(&tick_timer, K_TICKS(RTOS_TICKS_PER_TICK), K_TICKS(RTOS_TICKS_PER_TICK)); }

void port_disable_tick(void) { k_timer_stop(&tick_timer); }

// Only the earliest requested deadline counts until the next idle wait.
void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t target = k_uptime_ticks() + int64_t(ticks) * RTOS_TICKS_PER_TICK;
    k_timeout_t timeout;
    if (target < 1) {
        timeout = K_TIMEOUT_ABS_TICKS(0);
    } else if (target > INT64_MAX / 2) {
        timeout = K_FOREVER;
    } else {
        timeout = K_TIMEOUT_ABS_TICKS(target);
    }
    k_timepoint_t point = sys_timepoint_calc(timeout);
    if (sys_timepoint_cmp(point, next_timepoint) < 0) {
        next_timepoint = point;
        next_timeout = timeout;
    }
}

// A wake that came before the wait began is not remembered: the event is cleared as the wait starts.
void port_idle_until_interrupt(void) {
    k_event_wait(&main_needed, 0xffffffffu, true, next_timeout);
    next_timeout = K_FOREVER;
    next_timepoint = sys_timepoint_calc(K_FOREVER);
}

void port_wake_main_task(void) { k_event_set(&main_needed, 1); }

// The console wait: sleeps until the main thread is woken (a console byte, the interrupt
// character, queued background work). Unlike the idle wait it keeps a wake that came before it
// started, since its caller checked for bytes first.
void port_wait_for_wake(void) {
    k_event_wait(&main_needed, 1, false, K_FOREVER);
    k_event_clear(&main_needed, 1);
}

void port_task_sleep_ms(int ms) {
    if (ms < 0) ms = 0;
    k_sleep(K_TICKS((int64_t(ms) * 32768 + 999) / 1000));
}

void port_background_task(void) {}
void port_start_background_tick(void) {}
void port_finish_background_tick(void) {}
void port_background_tick(void) {}
