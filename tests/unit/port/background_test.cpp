// Background callbacks, the supervisor tick and the delay that keeps background work running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"
#include "tw_standin.h"

namespace {

int runs;
// The counter comes in through the data pointer, so the same function can serve tests that queue
// different records.
void count(void *data) { (*static_cast<int *>(data))++; }

// Both adds come before the first run, so the record is still queued when the second add arrives
// and must not be linked twice. The second run shows that nothing was left over. The record is
// static because the queue keeps using it after the add returns.
TEST(BackgroundCallback, AddedTwiceRunsOnce) {
    static background_callback_t cb;
    runs = 0;
    background_callback_add(&cb, count, &runs);
    background_callback_add(&cb, count, &runs);
    background_callback_run_all();
    EXPECT_EQ(runs, 1);
    background_callback_run_all();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(background_callback_pending_none());
}

background_callback_t requeued;
int requeue_runs;
// The core add takes only the record, so the function and data stored by the first add are used
// again.
void requeue_self(void *) {
    requeue_runs++;
    background_callback_add_core(&requeued);
}

TEST(BackgroundCallback, SelfRequeueRunsOnTheNextPass) {
    requeue_runs = 0;
    background_callback_add(&requeued, requeue_self, nullptr);
    background_callback_run_all();
    EXPECT_EQ(requeue_runs, 1);
    // The record went back on the queue while the pass was running. The pass ended without taking
    // it up again, otherwise a callback like this one would keep it going forever.
    EXPECT_FALSE(background_callback_pending_none());
    background_callback_run_all();
    EXPECT_EQ(requeue_runs, 2);
    // Without this the record would requeue itself on each pass and the queue would never become
    // empty for the tests that follow.
    requeued.fun = nullptr;  // a record without a function is dropped when run
    background_callback_run_all();
    EXPECT_TRUE(background_callback_pending_none());
}

std::string order;
void note(void *data) { order += static_cast<const char *>(data); }
background_callback_t outer, inner, later;
// In the first pass this adds "o" and queues the third record, the nested run returns, and then
// the second record adds "i". The third was queued during the pass, so its "l" appears only in the
// second pass, giving "oi" and then "oil".
void run_nested(void *) {
    order += "o";
    background_callback_add(&later, note, const_cast<char *>("l"));
    background_callback_run_all();  // not re-entrant: does nothing here
}

TEST(BackgroundCallback, RunsInOrderAndIsNotReentrant) {
    order.clear();
    background_callback_add(&outer, run_nested, nullptr);
    background_callback_add(&inner, note, const_cast<char *>("i"));
    background_callback_run_all();
    EXPECT_EQ(order, "oi");
    background_callback_run_all();
    EXPECT_EQ(order, "oil");
}

TEST(BackgroundCallback, QueuedFromInterruptWakesTheIdleMainThread) {
    static background_callback_t from_isr;
    runs = 0;
    std::thread isr([] {
        k_sleep(K_MSEC(20));
        tw_irq_run([](void *) { background_callback_add(&from_isr, count, &runs); }, nullptr);
    });
    int64_t start = k_uptime_ticks();
    port_interrupt_after_ticks(1024 * 5);  // a 5 s deadline that the wake cuts short
    port_idle_until_interrupt();
    // Uptime counts 32768 ticks a second, so the bound is 1 s: far above the 20 ms wake, far below
    // the 5 s deadline.
    EXPECT_LT(k_uptime_ticks() - start, 32768);
    // Joining first guarantees that the record has been queued before the run below, even if the
    // idle call returned for some other reason.
    isr.join();
    background_callback_run_all();
    EXPECT_EQ(runs, 1);
}

TEST(Tick, ReferenceCountedTimer) {
    port_init();
    uint64_t before = supervisor_last_finished_tick();
    supervisor_enable_tick();
    supervisor_enable_tick();
    supervisor_disable_tick();
    EXPECT_EQ(supervisor_tick_enable_count(), 1);
    ov_hal_delay_ms(30);  // the tick's background work runs during the delay
    uint64_t ran = supervisor_last_finished_tick();
    EXPECT_GT(ran, before);
    supervisor_disable_tick();
    supervisor_disable_tick();  // an extra disable stays at 0
    EXPECT_EQ(supervisor_tick_enable_count(), 0);
    // Tick work queued just before the disable may still be waiting. This delay and the run after
    // it let it finish, so that the value sampled next is final.
    ov_hal_delay_ms(10);
    background_callback_run_all();
    uint64_t stopped = supervisor_last_finished_tick();
    ov_hal_delay_ms(30);
    EXPECT_EQ(supervisor_last_finished_tick(), stopped);
    supervisor_enable_tick();
    // A count that had gone down to -1 on the extra disable would be 0 here.
    EXPECT_EQ(supervisor_tick_enable_count(), 1);
    supervisor_disable_tick();
}

TEST(Tick, MillisecondsFromTicks) {
    uint64_t ms = supervisor_ticks_ms64();
    uint64_t ticks = port_get_raw_ticks(nullptr);
    // Raw ticks run at 1024 a second, so 2048 ticks are 2000 ms. The tolerance of 2 covers
    // rounding and the time between the two readings.
    EXPECT_NEAR(double(ms), double(ticks) * 1000 / 1024, 2);
    EXPECT_EQ(supervisor_ticks_ms32(), uint32_t(supervisor_ticks_ms64()));
}

TEST(Delay, WaitsItsTimeAndRunsCallbacksOnWakes) {
    static background_callback_t cb;
    runs = 0;
    ov_hal_delay_ms(0);
    background_callback_add(&cb, count, &runs);
    ov_hal_delay_ms(0);  // returns at once without running callbacks
    EXPECT_EQ(runs, 0);
    int64_t start = k_uptime_ticks();
    ov_hal_delay_ms(50);
    int64_t took = k_uptime_ticks() - start;
    EXPECT_EQ(runs, 1);
    // 50 ms is 50 * 32768 / 1000 = 1638 ticks after integer division; the upper bound is half a
    // second.
    EXPECT_GE(took, 50 * 32768 / 1000);
    EXPECT_LT(took, 32768 / 2);
}

// Scheduling a null exception leaves none pending. The pending state outlives a test, so the delay
// tests clear it themselves.
void clear_pending() { ov_sched_exception(OV_OBJ_NULL); }

TEST(Delay, EndsEarlyWhenAnExceptionBecomesPendingOnAnotherThread) {
    clear_pending();
    std::thread other([] {
        k_sleep(K_MSEC(30));
        ov_sched_reload();      // a reload request ...
        port_wake_main_task();  // ... wakes the main thread
    });
    int64_t start = k_uptime_ticks();
    ov_hal_delay_ms(5000);
    int64_t took = k_uptime_ticks() - start;
    other.join();
    EXPECT_TRUE(ov_hal_is_interrupted());
    EXPECT_LT(took, 32768);
    // 30 ms is 983 ticks. The 33 ticks taken off, about 1 ms, allow for the other thread starting
    // its sleep before the start time is read.
    EXPECT_GE(took, 30 * 32768 / 1000 - 33);

    // Ctrl-C makes the exception pending without waking the main thread: the delay's own
    // deadline (or the next wake) ends it.
    clear_pending();
    std::thread quiet([] {
        k_sleep(K_MSEC(10));
        ov_sched_keyboard_interrupt();
    });
    start = k_uptime_ticks();
    ov_hal_delay_ms(80);
    took = k_uptime_ticks() - start;
    quiet.join();
    EXPECT_TRUE(ov_hal_is_interrupted());
    // The exception is pending after about 10 ms, yet the delay must last nearly its full 80 ms:
    // 2621 - 33 = 2588 ticks.
    EXPECT_GE(took, 80 * 32768 / 1000 - 33);
    clear_pending();
    background_callback_run_all();
}

TEST(Delay, PendingBeforeItStartsReturnsAtOnce) {
    static background_callback_t cb;
    runs = 0;
    background_callback_add(&cb, count, &runs);
    ov_sched_keyboard_interrupt();
    int64_t start = k_uptime_ticks();
    ov_hal_delay_ms(1000);
    // 3277 ticks are about 100 ms, a tenth of the requested delay.
    EXPECT_LT(k_uptime_ticks() - start, 3277);
    clear_pending();
    EXPECT_EQ(runs, 0);
    // The skipped callback is still queued, so it is run here to leave the queue empty.
    background_callback_run_all();
}

TEST(TaskSleep, SleepsWithoutRunningCallbacks) {
    static background_callback_t cb;
    runs = 0;
    background_callback_add(&cb, count, &runs);
    int64_t start = k_uptime_ticks();
    port_task_sleep_ms(20);
    port_task_sleep_ms(-5);
    EXPECT_GE(k_uptime_ticks() - start, 20 * 32768 / 1000);
    EXPECT_EQ(runs, 0);
    background_callback_run_all();
    EXPECT_EQ(runs, 1);
}

}  // namespace
