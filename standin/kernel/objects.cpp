// Events, message queues, FIFOs, semaphores, mutexes and poll signals. Every operation runs under
// the kernel lock; every change that could release a waiter broadcasts the kernel condition.
#include <string.h>

#include "standin/kernel/internal.h"

using namespace tw;

namespace {

// In interrupt context nothing may wait: any time-out counts as none.
uint64_t wait_deadline(k_timeout_t timeout) {
    // Callers read 0 as "do not wait" and use it to pick their error code. Even K_FOREVER becomes
    // 0 inside a handler.
    if (k_is_in_isr() || timeout.ticks == 0) return 0;
    return deadline_of(timeout);
}

// Releases the lock on every return path. kwait() comes back with the lock held, so waiting inside
// the scope keeps it balanced. Two of these must not nest on one thread.
struct KernelLock {
    KernelLock() { klock(); }
    ~KernelLock() { kunlock(); }
};

}  // namespace

namespace tw {
// Null means puts are not recorded. Being per thread, it catches only puts made on the thread that
// set it.
thread_local struct k_msgq **uart_rx_queue_slot;

bool wait_msgq_room(struct k_msgq *q, int64_t host_ms) {
    // Host milliseconds become board ticks: 10 ms at scale 2 is 10 * 32.768 * 2 = 655.36, cut to
    // 655. Room is tested before the deadline, so a queue with space succeeds even with 0 ms.
    uint64_t deadline = now_tick() + uint64_t(double(host_ms) * 32.768 * tw_kernel_time_scale());
    KernelLock lock;
    while (q->used >= q->max_msgs) {
        if (!kwait(deadline, false)) return false;
    }
    return true;
}
}  // namespace tw

// ---- events ------------------------------------------------------------------------------------
void k_event_init(struct k_event *event) { event->events = 0; }

static uint32_t event_change(struct k_event *event, uint32_t keep, uint32_t add) {
    KernelLock lock;
    uint32_t previous = event->events;
    // From bits 0101, posting 0010 keeps everything and gives 0111; setting 0010 keeps nothing and
    // gives 0010.
    event->events = (previous & keep) | add;
    kbroadcast();
    return previous;
}

uint32_t k_event_post(struct k_event *event, uint32_t events) { return event_change(event, 0xffffffffu, events); }
uint32_t k_event_set(struct k_event *event, uint32_t events) { return event_change(event, 0, events); }
uint32_t k_event_clear(struct k_event *event, uint32_t events) {
    KernelLock lock;
    uint32_t previous = event->events;
    // No broadcast: waiters wait for bits to be set, so clearing some cannot release one.
    event->events &= ~events;
    return previous;
}

static uint32_t event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout, bool all) {
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    // Done once, before the first check, so only bits posted from here on can satisfy the wait.
    if (reset) event->events = 0;
    for (;;) {
        uint32_t matched = event->events & events;
        // With 0110 set and 0011 wanted, the "any" form returns 0010 while the "all" form keeps
        // waiting. Matched bits stay set; the caller clears them if needed.
        if (all ? matched == events : matched != 0) return matched;
        if (!kwait(deadline, true)) return 0;
    }
}

uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, false);
}
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, true);
}

// ---- message queues ----------------------------------------------------------------------------
void k_msgq_init(struct k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs) {
    *q = {buffer, msg_size, max_msgs, 0, 0, 0};
}

int k_msgq_put(struct k_msgq *q, const void *data, k_timeout_t timeout) {
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    // Recorded before the test for room, so the channel learns its queue even when this put fails.
    if (uart_rx_queue_slot) *uart_rx_queue_slot = q;
    while (q->used >= q->max_msgs) {
        // A full queue gives ENOMSG when no wait was allowed and EAGAIN when a wait ran out;
        // k_msgq_get() makes the same distinction for an empty one.
        if (deadline == 0) return -TW_ENOMSG;
        if (!kwait(deadline, true)) return -TW_EAGAIN;
    }
    // The buffer is a ring of fixed slots. With 4 slots and write_index 3 the message goes to
    // offset 3 * msg_size, and the index then wraps to 0.
    memcpy(q->buffer + size_t(q->write_index) * q->msg_size, data, q->msg_size);
    q->write_index = (q->write_index + 1) % q->max_msgs;
    q->used++;
    // Input has arrived, so the main thread's next timed wait no longer counts as waiting for this
    // queue.
    if (main_polled_empty == q) main_polled_empty = nullptr;
    kbroadcast();
    return 0;
}

