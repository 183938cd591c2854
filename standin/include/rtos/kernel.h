// The RTOS kernel as the firmware sees it: threads and time, timers, events, message queues, FIFOs,
// semaphores, mutexes, poll signals and delayable work on the system work queue.
//
// Guarantees of this stand-in (it runs over host threads):
// - Time is the board's: 32768 uptime ticks per second from the host's monotonic clock, scaled by
//   the board's time scale (--time-scale); every time-out is counted in board ticks.
// - Every kernel object is plain data: a zero/constant initialiser (K_*_DEFINE) makes it usable, and
//   no object owns host resources, so objects may live in static data, on stacks or on either heap.
//   One kernel lock guards all object state; blocked threads wait on one kernel condition.
// - Interrupt context: timer handlers and driver callbacks run on stand-in threads that hold the one
//   interrupt lock for the whole handler (k_is_in_isr() is true there). A thread that masks
//   interrupts (arch.h) takes the same lock, so handlers wait until the outermost unmask.
// - Lock order: interrupt lock before kernel lock; the kernel never takes the interrupt lock.
// - Error results are negative numbers of the board's C library (py/errno_numbers.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/errno_numbers.h"

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 32768

// ---- time-outs and time points ----------------------------------------------------------------
// ticks >= 0: relative; -1: forever; <= -2: absolute tick (-2 - ticks).
typedef struct {
    int64_t ticks;
} k_timeout_t;

typedef struct {
    uint64_t tick;  // absolute board tick; UINT64_MAX is forever
} k_timepoint_t;

#define K_TICKS_FOREVER ((int64_t)-1)
#define K_NO_WAIT (k_timeout_t{0})
#define K_FOREVER (k_timeout_t{K_TICKS_FOREVER})
#define K_TICKS(t) (k_timeout_t{(int64_t)(t) < 0 ? 0 : (int64_t)(t)})
#define K_USEC(us) K_TICKS(k_us_to_ticks_ceil64((int64_t)(us)))
#define K_MSEC(ms) K_TICKS(k_ms_to_ticks_ceil64((int64_t)(ms)))
#define K_SECONDS(s) K_MSEC((int64_t)(s)*1000)
#define K_TIMEOUT_ABS_TICKS(t) (k_timeout_t{-2 - ((int64_t)(t) < 0 ? 0 : (int64_t)(t))})
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

constexpr int64_t k_ms_to_ticks_ceil64(int64_t ms) {
    return ms <= 0 ? 0 : (ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999) / 1000;
}
constexpr int64_t k_us_to_ticks_ceil64(int64_t us) {
    return us <= 0 ? 0 : (us * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999) / 1000000;
}
constexpr int64_t k_ticks_to_ms_floor64(int64_t t) { return t * 1000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC; }

int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);  // milliseconds
inline uint32_t k_uptime_get_32(void) { return (uint32_t)k_uptime_get(); }

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}
bool sys_timepoint_expired(k_timepoint_t timepoint);

// ---- threads -----------------------------------------------------------------------------------
struct _thread_stack_info {
    uintptr_t start;  // lowest address
    size_t size;
    size_t delta;  // reserved at the top
};

// A thread as the kernel records it. The stand-in keeps one per host thread that calls the kernel.
struct k_thread {
    const char *name;
    int prio;
    int sched_locked;    // k_sched_lock nesting
    int in_isr;          // non-zero while running an interrupt handler
    uint32_t basepri;    // this context's interrupt priority mask (arch.h)
    int irq_lock_depth;  // times this thread holds the interrupt lock
    struct _thread_stack_info stack_info;
};
typedef struct k_thread *k_tid_t;

k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
int32_t k_sleep(k_timeout_t timeout);  // returns 0
inline int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }
void k_busy_wait(uint32_t usec);
void k_yield(void);
void k_sched_lock(void);
void k_sched_unlock(void);
bool k_is_in_isr(void);

// ---- timers ------------------------------------------------------------------------------------
struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

struct k_timer {
    k_timer_expiry_t expiry_fn;  // runs in interrupt context
    k_timer_stop_t stop_fn;
    void *user_data;
    uint64_t next_expiry;  // absolute board tick
    int64_t period;        // ticks; 0 = one-shot
    uint32_t status;       // expiries since last status read
    struct k_timer *next_active;
    bool active;
};

#define K_TIMER_DEFINE(name, expiry, stop) struct k_timer name = {expiry, stop, nullptr, 0, 0, 0, nullptr, false}
void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
uint32_t k_timer_status_get(struct k_timer *timer);
inline void k_timer_user_data_set(struct k_timer *timer, void *data) { timer->user_data = data; }
inline void *k_timer_user_data_get(const struct k_timer *timer) { return timer->user_data; }

// ---- events ------------------------------------------------------------------------------------
struct k_event {
    uint32_t events;
};
#define K_EVENT_DEFINE(name) struct k_event name = {0}
void k_event_init(struct k_event *event);
uint32_t k_event_post(struct k_event *event, uint32_t events);  // or'ed in; returns previous
uint32_t k_event_set(struct k_event *event, uint32_t events);   // replaces; returns previous
uint32_t k_event_clear(struct k_event *event, uint32_t events);
// Waits until any (wait) or all (wait_all) of `events` are set; `reset` clears all events first.
// Returns the matching events, 0 on time-out.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

