// microcontroller.Processor and microcontroller.ResetReason.
#include "shared-bindings/microcontroller/Processor.h"

#include <math.h>

#include "py/enum.h"
#include "py/runtime.h"

// ---- microcontroller.ResetReason ----
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, POWER_ON, RESET_REASON_POWER_ON);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, BROWNOUT, RESET_REASON_BROWNOUT);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, SOFTWARE, RESET_REASON_SOFTWARE);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, RESET_PIN, RESET_REASON_RESET_PIN);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, WATCHDOG, RESET_REASON_WATCHDOG);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, UNKNOWN, RESET_REASON_UNKNOWN);
OV_DEFINE_ENUM_MEMBER(mcu_reset_reason, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);
static const ov_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, POWER_ON),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, BROWNOUT),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, SOFTWARE),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, DEEP_SLEEP_ALARM),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, RESET_PIN),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, WATCHDOG),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, UNKNOWN),
    OV_ENUM_MEMBER_ENTRY(mcu_reset_reason, RESCUE_DEBUG),
};
OV_DEFINE_ENUM_TYPE(mcu_reset_reason, OV_QSTR_microcontroller, OV_QSTR_ResetReason);

// ---- microcontroller.Processor ----
// A reading the hardware could not take (NaN) is None.
static ov_obj_t float_or_none(float f) { return isnan(f) ? ov_const_none : ov_obj_new_float(f); }

// Read-only properties; no constructor.
static void processor_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
  (void)self;
  if (dest[0] != OV_OBJ_NULL) return;  // stores and deletes fail: the properties are read-only
  switch (attr) {
    case OV_QSTR_frequency:
      dest[0] = ov_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
      return;
    case OV_QSTR_reset_reason:
      dest[0] = tw_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
      return;
    case OV_QSTR_temperature:
      dest[0] = float_or_none(common_hal_mcu_processor_get_temperature());
      return;
    case OV_QSTR_uid: {
      uint8_t raw_id[8];
      common_hal_mcu_processor_get_uid(raw_id);
      dest[0] = ov_obj_new_bytearray(sizeof raw_id, raw_id);
      return;
    }
    case OV_QSTR_voltage:
      dest[0] = float_or_none(common_hal_mcu_processor_get_voltage());
      return;
    default:
      return;
  }
}

OV_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, OV_QSTR_Processor, OV_TF_NONE, attr, processor_attr);
const ov_obj_base_t common_hal_mcu_processor_obj = {&mcu_processor_type};
