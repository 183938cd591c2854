// The processor's interrupt masking as the firmware sees it.
//
// BASEPRI is per context: setting it non-zero in a context where it was zero takes the stand-in's
// interrupt lock (every simulated interrupt handler runs holding that lock, so handlers wait);
// setting it back to zero releases it. irq_lock/irq_unlock use the same lock and nest.
#pragma once

#include <stdint.h>

uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
inline void __ISB(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __DSB(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

unsigned int irq_lock(void);
void irq_unlock(unsigned int key);
