// The microcontroller module: the critical section, microsecond delays, the mode of the next
// reset and the reset itself.
//
// The critical section is nestable: the outermost disable locks the scheduler (outside interrupt
// handlers) and masks interrupts; the matching enable undoes both. Nothing that waits may run
// inside. An enable without a matching disable reboots into safe mode (SAFE_MODE_INTERRUPT_ERROR).
#pragma once

#include <stdint.h>

#include "py/obj.h"

// Values of microcontroller.RunMode.
typedef enum {
  RUNMODE_UF2 = 0,
  RUNMODE_NORMAL = 1,
  RUNMODE_SAFE_MODE = 2,
  RUNMODE_BOOTLOADER = 3,
} mcu_runmode_t;

extern const ov_obj_type_t mcu_runmode_type;

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
void common_hal_mcu_delay_us(uint32_t us);
void common_hal_mcu_on_next_reset(mcu_runmode_t run_mode);
[[noreturn]] void common_hal_mcu_reset(void);
