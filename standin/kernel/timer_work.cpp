// Periodic timers (their handlers run in interrupt context on the timer thread) and the system work
// queue thread with its delayable work items. Both threads start on first use.
#include "standin/kernel/internal.h"

using namespace tw;

namespace {

// Holds the kernel lock for the length of a scope, so the early returns in the functions below
// cannot leave it locked.
struct KernelLock {
    KernelLock() { klock(); }
    ~KernelLock() { kunlock(); }
};

// ---- timers ------------------------------------------------------------------------------------
k_timer *active_timers;  // unordered list of started timers
// Set under the kernel lock before the thread is started, so two racing k_timer_start calls start
// one thread between them.
bool timer_thread_started;

// Walks the links themselves rather than the timers, so the head needs no special case. The caller
// holds the kernel lock. For a timer that is not on the list, only its own fields are cleared.
void timer_unlink(k_timer *timer) {
    for (k_timer **p = &active_timers; *p; p = &(*p)->next_active) {
        if (*p == timer) {
            *p = timer->next_active;
            break;
        }
    }
    timer->next_active = nullptr;
    timer->active = false;
}

// A timer without an expiry function is valid: its status still counts up and only the call is
// skipped.
void run_expiry(void *timer) {
    k_timer *t = static_cast<k_timer *>(timer);
    if (t->expiry_fn) t->expiry_fn(t);
}

void timer_thread_main() {
    tw_thread_adopt("timer", -16);
    klock();
    for (;;) {
        k_timer *due = nullptr;
        uint64_t earliest = FOREVER;
        for (k_timer *t = active_timers; t; t = t->next_active) {
            // The strict comparison leaves due null when the list is empty or holds only timers
            // that expire at FOREVER.
            if (t->next_expiry < earliest) {
                earliest = t->next_expiry;
                due = t;
            }
        }
        if (!due || now_tick() < earliest) {
            // The list is scanned again after the wait, because a start or stop may have changed
            // which timer is earliest.
            kwait(earliest, false);
            continue;
        }
        due->status++;
        if (due->period > 0) {
            // Counts from the planned expiry, not from now, so lateness does not add up. With
            // period 10, a timer due at 100 and served at 103 is next due at 110; served at 125,
            // it would land in the past, so it moves to 135.
            due->next_expiry += uint64_t(due->period);
            uint64_t now = now_tick();
            // A host that fell far behind skips the missed periods instead of firing in a burst.
            if (due->next_expiry <= now) due->next_expiry = now + uint64_t(due->period);
        } else {
            // A one-shot timer leaves the list before its handler runs, so the handler can start
            // it again without this thread undoing that.
            timer_unlink(due);
        }
        // The handler runs without the lock, so other threads can start and stop timers meanwhile.
        // A k_timer_stop in that time does not wait for the handler, so the timer's storage must
        // outlast it.
        kunlock();
        tw_irq_run(run_expiry, due);
        klock();
    }
}

// ---- work queue --------------------------------------------------------------------------------
constexpr uint32_t WORK_QUEUED = 1, WORK_RUNNING = 2;
k_work *queue_head, *queue_tail;
k_work_delayable *delayed;
bool work_thread_started;

void work_thread_main();

// The caller holds the lock and has made sure that the item is not queued: appending it twice
// would clear its next link and cut off the items behind it.
void queue_work(k_work *work) {
    work->flags |= WORK_QUEUED;
    work->next = nullptr;
    if (queue_tail) {
        queue_tail->next = work;
    } else {
        queue_head = work;
    }
    queue_tail = work;
    if (!work_thread_started) {
        work_thread_started = true;
        start_thread(work_thread_main);
    }
    kbroadcast();
}

bool unqueue_work(k_work *work) {
    k_work *prev = nullptr;
    for (k_work *w = queue_head; w; prev = w, w = w->next) {
        if (w != work) continue;
        (prev ? prev->next : queue_head) = w->next;
        // Removing the last item moves the tail back, to null if the queue is now empty, which is
        // what queue_work tests.
        if (queue_tail == w) queue_tail = prev;
        w->flags &= ~WORK_QUEUED;
        return true;
    }
    return false;
}

void undelay(k_work_delayable *dwork) {
    for (k_work_delayable **p = &delayed; *p; p = &(*p)->next_delayed) {
        if (*p == dwork) {
            *p = dwork->next_delayed;
            break;
        }
    }
    dwork->next_delayed = nullptr;
    dwork->scheduled = false;
}

// The item must be neither delayed nor queued on entry, as a second insertion would corrupt the
// list. A zero delay or a deadline already reached skips the delayed list.
void arm(k_work_delayable *dwork, k_timeout_t delay) {
    uint64_t deadline = deadline_of(delay);
    if (delay.ticks == 0 || deadline <= now_tick()) {
        queue_work(&dwork->work);
        return;
    }
    dwork->deadline = deadline;
    dwork->scheduled = true;
    // Pushed at the front without sorting, since the worker scans the whole list for the earliest
    // deadline.
    dwork->next_delayed = delayed;
    delayed = dwork;
    if (!work_thread_started) {
        work_thread_started = true;
        start_thread(work_thread_main);
    }
    kbroadcast();
}

void work_thread_main() {
    tw_thread_adopt("sysworkq", -1);
    klock();
    for (;;) {
        uint64_t now = now_tick(), earliest = FOREVER;
        for (k_work_delayable *d = delayed, *next; d; d = next) {
            // Read before undelay, which clears the link.
            next = d->next_delayed;
            if (d->deadline <= now) {
                undelay(d);
                // The item may already be queued through a direct k_work_submit while its delay
                // was running; the two requests then become one run.
                if (!(d->work.flags & WORK_QUEUED)) queue_work(&d->work);
            } else if (d->deadline < earliest) {
                earliest = d->deadline;
            }
        }
        k_work *work = queue_head;
        if (!work) {
            kwait(earliest, false);
            continue;
        }
        // Taken off the queue before the handler runs, so the handler can submit the same item
        // again.
        unqueue_work(work);
        work->flags |= WORK_RUNNING;
        kunlock();
        work->handler(work);
        klock();
        // The item is touched after its handler returns, so a handler must not free its own item.
        work->flags &= ~WORK_RUNNING;
        kbroadcast();
    }
}

}  // namespace

