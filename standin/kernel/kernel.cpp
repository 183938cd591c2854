// The stand-in kernel over host threads: one kernel lock and one kernel condition guard every
// object; blocked threads re-check their condition on each broadcast. With a handful of threads this
// is simple and fair enough, and objects stay plain data (see rtos/kernel.h).
#include "standin/kernel/internal.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <thread>

namespace tw {

// Not recursive: code that holds it must not call klock() again, so hooks, interrupt handlers and
// the power-off all run with it released. Waiting on kernel_cond lets go of it and takes it back
// before returning.
pthread_mutex_t kernel_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t kernel_cond;
static pthread_once_t kernel_once = PTHREAD_ONCE_INIT;
// Recursive, so irq_lock() nests and tw_irq_run() works on a thread that already masks interrupts.
// The thread that took it must also give it back.
static pthread_mutex_t irq_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The board clock: base_tick at host time base_ns, then time_scale board seconds per host second.
static int64_t base_ns;
static double base_tick;
static double time_scale = 1.0;
static k_tid_t main_thread;
struct k_msgq *main_polled_empty;

// Called with the kernel lock held. Polls by other threads leave the mark alone; a later empty
// queue replaces an earlier one.
void note_queue_poll(struct k_msgq *q) {
    if (current() == main_thread) main_polled_empty = q;
}
static void (*idle_forever_hook)(void);
static std::atomic<bool> main_idles_forever;

static int64_t host_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static void kernel_setup() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // kwait() passes absolute times derived from host_now_ns(), so the condition must count on the
    // same clock; with the default wall clock the deadlines would mean nothing.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&kernel_cond, &attr);
    pthread_condattr_destroy(&attr);
    base_ns = host_now_ns();
}

void kernel_init() { pthread_once(&kernel_once, kernel_setup); }

void klock() {
    kernel_init();
    pthread_mutex_lock(&kernel_lock);
}
void kunlock() { pthread_mutex_unlock(&kernel_lock); }
// Counts broadcasts, so a waiter that let go of the lock can tell whether it missed one.
static std::atomic<uint64_t> broadcasts;
void kbroadcast() {
    broadcasts++;
    pthread_cond_broadcast(&kernel_cond);
}

uint64_t now_tick() {
    kernel_init();
    double elapsed = double(host_now_ns() - base_ns);
    // With 32768 ticks a second, scale 2 and base_tick 0, half a host second gives 0.5 * 32768 * 2
    // = 32768 ticks, one board second.
    return uint64_t(base_tick + elapsed * (CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1e9) * time_scale);
}

uint64_t deadline_of(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) return FOREVER;
    // Values from -2 down carry an absolute tick: -2 means tick 0 and -1002 means tick 1000. Such
    // a deadline does not depend on the current time.
    if (timeout.ticks <= -2) return uint64_t(-2 - timeout.ticks);
    return now_tick() + uint64_t(timeout.ticks);
}

static void thread_stack_from_host(k_thread *t) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *addr;
    size_t size;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        t->stack_info.start = uintptr_t(addr);
        t->stack_info.size = size;
    }
    pthread_attr_destroy(&attr);
}

// The address of this record is the thread's identity: main_thread and mutex owners are compared
// with it. It is valid only while its thread lives.
static thread_local k_thread this_thread = {"host", 0, 0, 0, 0, 0, {0, 0, 0}};
static thread_local bool this_thread_known;

k_thread *current() {
    if (!this_thread_known) {
        this_thread_known = true;
        thread_stack_from_host(&this_thread);
    }
    return &this_thread;
}

