// Message queues, FIFOs, semaphores, mutexes, poll signals and delayable work, across threads and
// from interrupt context.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support.h"
#include "tw_standin.h"

using Clock = std::chrono::steady_clock;

// Four one-byte slots, shared by the next two tests, so each of them purges the queue first.
K_MSGQ_DEFINE(isr_queue, 1, 4, 1);

// The pointer carries the byte itself, not an address: 0x41 arrives as the byte 0x41. A local is
// enough for the put because the queue copies the message.
static void put_from_isr(void *value) {
    uint8_t byte = uint8_t(reinterpret_cast<uintptr_t>(value));
    k_msgq_put(&isr_queue, &byte, K_FOREVER);  // in interrupt context this cannot wait
}

TEST(MessageQueue, InterruptPutReachesWaiterBeforeItsDeadline) {
    k_msgq_purge(&isr_queue);
    // Posts after 20 ms, when the get below is normally already waiting.
    Later isr(20, [] { tw_irq_post(put_from_isr, reinterpret_cast<void *>(0x41)); });
    uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(k_msgq_get(&isr_queue, &byte, K_SECONDS(5)), 0);
    EXPECT_EQ(byte, 0x41);
    // Far below the 5 s deadline, so it was the put that woke the waiter and not the time-out.
    EXPECT_LT(ms_since(start), 2000);
}

TEST(MessageQueue, TimeoutsCountsAndPurge) {
    k_msgq_purge(&isr_queue);
    uint8_t byte = 0;
    auto start = Clock::now();
    // The two failures differ: a wait that ran out gives TW_EAGAIN, while a call that may not wait
    // gives TW_ENOMSG. Full queues below follow the same rule.
    EXPECT_EQ(k_msgq_get(&isr_queue, &byte, K_MSEC(30)), -TW_EAGAIN);
    EXPECT_GE(ms_since(start), 29);
    EXPECT_EQ(k_msgq_get(&isr_queue, &byte, K_NO_WAIT), -TW_ENOMSG);
    for (uint8_t i = 0; i < 4; i++) EXPECT_EQ(k_msgq_put(&isr_queue, &i, K_NO_WAIT), 0);
    EXPECT_EQ(k_msgq_num_used_get(&isr_queue), 4u);
    EXPECT_EQ(k_msgq_num_free_get(&isr_queue), 0u);
    uint8_t extra = 9;
    EXPECT_EQ(k_msgq_put(&isr_queue, &extra, K_NO_WAIT), -TW_ENOMSG);
    EXPECT_EQ(k_msgq_put(&isr_queue, &extra, K_MSEC(10)), -TW_EAGAIN);
    // An interrupt never waits, whatever time-out it passes: the byte is dropped.
    tw_irq_run(put_from_isr, reinterpret_cast<void *>(7));
    // Peek leaves the message in place, so the loop below still gets 0 first. The refused bytes 9
    // and 7 must not have displaced anything.
    EXPECT_EQ(k_msgq_peek(&isr_queue, &byte), 0);
    EXPECT_EQ(byte, 0);
    for (uint8_t i = 0; i < 2; i++) {
        EXPECT_EQ(k_msgq_get(&isr_queue, &byte, K_NO_WAIT), 0);
        EXPECT_EQ(byte, i);  // first in, first out across the ring's wrap
    }
    // Messages 2 and 3 are still queued here, so the purge has something to remove.
    k_msgq_purge(&isr_queue);
    EXPECT_EQ(k_msgq_num_used_get(&isr_queue), 0u);
}

