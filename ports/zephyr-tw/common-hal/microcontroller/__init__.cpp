#include "shared-bindings/microcontroller/__init__.h"

#include "rtos/arch.h"
#include "rtos/kernel.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

// Interrupt priorities 0x20 and less urgent are held off inside the critical section.
static constexpr uint32_t MASKED_PRIORITY = 0x20;

// The depth belongs to the executing context. On the chip that is the one processor, and no other
// context runs while the scheduler is locked and interrupts are masked; the host runs contexts
// truly in parallel, so each keeps its own depth and the interrupt lock does the excluding.
static thread_local int nesting_count;
static thread_local uint32_t _irq_key;

void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count == 0) {
        if (!k_is_in_isr()) k_sched_lock();
        _irq_key = __get_BASEPRI();
        __set_BASEPRI(MASKED_PRIORITY);
        __ISB();
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    nesting_count--;
    if (nesting_count > 0) return;
    __set_BASEPRI(_irq_key);
    __ISB();
    if (!k_is_in_isr()) k_sched_unlock();
}

// Nothing on this port needs a delay this short.
void common_hal_mcu_delay_us(uint32_t us) { (void)us; }

// Only safe mode is remembered across the reset; the other modes need nothing here.
void common_hal_mcu_on_next_reset(mcu_runmode_t run_mode) {
    if (run_mode == RUNMODE_SAFE_MODE) safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
}

void common_hal_mcu_reset(void) {
    filesystem_flush();
    reset_cpu();
}