int k_msgq_get(struct k_msgq *q, void *data, k_timeout_t timeout) {
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    while (q->used == 0) {
        // Noted even when the call will not wait: firmware that polls and then sleeps is still
        // waiting for this queue's input.
        note_queue_poll(q);
        if (deadline == 0) return -TW_ENOMSG;
        if (!kwait(deadline, true)) return -TW_EAGAIN;
    }
    memcpy(data, q->buffer + size_t(q->read_index) * q->msg_size, q->msg_size);
    q->read_index = (q->read_index + 1) % q->max_msgs;
    q->used--;
    // A slot came free, which may release a blocked k_msgq_put() or wait_msgq_room().
    kbroadcast();
    return 0;
}

int k_msgq_peek(struct k_msgq *q, void *data) {
    KernelLock lock;
    if (q->used == 0) return -TW_ENOMSG;
    memcpy(data, q->buffer + size_t(q->read_index) * q->msg_size, q->msg_size);
    return 0;
}

void k_msgq_purge(struct k_msgq *q) {
    KernelLock lock;
    q->used = 0;
    // Both indexes now meet, so the next message written is also the next one read. The broadcast
    // lets blocked writers use the freed slots.
    q->read_index = q->write_index;
    kbroadcast();
}

uint32_t k_msgq_num_used_get(struct k_msgq *q) {
    KernelLock lock;
    // Asking for the count is another way to poll, so finding zero here marks the queue just as an
    // empty get does.
    if (q->used == 0) note_queue_poll(q);
    return q->used;
}
uint32_t k_msgq_num_free_get(struct k_msgq *q) {
    KernelLock lock;
    return q->max_msgs - q->used;
}

// ---- FIFOs -------------------------------------------------------------------------------------
void k_fifo_init(struct k_fifo *fifo) { *fifo = {nullptr, nullptr}; }

void k_fifo_put(struct k_fifo *fifo, void *data) {
    KernelLock lock;
    *static_cast<void **>(data) = nullptr;
    // The first word of each item is the link to the next, so an item must stay valid, and be in
    // one FIFO only, until it is taken out.
    if (fifo->tail) {
        *static_cast<void **>(fifo->tail) = data;
    } else {
        fifo->head = data;
    }
    fifo->tail = data;
    kbroadcast();
}

void *k_fifo_get(struct k_fifo *fifo, k_timeout_t timeout) {
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    while (!fifo->head) {
        if (deadline == 0 || !kwait(deadline, true)) return nullptr;
    }
    void *item = fifo->head;
    fifo->head = *static_cast<void **>(item);
    // Without this, the next put would link its item behind the one just removed and leave head
    // null, so the new item would never be found.
    if (!fifo->head) fifo->tail = nullptr;
    return item;
}

bool k_fifo_is_empty(struct k_fifo *fifo) {
    KernelLock lock;
    return fifo->head == nullptr;
}

// ---- semaphores --------------------------------------------------------------------------------
int k_sem_init(struct k_sem *sem, unsigned int initial, unsigned int limit) {
    // Refused before the semaphore is touched: initial 3 with limit 2 leaves the old contents as
    // they were.
    if (limit == 0 || initial > limit) return -TW_EINVAL;
    KernelLock lock;
    *sem = {initial, limit};
    return 0;
}

void k_sem_give(struct k_sem *sem) {
    KernelLock lock;
    // A give at the limit is dropped: with limit 1, two gives in a row allow one take.
    if (sem->count < sem->limit) sem->count++;
    kbroadcast();
}

int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    // One give wakes every waiter but only one gets the count. The others find zero again and wait
    // on with the same absolute deadline.
    while (sem->count == 0) {
        if (deadline == 0) return -TW_EBUSY;
        if (!kwait(deadline, true)) return -TW_EAGAIN;
    }
    sem->count--;
    return 0;
}