TEST(MessageQueue, BlockedPutResumesWhenRoomAppears) {
    struct {
        char buffer[8];
        k_msgq q;
    } s;
    // Two messages of four bytes use up the 8-byte buffer, so the third put has to wait.
    k_msgq_init(&s.q, s.buffer, 4, 2);
    uint32_t v = 1;
    ASSERT_EQ(k_msgq_put(&s.q, &v, K_NO_WAIT), 0);
    ASSERT_EQ(k_msgq_put(&s.q, &v, K_NO_WAIT), 0);
    // A put here gives 0 or a negative error, so 1 means that the producer has not returned yet.
    // Both asserts stand before the thread starts, so an early return cannot leave it running.
    std::atomic<int> result{1};
    std::thread producer([&] {
        uint32_t w = 2;
        result = k_msgq_put(&s.q, &w, K_SECONDS(5));
    });
    k_sleep(K_MSEC(20));
    EXPECT_EQ(result, 1);  // still waiting
    uint32_t out;
    EXPECT_EQ(k_msgq_get(&s.q, &out, K_NO_WAIT), 0);
    producer.join();
    EXPECT_EQ(result, 0);
    // Two messages less the one taken plus the producer's own make 2 again.
    EXPECT_EQ(k_msgq_num_used_get(&s.q), 2u);
}

static K_SEM_DEFINE(ctrl_c, 0, 1);
static void give_from_isr(void *) { k_sem_give(&ctrl_c); }

TEST(Semaphore, GivenFromInterruptStopsAtItsLimit) {
    k_sem_reset(&ctrl_c);
    // As with queues, the code tells the cases apart: TW_EBUSY when not allowed to wait, TW_EAGAIN
    // when the wait ran out.
    EXPECT_EQ(k_sem_take(&ctrl_c, K_NO_WAIT), -TW_EBUSY);
    EXPECT_EQ(k_sem_take(&ctrl_c, K_MSEC(10)), -TW_EAGAIN);
    {
        Later isr(20, [] { tw_irq_post(give_from_isr, nullptr); });
        EXPECT_EQ(k_sem_take(&ctrl_c, K_SECONDS(5)), 0);
    }
    // The count is read straight after these calls, so the test relies on tw_irq_run finishing the
    // handler before it returns. The second give must be lost at the limit.
    tw_irq_run(give_from_isr, nullptr);
    tw_irq_run(give_from_isr, nullptr);
    EXPECT_EQ(k_sem_count_get(&ctrl_c), 1u);  // limit 1
    EXPECT_EQ(k_sem_take(&ctrl_c, K_NO_WAIT), 0);
    EXPECT_EQ(k_sem_take(&ctrl_c, K_NO_WAIT), -TW_EBUSY);

    struct k_sem bad;
    // Refused because the initial count of 2 exceeds the limit of 1; the next call is refused
    // because a limit of 0 could never be given.
    EXPECT_EQ(k_sem_init(&bad, 2, 1), -TW_EINVAL);
    EXPECT_EQ(k_sem_init(&bad, 0, 0), -TW_EINVAL);
}

TEST(Mutex, OwnerTakesAgainOthersTryAndFail) {
    static K_MUTEX_DEFINE(bus);
    ASSERT_EQ(k_mutex_lock(&bus, K_NO_WAIT), 0);
    ASSERT_EQ(k_mutex_lock(&bus, K_NO_WAIT), 0);  // the owner may take it again
    int other_try = 1, other_unlock = 1, other_timed = 1;
    // Ownership belongs to a thread, so refusal can only be tested from another one. The join
    // makes the plain ints ready to read.
    std::thread([&] {
        other_try = k_mutex_lock(&bus, K_NO_WAIT);
        other_timed = k_mutex_lock(&bus, K_MSEC(10));
        other_unlock = k_mutex_unlock(&bus);
    }).join();
    EXPECT_EQ(other_try, -TW_EBUSY);
    EXPECT_EQ(other_timed, -TW_EAGAIN);
    // Only the owner may unlock; a failed attempt must leave the lock as it was.
    EXPECT_EQ(other_unlock, -TW_EPERM);
    // Two locks were taken, so this brings the count from 2 to 1 and the mutex stays held. The
    // next unlock frees it, and a third has nothing to release.
    EXPECT_EQ(k_mutex_unlock(&bus), 0);
    std::thread([&] { other_try = k_mutex_lock(&bus, K_NO_WAIT); }).join();
    EXPECT_EQ(other_try, -TW_EBUSY);  // still held once
    EXPECT_EQ(k_mutex_unlock(&bus), 0);
    EXPECT_EQ(k_mutex_unlock(&bus), -TW_EINVAL);
    std::thread([&] {
        other_try = k_mutex_lock(&bus, K_NO_WAIT);
        // The thread has to release the mutex itself, since no other thread could do so after it
        // ends.
        k_mutex_unlock(&bus);
    }).join();
    EXPECT_EQ(other_try, 0);
}

