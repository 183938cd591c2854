// The processor object microcontroller.cpu: fixed facts of this port, and the unique id.
#pragma once

#include <stdint.h>

#include "py/obj.h"

// Values of microcontroller.ResetReason.
typedef enum {
  RESET_REASON_POWER_ON = 0,
  RESET_REASON_BROWNOUT = 1,
  RESET_REASON_SOFTWARE = 2,
  RESET_REASON_DEEP_SLEEP_ALARM = 3,
  RESET_REASON_RESET_PIN = 4,
  RESET_REASON_WATCHDOG = 5,
  RESET_REASON_UNKNOWN = 6,
  RESET_REASON_RESCUE_DEBUG = 7,
} mcu_reset_reason_t;

extern const ov_obj_type_t mcu_processor_type;
extern const ov_obj_type_t mcu_reset_reason_type;
extern const ov_obj_base_t common_hal_mcu_processor_obj;

// The unique id: 8 bytes from the device id, missing bytes zero.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[8]);
uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_temperature(void);
float common_hal_mcu_processor_get_voltage(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
