// Background callbacks: work that interrupt handlers and other threads hand to the main thread.
//
// A record is queued when its prev is set or it is the list head; queueing an already queued record
// does nothing. All list changes happen with interrupts masked. background_callback_run_all runs
// on the main thread only: it detaches the whole list and runs each record with interrupts
// enabled, clearing its links first so that it may be queued again (it then runs on the next
// pass). It is not re-entrant: a callback that waits does not run the queue recursively.
#pragma once

typedef void (*background_callback_fun)(void *data);

typedef struct background_callback {
  background_callback_fun fun;
  void *data;
  struct background_callback *next;
  struct background_callback *prev;
} background_callback_t;

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
void background_callback_run_all(void);
// After a run (main thread): drops queued records that lie on the collected heap or whose data
// does, keeping the others in order.
void background_callback_reset(void);
// During a collection: marks the data of every queued record.
void background_callback_gc_collect(void);
// The first queued record (null when the queue is empty); changed only under the interrupt mask.
extern background_callback_t *callback_head;

// True when nothing is queued.
static inline bool background_callback_pending_none(void) {
  return __atomic_load_n(&callback_head, __ATOMIC_ACQUIRE) == nullptr;
}

// The check points' form of background_callback_run_all: the port's background task is empty, so
// with nothing queued there is nothing to run and no call is made.
static inline void background_callback_run_all_if_queued(void) {
  if (!background_callback_pending_none()) {
    background_callback_run_all();
  }
}