TEST(Mutex, WaiterGetsItWhenReleased) {
    static K_MUTEX_DEFINE(cache);
    ASSERT_EQ(k_mutex_lock(&cache, K_FOREVER), 0);
    std::atomic<int> got{1};
    std::thread waiter([&] {
        got = k_mutex_lock(&cache, K_SECONDS(5));
        k_mutex_unlock(&cache);
    });
    k_sleep(K_MSEC(20));
    // Still the starting value, so the waiter is blocked until the unlock below.
    EXPECT_EQ(got, 1);
    k_mutex_unlock(&cache);
    waiter.join();
    EXPECT_EQ(got, 0);
}

// The FIFO links items through their first word instead of copying them. So link must stay the
// first member, and an item must stay alive and in one queue only while it is queued.
struct Item {
    void *link;
    int value;
};

TEST(Fifo, ItemsComeOutInOrderAcrossThreads) {
    static K_FIFO_DEFINE(fifo);
    EXPECT_EQ(k_fifo_get(&fifo, K_MSEC(10)), nullptr);
    static Item items[3] = {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}};
    Later producer(10, [] {
        for (Item &i : items) k_fifo_put(&fifo, &i);
    });
    for (int expect = 1; expect <= 3; expect++) {
        Item *i = static_cast<Item *>(k_fifo_get(&fifo, K_SECONDS(5)));
        // A time-out gives null, so this stops the test before the item is read.
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->value, expect);
    }
    EXPECT_TRUE(k_fifo_is_empty(&fifo));
}