// Returns false once the deadline has passed. On the main thread an idle wait is also where a
// pending power-off runs (the firmware is between operations there).
bool kwait(uint64_t deadline, bool idle) {
    k_thread *self = current();
    // Handlers raise the lock depth too, so in_isr keeps them out of this warning. It is printed
    // once per process and the wait still goes ahead, with the interrupt mutex held.
    if (self->irq_lock_depth > 0 && !self->in_isr) {
        static bool warned;
        if (!warned) {
            warned = true;
            printk("kernel: thread '%s' blocks with interrupts masked\n", self->name);
        }
    }
    bool on_main = idle && self == main_thread;
    if (on_main) {
        // Waiting without a deadline, or right after finding a queue empty (a key press awaited
        // while the LED blinks), is waiting for input: the hook looks at the console.
        bool waits_for_input = deadline == FOREVER || main_polled_empty != nullptr;
        // Set before the hook runs, so that the hook can already see the main thread as idle.
        if (deadline == FOREVER) main_idles_forever = true;
        if (waits_for_input && idle_forever_hook) {
            // The count is read under the lock. If it was 7 and a put during the hook makes it 8,
            // waiting now would sleep through that wake-up, so the caller re-checks instead.
            uint64_t seen = broadcasts;
            kunlock();
            idle_forever_hook();
            klock();
            if (broadcasts != seen) {  // the awaited change may have come meanwhile: let the caller look
                main_idles_forever = false;
                return true;
            }
        }
        // Tested before sleeping, so a request made earlier is not slept over. If run_power_off()
        // returns, true sends the caller back to its condition.
        if (power_off_pending()) {
            main_idles_forever = false;
            kunlock();
            run_power_off();
            klock();
            return true;
        }
    }
    if (deadline == FOREVER) {
        pthread_cond_wait(&kernel_cond, &kernel_lock);
    } else {
        // The only false return. A wait that times out below still returns true, which gives the
        // caller one last look at its condition before the next call ends here. Deadline 0 fails
        // at once.
        if (now_tick() >= deadline) return false;
        int64_t ns = tw_kernel_host_ns_of_tick(deadline);
        timespec ts = {time_t(ns / 1000000000), long(ns % 1000000000)};
        pthread_cond_timedwait(&kernel_cond, &kernel_lock, &ts);
    }
    if (on_main) {
        main_idles_forever = false;
    }
    return true;
}

// The woken main thread returns from kwait(), finds its condition unchanged, calls kwait() again
// and meets the pending request there.
void wake_main_for_power_off() {
    klock();
    kbroadcast();
    kunlock();
}

// ---- interrupt lock ----------------------------------------------------------------------------
void irq_take() {
    pthread_mutex_lock(&irq_mutex);
    // The depth sits in the thread's own record and needs no lock. It counts nesting, including
    // the level tw_irq_run() adds.
    current()->irq_lock_depth++;
}
void irq_give() {
    current()->irq_lock_depth--;
    pthread_mutex_unlock(&irq_mutex);
}

// ---- interrupt thread --------------------------------------------------------------------------
struct PostedIrq {
    void (*fn)(void *);
    void *data;
};
// Created by the first post and never deleted, so the detached interrupt thread can go on using it
// while the process exits.
static std::deque<PostedIrq> *posted;
static bool irq_thread_started;

static void irq_thread_main() {
    tw_thread_adopt("irq", -16);
    klock();
    for (;;) {
        while (posted->empty()) kwait(FOREVER, false);
        // Copied out before the lock is released, because another post may change the deque
        // meanwhile. Handlers run one at a time in the order posted, unlocked so that they can
        // call kernel functions.
        PostedIrq irq = posted->front();
        posted->pop_front();
        kunlock();
        tw_irq_run(irq.fn, irq.data);
        klock();
    }
}

void start_thread(void (*body)()) { std::thread(body).detach(); }

}  // namespace tw

using namespace tw;

// ---- host control ------------------------------------------------------------------------------
void tw_kernel_set_time_scale(double scale) {
    kernel_init();
    // Written this way round so that NaN is refused along with zero and negative scales.
    if (!(scale > 0)) return;
    int64_t now = host_now_ns();
    // Folds the time so far into base_tick at the old scale, so the clock does not jump. After 10
    // s at scale 1 and 32768 ticks a second, it goes on from 327680; rescaling the past to 2 would
    // leap to 655360.
    base_tick += double(now - base_ns) * (CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1e9) * time_scale;
    base_ns = now;
    time_scale = scale;
}
double tw_kernel_time_scale(void) { return time_scale; }

int64_t tw_kernel_host_ns_of_tick(uint64_t tick) {
    kernel_init();
    double ns = (double(tick) - base_tick) * (1e9 / CONFIG_SYS_CLOCK_TICKS_PER_SEC) / time_scale;
    // The cast drops the fraction of a nanosecond; the extra one puts the wake-up after the tick
    // rather than just before it, where the waiter would have to wait again.
    return base_ns + int64_t(ns) + 1;
}

void tw_thread_adopt(const char *name, int prio) {
    k_thread *t = current();
    // Only the pointer is kept, so the text must last as long as the thread's record is used.
    t->name = name;
    t->prio = prio;
}

void tw_kernel_set_main_thread(void) {
    klock();
    // Must run on the main thread itself, as it records the caller. Until then no wait counts as
    // the main thread's idle wait.
    main_thread = current();
    kunlock();
}
k_tid_t tw_kernel_main_thread(void) { return main_thread; }

