/*
 * Work travels through one doubly linked list of caller-owned records, so queueing allocates
 * nothing. Adding appends at the tail with interrupts masked and then wakes the main task. A run
 * takes the whole list away at once and calls the records oldest first, so work queued meanwhile
 * starts a fresh list for the next run.
 */
#include "supervisor/shared/background_callback.h"

#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

background_callback_t *callback_head;
static background_callback_t *callback_tail;
static int background_prevention_count;

// For the collected-heap side of the queue (background_callback_gc.cpp).
namespace tw_background {
background_callback_t **head_slot(void) { return &callback_head; }
background_callback_t **tail_slot(void) { return &callback_tail; }
void reset_prevention(void) { background_prevention_count = 0; }
}  // namespace tw_background

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    // The oldest record has a null prev just like an unqueued one, so only the comparison with the
    // head recognises it.
    if (cb->prev || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail) callback_tail->next = cb;
    if (!callback_head) callback_head = cb;
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_run_all(void) {
    port_background_task();
    if (background_callback_pending_none()) return;
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    // Non-zero while callbacks run: a nested call returns at the check above.
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = callback_tail = nullptr;
    while (cb) {
        // Read before the call, because the callback may queue this record again and rewrite its
        // links.
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        common_hal_mcu_enable_interrupts();
        if (cb->fun) cb->fun(cb->data);
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count--;
    common_hal_mcu_enable_interrupts();
}
