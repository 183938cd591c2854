// The processor object microcontroller.cpu: fixed facts of this port, and the unique id.
#pragma once

#include <stdint.h>

#include "py/enum.h"
#include "py/obj.h"

// microcontroller.ResetReason: its one member list (X(p, member, C value name, value)).
// clang-format off
#define MCU_RESET_REASON_MEMBERS(X, p) \
  X(p, POWER_ON, RESET_REASON_POWER_ON, 0) \
  X(p, BROWNOUT, RESET_REASON_BROWNOUT, 1) \
  X(p, SOFTWARE, RESET_REASON_SOFTWARE, 2) \
  X(p, DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM, 3) \
  X(p, RESET_PIN, RESET_REASON_RESET_PIN, 4) \
  X(p, WATCHDOG, RESET_REASON_WATCHDOG, 5) \
  X(p, UNKNOWN, RESET_REASON_UNKNOWN, 6) \
  X(p, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG, 7)
// clang-format on
typedef enum { MCU_RESET_REASON_MEMBERS(OV_ENUM_C_VALUE, _) } mcu_reset_reason_t;

extern const ov_obj_type_t mcu_processor_type;
extern const ov_obj_type_t mcu_reset_reason_type;
extern const ov_obj_base_t common_hal_mcu_processor_obj;

// The unique id: 8 bytes from the device id, missing bytes zero.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[8]);
uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_temperature(void);
float common_hal_mcu_processor_get_voltage(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