void tw_kernel_set_stack(uintptr_t start, size_t size, size_t delta) {
    k_thread *t = current();
    t->stack_info.start = start;
    t->stack_info.size = size;
    t->stack_info.delta = delta;
}

void tw_kernel_set_idle_forever_hook(void (*hook)(void)) {
    klock();
    idle_forever_hook = hook;
    kunlock();
}
bool tw_kernel_main_idles_forever(void) { return main_idles_forever; }
struct k_msgq *tw_kernel_main_waits_for_queue(void) {
    klock();
    struct k_msgq *q = main_polled_empty;
    kunlock();
    return q;
}

void tw_irq_run(void (*fn)(void *), void *data) {
    k_thread *t = current();
    irq_take();
    // Raised only once the lock is held. While it is above zero, wait_deadline() turns every
    // time-out into none, so fn cannot block on a kernel object.
    t->in_isr++;
    fn(data);
    t->in_isr--;
    irq_give();
}

void tw_irq_post(void (*fn)(void *), void *data) {
    klock();
    if (!posted) posted = new std::deque<PostedIrq>;
    posted->push_back({fn, data});
    // Checked under the kernel lock, so two posters cannot both start the thread. The new thread
    // stops in klock() until this function lets go, then finds the entry.
    if (!irq_thread_started) {
        irq_thread_started = true;
        start_thread(irq_thread_main);
    }
    kbroadcast();
    kunlock();
}

// ---- interrupt mask ----------------------------------------------------------------------------
uint32_t __get_BASEPRI(void) { return current()->basepri; }

void __set_BASEPRI(uint32_t value) {
    k_thread *t = current();
    // Only the change between zero and non-zero moves the lock: 0 to 32 takes it, 32 to 16 does
    // nothing, 16 to 0 gives it back. Repeated writes therefore stay balanced.
    if (t->basepri == 0 && value != 0) irq_take();
    if (t->basepri != 0 && value == 0) irq_give();
    t->basepri = value;
}

unsigned int irq_lock(void) {
    irq_take();
    // The key carries no state, since nesting is counted by the recursive mutex. Each irq_lock()
    // needs one irq_unlock() on the same thread.
    return 1;
}
void irq_unlock(unsigned int key) {
    (void)key;
    irq_give();
}

// ---- threads and time --------------------------------------------------------------------------
int64_t k_uptime_ticks(void) { return int64_t(now_tick()); }
int64_t k_uptime_get(void) { return k_ticks_to_ms_floor64(k_uptime_ticks()); }

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) return {FOREVER};
    // Tick 0 is kept for "no wait" and the largest value for "forever"; sys_timepoint_timeout()
    // turns both back without reading the clock.
    if (timeout.ticks == 0) return {0};
    return {deadline_of(timeout)};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == FOREVER) return K_FOREVER;
    if (timepoint.tick == 0) return K_NO_WAIT;
    uint64_t now = now_tick();
    // The comparison comes first because the subtraction is unsigned. Tick 500 at time 300 leaves
    // 200 ticks; at 500 or later nothing is left.
    return timepoint.tick <= now ? K_NO_WAIT : K_TICKS(timepoint.tick - now);
}

bool sys_timepoint_expired(k_timepoint_t timepoint) {
    return timepoint.tick != FOREVER && timepoint.tick <= now_tick();
}

k_tid_t k_current_get(void) { return current(); }
void k_thread_priority_set(k_tid_t thread, int prio) { thread->prio = prio; }
int k_thread_priority_get(k_tid_t thread) { return thread->prio; }

int32_t k_sleep(k_timeout_t timeout) {
    uint64_t deadline = deadline_of(timeout);
    klock();
    // Any broadcast ends a single wait, so the loop goes on until kwait() reports the deadline as
    // passed. K_FOREVER never gets out of it.
    while (kwait(deadline, true)) {}
    kunlock();
    return 0;
}

void k_busy_wait(uint32_t usec) {
    // Spins on board time without the kernel lock, so other threads can keep changing objects. A
    // higher time scale shortens the host time spent.
    uint64_t deadline = now_tick() + uint64_t(k_us_to_ticks_ceil64(usec));
    while (now_tick() < deadline) {}
}

void k_yield(void) { std::this_thread::yield(); }
void k_sched_lock(void) { current()->sched_locked++; }
void k_sched_unlock(void) {
    k_thread *t = current();
    // Stops at zero, so an unmatched unlock does not make the count negative.
    if (t->sched_locked > 0) t->sched_locked--;
}
bool k_is_in_isr(void) { return current()->in_isr > 0; }
