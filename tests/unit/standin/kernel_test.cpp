// Time, timers, events, interrupt context and the interrupt lock.
#include <gtest/gtest.h>

#include <atomic>

#include "rtos/arch.h"
#include "support.h"
#include "tw_standin.h"

using Clock = std::chrono::steady_clock;

TEST(Time, UptimeRunsAt32768TicksPerSecond) {
    // Both clocks are read side by side at the start and at the end, so the two intervals cover
    // nearly the same time.
    int64_t t0 = k_uptime_ticks();
    auto start = Clock::now();
    k_sleep(K_MSEC(100));
    int64_t ticks = k_uptime_ticks() - t0;
    int64_t host_ms = ms_since(start);
    EXPECT_GE(ticks, 3276);  // at least the 100 ms asked for
    // 100 ms are 3276.8 ticks. The tolerance of 15 ms, about 491 ticks, covers delays between
    // reading one clock and the other.
    EXPECT_NEAR(double(ticks), host_ms * 32.768, 32.768 * 15);
}

TEST(Time, TimeoutConversionsRoundUp) {
    EXPECT_EQ(K_MSEC(1).ticks, 33);  // 32.768 rounded up
    // A full second is exact: rounding happens once on the whole value, not per millisecond, which
    // would give 33000.
    EXPECT_EQ(K_MSEC(1000).ticks, 32768);
    // One microsecond is about 0.03 ticks. Rounding up keeps a short delay from turning into no
    // wait at all.
    EXPECT_EQ(K_USEC(1).ticks, 1);
    EXPECT_EQ(K_MSEC(0).ticks, 0);
    // Negative times are clamped to 0, which means no wait.
    EXPECT_EQ(K_MSEC(-5).ticks, 0);
}

TEST(Time, TimepointsRoundTrip) {
    k_timepoint_t forever = sys_timepoint_calc(K_FOREVER);
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(forever), K_FOREVER));
    EXPECT_FALSE(sys_timepoint_expired(forever));
    k_timepoint_t soon = sys_timepoint_calc(K_MSEC(50));
    EXPECT_LT(sys_timepoint_cmp(soon, forever), 0);
    EXPECT_FALSE(sys_timepoint_expired(soon));
    k_timeout_t left = sys_timepoint_timeout(soon);
    EXPECT_GT(left.ticks, 0);
    // 50 ms are 1638.4 ticks, rounded up to 1639. What is left can only be less, as time has
    // passed since the calculation.
    EXPECT_LE(left.ticks, K_MSEC(50).ticks);
    // Absolute tick 0 is the start of uptime, so it has already gone by.
    k_timepoint_t past = sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(0));
    EXPECT_TRUE(sys_timepoint_expired(past));
}

TEST(Threads, PriorityIsRecordedAndSchedulerLockNests) {
    k_tid_t self = k_current_get();
    k_thread_priority_set(self, 14);
    EXPECT_EQ(k_thread_priority_get(self), 14);
    k_sched_lock();
    k_sched_lock();
    // The lock is a counter per thread, so two locks need two unlocks.
    EXPECT_EQ(self->sched_locked, 2);
    k_sched_unlock();
    k_sched_unlock();
    k_sched_unlock();  // unbalanced: stays at 0
    EXPECT_EQ(self->sched_locked, 0);
    EXPECT_FALSE(k_is_in_isr());
}

static std::atomic<int> timer_runs;
static std::atomic<bool> timer_in_isr;
// Stores the context before counting, so a test that sees the count rise also sees the flag of
// that run.
static void on_timer(struct k_timer *) {
    timer_in_isr = k_is_in_isr();
    timer_runs++;
}

TEST(Timer, PeriodicHandlerRunsInInterruptContextUntilStopped) {
    // Static because a run may still be on its way after the stop, and the timer must outlive it.
    static struct k_timer timer;
    k_timer_init(&timer, on_timer, nullptr);
    timer_runs = 0;
    int64_t started = k_uptime_ticks();
    k_timer_start(&timer, K_TICKS(32), K_TICKS(32));  // 1024 Hz
    k_sleep(K_MSEC(60));
    k_timer_stop(&timer);
    int runs = timer_runs;
    // The clock is read after the run count, so a period that ends between the two reads can only
    // raise the limit.
    int periods = int((k_uptime_ticks() - started) / 32);
    EXPECT_GE(runs, 5);            // about one per period; a loaded host may skip periods
    EXPECT_LE(runs, periods + 1);  // never more than the periods that passed
    EXPECT_TRUE(timer_in_isr);
    k_sleep(K_MSEC(20));
    EXPECT_LE(timer_runs - runs, 1);  // at most one already on its way when stopped
}

