// The microcontroller's critical section (the Python module's other functions join it later).
//
// Nestable: the outermost disable locks the scheduler (outside interrupt handlers) and masks
// interrupts; the matching enable undoes both. Nothing that waits may run inside. An enable
// without a matching disable reboots into safe mode (SAFE_MODE_INTERRUPT_ERROR).
#pragma once

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
