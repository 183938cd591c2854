// The microcontroller module: the critical section, microsecond delays, the mode of the next
// reset and the reset itself.
//
// The critical section is nestable: the outermost disable locks the scheduler (outside interrupt
// handlers) and masks interrupts; the matching enable undoes both. Nothing that waits may run
// inside. An enable without a matching disable reboots into safe mode (SAFE_MODE_INTERRUPT_ERROR).
#pragma once

#include <stdint.h>

#include "py/enum.h"
#include "py/obj.h"

// microcontroller.RunMode: its one member list (X(p, member, C value name, value)).
#define MCU_RUNMODE_MEMBERS(X, p)         \
    X(p, UF2, RUNMODE_UF2, 0)             \
    X(p, NORMAL, RUNMODE_NORMAL, 1)       \
    X(p, SAFE_MODE, RUNMODE_SAFE_MODE, 2) \
    X(p, BOOTLOADER, RUNMODE_BOOTLOADER, 3)
typedef enum { MCU_RUNMODE_MEMBERS(OV_ENUM_C_VALUE, _) } mcu_runmode_t;

extern const ov_obj_type_t mcu_runmode_type;

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
void common_hal_mcu_delay_us(uint32_t us);
void common_hal_mcu_on_next_reset(mcu_runmode_t run_mode);
[[noreturn]] void common_hal_mcu_reset(void);