TEST(Timer, OneShotFiresOnce) {
    static struct k_timer timer;
    k_timer_init(&timer, on_timer, nullptr);
    timer_runs = 0;
    // A period of zero makes it a one-shot. Polling for the run lets a loaded host take longer;
    // the 20 ms afterwards leave time for a wrong second run to show.
    k_timer_start(&timer, K_MSEC(5), K_NO_WAIT);
    for (int i = 0; i < 2000 && timer_runs == 0; i++) k_sleep(K_MSEC(1));
    k_sleep(K_MSEC(20));
    EXPECT_EQ(timer_runs, 1);
    // The status is the number of expiries since it was last read.
    EXPECT_EQ(k_timer_status_get(&timer), 1u);
}

TEST(Event, WaitWithDeadlineTimesOutThenWakesOnSet) {
    static K_EVENT_DEFINE(event);
    auto start = Clock::now();
    EXPECT_EQ(k_event_wait(&event, 1, false, K_MSEC(30)), 0u);
    // One millisecond of slack, because ms_since cuts off fractions.
    EXPECT_GE(ms_since(start), 29);
    {
        // The inner block joins the setter thread before the next step, so its set cannot land in
        // a later check.
        Later set(20, [] { k_event_set(&event, 1); });
        EXPECT_EQ(k_event_wait(&event, 1, false, K_SECONDS(5)), 1u);
    }
    // A reset wait forgets bits set before it began.
    k_event_set(&event, 3);
    EXPECT_EQ(k_event_wait(&event, 1, true, K_MSEC(10)), 0u);
    // Post adds bits where set replaces them: 2 and 4 together make the 6 that wait_all needs in
    // full.
    k_event_post(&event, 2);
    k_event_post(&event, 4);
    EXPECT_EQ(k_event_wait_all(&event, 6, false, K_NO_WAIT), 6u);
    EXPECT_EQ(k_event_set(&event, 8), 6u);  // set replaces and returns the previous bits
    EXPECT_EQ(k_event_wait(&event, 6, false, K_NO_WAIT), 0u);
}

static std::atomic<bool> isr_ran;
// Stores the context instead of plain true, so a run outside interrupt context counts as not
// having run.
static void mark_isr(void *) { isr_ran = k_is_in_isr(); }

TEST(InterruptLock, MaskedContextHoldsOffHandlersUntilUnmasked) {
    isr_ran = false;
    __set_BASEPRI(0x20);
    tw_irq_post(mark_isr, nullptr);
    // Long enough for the posted handler to run if the mask did not hold it.
    k_sleep(K_MSEC(30));
    EXPECT_FALSE(isr_ran);
    __set_BASEPRI(0x20);  // already masked: no second hold
    __set_BASEPRI(0);
    for (int i = 0; i < 2000 && !isr_ran; i++) k_sleep(K_MSEC(1));
    EXPECT_TRUE(isr_ran);

    isr_ran = false;
    unsigned key = irq_lock();
    // The second key records that interrupts were already locked, so unlocking with it changes
    // nothing. Only the first key lets the handler run, and keys go back in reverse order.
    unsigned key2 = irq_lock();
    tw_irq_post(mark_isr, nullptr);
    k_sleep(K_MSEC(20));
    irq_unlock(key2);
    k_sleep(K_MSEC(20));
    EXPECT_FALSE(isr_ran);
    irq_unlock(key);
    for (int i = 0; i < 2000 && !isr_ran; i++) k_sleep(K_MSEC(1));
    EXPECT_TRUE(isr_ran);
}

TEST(Time, TimeScaleSpeedsUpTheBoardClock) {
    // Runs last in this file: the scale stays for the process.
    tw_kernel_set_time_scale(10);
    auto start = Clock::now();
    k_sleep(K_MSEC(300));
    // 300 ms of board time at ten times the speed take about 30 ms on the host. The limit is loose
    // but well below the unscaled time.
    EXPECT_LT(ms_since(start), 150);
    tw_kernel_set_time_scale(1);
}

// Time-outs are constants: firmware keeps them in read-only tables without static constructors.
static_assert(K_MSEC(10).ticks == 328);
static_assert(K_SECONDS(1).ticks == 32768);
// Forever is a marker value, not a long count, and must come through unchanged.
static_assert(K_FOREVER.ticks == K_TICKS_FOREVER);
