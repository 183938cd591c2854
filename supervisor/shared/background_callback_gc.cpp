// The background queue's dealings with the collected heap: after a run, work that points into the
// freed heap is dropped; during a run, the data of queued work is kept alive.
#include "py/gc.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/background_callback.h"

namespace tw_background {
background_callback_t **head_slot(void);
background_callback_t **tail_slot(void);
void reset_prevention(void);
}  // namespace tw_background

using namespace tw_background;

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = *head_slot();
    background_callback_t *new_head = nullptr, *new_tail = nullptr;
    while (cb) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->prev = nullptr;
        } else {
            cb->prev = new_tail;
            if (new_tail) {
                new_tail->next = cb;
            } else {
                new_head = cb;
            }
            new_tail = cb;
        }
        cb = next;
    }
    *head_slot() = new_head;
    *tail_slot() = new_tail;
    reset_prevention();
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    for (background_callback_t *cb = *head_slot(); cb; cb = cb->next) gc_collect_ptr(cb->data);
}