TEST(Poll, SignalRaisedOnAnotherThreadEndsThePoll) {
    static struct k_poll_signal done = K_POLL_SIGNAL_INITIALIZER(done);
    struct k_poll_event event = K_POLL_EVENT_INITIALIZER(K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &done);
    // Nothing has raised the signal yet, so the poll runs out and the event state stays at not
    // ready.
    EXPECT_EQ(k_poll(&event, 1, K_MSEC(10)), -TW_EAGAIN);
    EXPECT_EQ(event.state, unsigned(K_POLL_STATE_NOT_READY));
    {
        Later raise(10, [] { k_poll_signal_raise(&done, -5); });
        EXPECT_EQ(k_poll(&event, 1, K_SECONDS(5)), 0);
    }
    EXPECT_EQ(event.state, unsigned(K_POLL_STATE_SIGNALED));
    unsigned signaled;
    int result;
    // The check reports the flag and the value passed to raise without clearing them; it takes the
    // reset below to make the signal usable again.
    k_poll_signal_check(&done, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
    k_poll_signal_reset(&done);
    k_poll_signal_check(&done, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

static std::atomic<int> work_runs;
static std::atomic<int64_t> work_ran_at;
static std::atomic<bool> work_on_other_thread;
// Counts last, because the tests poll work_runs: once it reads 1, the time and thread flag of that
// run are already stored.
static void count_work(struct k_work *) {
    work_ran_at = k_uptime_ticks();
    work_on_other_thread = !k_is_in_isr() && k_current_get() != tw_kernel_main_thread();
    work_runs++;
}

// The handler re-arms its own item about 10 ms ahead, as a socket poll does.
static struct k_work_delayable rearming;
// Indexed by the number of runs so far. The handler stops re-arming at the third run, which keeps
// the index at 0 to 2.
static int64_t rearm_times[3];
static std::atomic<int> rearm_runs;
static void rearm_work(struct k_work *work) {
    // The time is taken before re-arming, so the gap to the next run covers at least the whole
    // delay.
    rearm_times[rearm_runs] = k_uptime_ticks();
    // The count goes up first: runs 1 and 2 schedule another, run 3 does not. The kernel passes
    // the inner work item, from which the delayable one around it is recovered.
    if (++rearm_runs < 3) k_work_schedule(k_work_delayable_from_work(work), K_MSEC(10));
}

TEST(Work, DelayableItemReArmedTenMillisecondsAhead) {
    tw_kernel_set_main_thread();
    rearm_runs = 0;
    k_work_init_delayable(&rearming, rearm_work);
    // Read before scheduling, so the measured delay can only come out longer than the real one. 10
    // ms are 328 ticks.
    int64_t armed = k_uptime_ticks();
    EXPECT_EQ(k_work_schedule(&rearming, K_MSEC(10)), 1);
    EXPECT_EQ(k_work_schedule(&rearming, K_MSEC(1)), 0);  // already scheduled: unchanged
    EXPECT_TRUE(k_work_delayable_is_pending(&rearming));
    for (int i = 0; i < 3000 && rearm_runs < 3; i++) k_sleep(K_MSEC(1));
    ASSERT_EQ(rearm_runs, 3);
    EXPECT_GE(rearm_times[0] - armed, K_MSEC(10).ticks);
    EXPECT_GE(rearm_times[1] - rearm_times[0], K_MSEC(10).ticks);
    EXPECT_GE(rearm_times[2] - rearm_times[1], K_MSEC(10).ticks);
    // Twice the delay, enough for a wrong fourth run to show up.
    k_sleep(K_MSEC(20));
    EXPECT_EQ(rearm_runs, 3);
    EXPECT_FALSE(k_work_delayable_is_pending(&rearming));
}

TEST(Work, RescheduleReplacesTheDelayAndCancelStopsIt) {
    static struct k_work_delayable dwork;
    k_work_init_delayable(&dwork, count_work);
    work_runs = 0;
    EXPECT_EQ(k_work_schedule(&dwork, K_SECONDS(10)), 1);
    int64_t rearmed = k_uptime_ticks();
    // The new delay replaces the 10 s. The bounds below check both sides: at least 10 ms shows
    // that the new delay was kept, less than 5 s that the old one is gone.
    EXPECT_EQ(k_work_reschedule(&dwork, K_MSEC(10)), 1);  // sooner than the first schedule
    for (int i = 0; i < 3000 && work_runs == 0; i++) k_sleep(K_MSEC(1));
    ASSERT_EQ(work_runs, 1);
    EXPECT_GE(work_ran_at - rearmed, K_MSEC(10).ticks);
    EXPECT_LT(work_ran_at - rearmed, K_SECONDS(5).ticks);
    EXPECT_TRUE(work_on_other_thread);

    EXPECT_EQ(k_work_schedule(&dwork, K_MSEC(100)), 1);
    // A result of 0 means the item is idle: neither queued nor running.
    EXPECT_EQ(k_work_cancel_delayable(&dwork), 0);
    EXPECT_FALSE(k_work_delayable_is_pending(&dwork));
    // Longer than the cancelled 100 ms, so a run that slipped through would be counted.
    k_sleep(K_MSEC(150));
    EXPECT_EQ(work_runs, 1);  // cancelled before it ran
}

TEST(Work, SubmittedItemRunsOnceEvenIfSubmittedTwice) {
    static struct k_work work;
    k_work_init(&work, count_work);
    work_runs = 0;
    int first = k_work_submit(&work);
    // Depends on timing: 0 if the item is still queued, 1 if the worker has already taken it and
    // it is queued anew. The expected number of runs below follows from this: 1 or 2.
    int second = k_work_submit(&work);
    EXPECT_EQ(first, 1);
    EXPECT_LE(second, 1);
    for (int i = 0; i < 2000 && work_runs == 0; i++) k_sleep(K_MSEC(1));
    k_sleep(K_MSEC(10));
    EXPECT_EQ(work_runs, second == 0 ? 1 : 2);
}
