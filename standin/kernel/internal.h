// Shared state of the stand-in kernel's parts (not seen by firmware).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "rtos/arch.h"
#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "tw_standin.h"

namespace tw {

constexpr uint64_t FOREVER = UINT64_MAX;

void kernel_init();
void klock();
void kunlock();
void kbroadcast();
// Waits on the kernel condition (kernel lock held) until a broadcast or the deadline (an absolute
// board tick, FOREVER for none). Returns false when the deadline has passed without waiting.
// `idle`: the wait is one where the main thread may be found idle (not a mutex wait).
bool kwait(uint64_t deadline, bool idle);
uint64_t now_tick();
uint64_t deadline_of(k_timeout_t timeout);
k_thread *current();
void start_thread(void (*body)());

void irq_take();
void irq_give();

// Power-off (board.cpp): pending request, and running it on the main thread.
bool power_off_pending();
void run_power_off();

// The UART whose receive callback runs on this thread: message-queue puts made inside it are
// recorded as that channel's receive queue (for input pacing).
extern thread_local struct k_msgq **uart_rx_queue_slot;
// Waits (kernel lock not held) until q has room for one message, at most host_ms host
// milliseconds; false when it stayed full.
bool wait_msgq_room(struct k_msgq *q, int64_t host_ms);
// The message queue that the main thread last found empty (kernel lock held): cleared when a
// message is put into it. Its next idle wait, with or without a deadline, waits for that queue.
extern struct k_msgq *main_polled_empty;
void note_queue_poll(struct k_msgq *q);

}  // namespace tw