// ---- message queues ----------------------------------------------------------------------------
struct k_msgq {
    char *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t used;
    uint32_t read_index;
    uint32_t write_index;
};
#define K_MSGQ_DEFINE(name, size, max, align)                      \
    alignas(align) static char _k_msgq_buf_##name[(size) * (max)]; \
    struct k_msgq name = {_k_msgq_buf_##name, (size), (max), 0, 0, 0}
void k_msgq_init(struct k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs);
int k_msgq_put(struct k_msgq *q, const void *data, k_timeout_t timeout);  // 0, -ENOMSG, -EAGAIN
int k_msgq_get(struct k_msgq *q, void *data, k_timeout_t timeout);        // 0, -ENOMSG, -EAGAIN
int k_msgq_peek(struct k_msgq *q, void *data);
void k_msgq_purge(struct k_msgq *q);
uint32_t k_msgq_num_used_get(struct k_msgq *q);
uint32_t k_msgq_num_free_get(struct k_msgq *q);

// ---- FIFOs (the first word of every item is the kernel's link) ---------------------------------
struct k_fifo {
    void *head;
    void *tail;
};
#define K_FIFO_DEFINE(name) struct k_fifo name = {nullptr, nullptr}
void k_fifo_init(struct k_fifo *fifo);
void k_fifo_put(struct k_fifo *fifo, void *data);
void *k_fifo_get(struct k_fifo *fifo, k_timeout_t timeout);  // null on time-out
bool k_fifo_is_empty(struct k_fifo *fifo);

// ---- semaphores --------------------------------------------------------------------------------
struct k_sem {
    unsigned int count;
    unsigned int limit;
};
#define K_SEM_MAX_LIMIT 0xffffffffu
#define K_SEM_DEFINE(name, initial, max) struct k_sem name = {(initial), (max)}
int k_sem_init(struct k_sem *sem, unsigned int initial, unsigned int limit);  // -EINVAL if bad
void k_sem_give(struct k_sem *sem);                                           // count stays at the limit
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);                       // 0, -EBUSY (no wait), -EAGAIN
unsigned int k_sem_count_get(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);

// ---- mutexes (the owner may take them again) ---------------------------------------------------
struct k_mutex {
    struct k_thread *owner;
    uint32_t lock_count;
};
#define K_MUTEX_DEFINE(name) struct k_mutex name = {nullptr, 0}
int k_mutex_init(struct k_mutex *mutex);
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);  // 0, -EBUSY (no wait), -EAGAIN
int k_mutex_unlock(struct k_mutex *mutex);                     // 0, -EINVAL, -EPERM

// ---- poll events and signals -------------------------------------------------------------------
struct k_poll_signal {
    unsigned int signaled;
    int result;
};
#define K_POLL_SIGNAL_INITIALIZER(obj) \
    { 0, 0 }

enum {
    K_POLL_TYPE_IGNORE = 0,
    K_POLL_TYPE_SIGNAL = 1,
    K_POLL_TYPE_SEM_AVAILABLE = 2,
    K_POLL_TYPE_DATA_AVAILABLE = 4,  // FIFO not empty
    K_POLL_TYPE_FIFO_DATA_AVAILABLE = K_POLL_TYPE_DATA_AVAILABLE,
    K_POLL_TYPE_MSGQ_DATA_AVAILABLE = 8,
};
enum { K_POLL_MODE_NOTIFY_ONLY = 0 };
enum {
    K_POLL_STATE_NOT_READY = 0,
    K_POLL_STATE_SIGNALED = 1,
    K_POLL_STATE_SEM_AVAILABLE = 2,
    K_POLL_STATE_DATA_AVAILABLE = 4,
    K_POLL_STATE_FIFO_DATA_AVAILABLE = K_POLL_STATE_DATA_AVAILABLE,
    K_POLL_STATE_MSGQ_DATA_AVAILABLE = 8,
};

struct k_poll_event {
    uint32_t type;
    uint32_t state;
    uint32_t mode;
    void *obj;  // k_poll_signal, k_sem, k_fifo or k_msgq per type
};
#define K_POLL_EVENT_INITIALIZER(_type, _mode, _obj) \
    { (_type), K_POLL_STATE_NOT_READY, (_mode), (void *)(_obj) }

void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
int k_poll_signal_raise(struct k_poll_signal *sig, int result);
void k_poll_event_init(struct k_poll_event *event, uint32_t type, int mode, void *obj);
// Waits until at least one event is ready; sets each event's state. 0, or -EAGAIN on time-out.
int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout);

// ---- work items on the system work queue -------------------------------------------------------
struct k_work;
typedef void (*k_work_handler_t)(struct k_work *work);

struct k_work {
    k_work_handler_t handler;
    struct k_work *next;
    uint32_t flags;  // queued / running bits, kernel-owned
};

struct k_work_delayable {
    struct k_work work;
    uint64_t deadline;  // absolute board tick while scheduled
    struct k_work_delayable *next_delayed;
    bool scheduled;
};

#define K_WORK_DEFINE(name, fn) struct k_work name = {fn, nullptr, 0}
#define K_WORK_DELAYABLE_DEFINE(name, fn) struct k_work_delayable name = {{fn, nullptr, 0}, 0, nullptr, false}
#define CONTAINER_OF(ptr, type, field) ((type *)(((char *)(ptr)) - offsetof(type, field)))

void k_work_init(struct k_work *work, k_work_handler_t handler);
int k_work_submit(struct k_work *work);  // 1 queued, 0 already queued
void k_work_init_delayable(struct k_work_delayable *dwork, k_work_handler_t handler);
// Schedules unless already scheduled or queued (then 0); 1 when scheduled.
int k_work_schedule(struct k_work_delayable *dwork, k_timeout_t delay);
// Re-arms: the new delay replaces any earlier schedule. Returns 1.
int k_work_reschedule(struct k_work_delayable *dwork, k_timeout_t delay);
int k_work_cancel_delayable(struct k_work_delayable *dwork);
bool k_work_delayable_is_pending(const struct k_work_delayable *dwork);
inline struct k_work_delayable *k_work_delayable_from_work(struct k_work *work) {
    return CONTAINER_OF(work, struct k_work_delayable, work);
}