// ---- timers ------------------------------------------------------------------------------------
void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    // Must not be applied to a started timer: clearing its link would drop the timers behind it
    // from the active list.
    KernelLock lock;
    *timer = {expiry_fn, stop_fn, nullptr, 0, 0, 0, nullptr, false};
}

void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    KernelLock lock;
    // A restart unlinks first, since linking the timer twice would make the list loop.
    if (timer->active) timer_unlink(timer);
    timer->next_expiry = deadline_of(duration);
    // A zero or negative period makes the timer one-shot.
    timer->period = period.ticks > 0 ? period.ticks : 0;
    timer->status = 0;
    timer->active = true;
    timer->next_active = active_timers;
    active_timers = timer;
    if (!timer_thread_started) {
        timer_thread_started = true;
        start_thread(timer_thread_main);
    }
    kbroadcast();
}

void k_timer_stop(struct k_timer *timer) {
    bool was_active;
    {
        KernelLock lock;
        was_active = timer->active;
        if (was_active) timer_unlink(timer);
    }
    // Called after the lock is released, on the stopping thread, and only if the timer was still
    // active. An expired one-shot timer or a second stop does not trigger it.
    if (was_active && timer->stop_fn) timer->stop_fn(timer);
}

uint32_t k_timer_status_get(struct k_timer *timer) {
    KernelLock lock;
    // Read and cleared under one lock, so an expiry between the two steps cannot be lost.
    uint32_t status = timer->status;
    timer->status = 0;
    return status;
}

// ---- work --------------------------------------------------------------------------------------
void k_work_init(struct k_work *work, k_work_handler_t handler) { *work = {handler, nullptr, 0}; }

int k_work_submit(struct k_work *work) {
    KernelLock lock;
    // Only QUEUED is tested, so an item whose handler is running can be queued for another run.
    if (work->flags & WORK_QUEUED) return 0;
    queue_work(work);
    return 1;
}

void k_work_init_delayable(struct k_work_delayable *dwork, k_work_handler_t handler) {
    *dwork = {{handler, nullptr, 0}, 0, nullptr, false};
}

int k_work_schedule(struct k_work_delayable *dwork, k_timeout_t delay) {
    KernelLock lock;
    // An item already waiting keeps its earlier deadline; k_work_reschedule is the call that
    // replaces it.
    if (dwork->scheduled || (dwork->work.flags & WORK_QUEUED)) return 0;
    arm(dwork, delay);
    return 1;
}

int k_work_reschedule(struct k_work_delayable *dwork, k_timeout_t delay) {
    KernelLock lock;
    if (dwork->scheduled) undelay(dwork);
    // An item already queued keeps its place when the new delay is zero. Otherwise it is pulled
    // out and armed afresh.
    if (!(delay.ticks == 0 && (dwork->work.flags & WORK_QUEUED))) {
        unqueue_work(&dwork->work);
        arm(dwork, delay);
    }
    return 1;
}

int k_work_cancel_delayable(struct k_work_delayable *dwork) {
    KernelLock lock;
    if (dwork->scheduled) undelay(dwork);
    unqueue_work(&dwork->work);
    // Nonzero means the handler is still executing: cancelling prevents a later run but does not
    // wait for the current one.
    return int(dwork->work.flags & WORK_RUNNING);
}

bool k_work_delayable_is_pending(const struct k_work_delayable *dwork) {
    KernelLock lock;
    // An item that is only running does not count as pending.
    return dwork->scheduled || (dwork->work.flags & WORK_QUEUED);
}
