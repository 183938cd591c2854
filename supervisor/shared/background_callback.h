// Background callbacks: work that interrupt handlers and other threads hand to the main thread.
//
// A record is queued when its prev is set or it is the list head; queueing an already queued record
// does nothing. All list changes happen with interrupts masked. background_callback_run_all runs
// on the main thread only: it detaches the whole list and runs each record with interrupts
// enabled, clearing its links first so that it may be queued again (it then runs on the next
// pass). It is not re-entrant: a callback that waits does not run the queue recursively.
#pragma once

#include "py/services.h"  // background_callback_run_all, callback_head and the inline checks

typedef void (*background_callback_fun)(void *data);

typedef struct background_callback {
    background_callback_fun fun;
    void *data;
    struct background_callback *next;
    struct background_callback *prev;
} background_callback_t;

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
// After a run (main thread): drops queued records that lie on the collected heap or whose data
// does, keeping the others in order.
void background_callback_reset(void);
// During a collection: marks the data of every queued record.
void background_callback_gc_collect(void);