unsigned int k_sem_count_get(struct k_sem *sem) {
    KernelLock lock;
    return sem->count;
}
void k_sem_reset(struct k_sem *sem) {
    KernelLock lock;
    sem->count = 0;
}

// ---- mutexes -----------------------------------------------------------------------------------
int k_mutex_init(struct k_mutex *mutex) {
    KernelLock lock;
    *mutex = {nullptr, 0};
    return 0;
}

int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    k_thread *self = current();
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    // The owner itself passes straight through and only raises lock_count, so locking twice needs
    // two unlocks before another thread gets in.
    while (mutex->owner && mutex->owner != self) {
        if (deadline == 0) return -TW_EBUSY;
        // Not an idle wait: a main thread blocked on a mutex is in the middle of an operation, so
        // neither the idle hook nor a power-off runs here.
        if (!kwait(deadline, false)) return -TW_EAGAIN;
    }
    mutex->owner = self;
    mutex->lock_count++;
    return 0;
}

int k_mutex_unlock(struct k_mutex *mutex) {
    KernelLock lock;
    // Tested first, so a mutex nobody holds gives EINVAL and one held by another thread gives
    // EPERM.
    if (mutex->lock_count == 0) return -TW_EINVAL;
    if (mutex->owner != current()) return -TW_EPERM;
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        kbroadcast();
    }
    return 0;
}

// ---- poll --------------------------------------------------------------------------------------
void k_poll_signal_init(struct k_poll_signal *sig) {
    KernelLock lock;
    *sig = {0, 0};
}
void k_poll_signal_reset(struct k_poll_signal *sig) {
    KernelLock lock;
    // The last result stays readable; only the flag that k_poll() looks at is cleared.
    sig->signaled = 0;
}
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    KernelLock lock;
    *signaled = sig->signaled;
    *result = sig->result;
}
int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    KernelLock lock;
    // Result and flag change under one lock, so a reader never sees the flag with an older result.
    // The signal stays raised until it is reset.
    sig->result = result;
    sig->signaled = 1;
    kbroadcast();
    return 0;
}

void k_poll_event_init(struct k_poll_event *event, uint32_t type, int mode, void *obj) {
    *event = {type, K_POLL_STATE_NOT_READY, uint32_t(mode), obj};
}

// Needs the kernel lock. It only looks: no count is taken and no item removed, and an unknown type
// is never ready.
static uint32_t poll_state(const k_poll_event &e) {
    switch (e.type) {
        case K_POLL_TYPE_SIGNAL: return static_cast<k_poll_signal *>(e.obj)->signaled ? K_POLL_STATE_SIGNALED : 0;
        case K_POLL_TYPE_SEM_AVAILABLE: return static_cast<k_sem *>(e.obj)->count ? K_POLL_STATE_SEM_AVAILABLE : 0;
        case K_POLL_TYPE_DATA_AVAILABLE: return static_cast<k_fifo *>(e.obj)->head ? K_POLL_STATE_DATA_AVAILABLE : 0;
        case K_POLL_TYPE_MSGQ_DATA_AVAILABLE:
            return static_cast<k_msgq *>(e.obj)->used ? K_POLL_STATE_MSGQ_DATA_AVAILABLE : 0;
        default: return 0;
    }
}

int k_poll(struct k_poll_event *events, int num_events, k_timeout_t timeout) {
    uint64_t deadline = wait_deadline(timeout);
    KernelLock lock;
    for (;;) {
        bool ready = false;
        for (int i = 0; i < num_events; i++) {
            // Every event is examined even after one is ready, so the caller can tell from the
            // states which ones to serve. Another thread may still take the item first, so the
            // caller's own get can come up empty.
            events[i].state = poll_state(events[i]);
            ready |= events[i].state != K_POLL_STATE_NOT_READY;
        }
        if (ready) return 0;
        if (deadline == 0 || !kwait(deadline, true)) return -TW_EAGAIN;
    }
}
