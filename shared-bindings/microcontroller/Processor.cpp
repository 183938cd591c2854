// microcontroller.Processor and microcontroller.ResetReason.
#include "shared-bindings/microcontroller/Processor.h"

#include <math.h>

#include "py/enum.h"
#include "py/runtime.h"

// ---- microcontroller.ResetReason ----
OV_DEFINE_ENUM(mcu_reset_reason, OV_QSTR_microcontroller, OV_QSTR_ResetReason, MCU_RESET_REASON_MEMBERS);

// ---- microcontroller.Processor ----
// A reading the hardware could not take (NaN) is None.
static ov_obj_t float_or_none(float f) { return isnan(f) ? ov_const_none : ov_obj_new_float(f); }

// Read-only properties; no constructor.
static void processor_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    (void)self;
    if (dest[0] != OV_OBJ_NULL) return;  // stores and deletes fail: the properties are read-only
    // An unknown name leaves dest[0] null, which reports the attribute as not found.
    switch (attr) {
        case OV_QSTR_frequency: dest[0] = ov_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency()); return;
        case OV_QSTR_reset_reason:
            // The C value and the Python member come from one list, so the lookup gives the
            // matching member, for example 5 gives WATCHDOG.
            dest[0] = ov_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
            return;
        case OV_QSTR_temperature: dest[0] = float_or_none(common_hal_mcu_processor_get_temperature()); return;
        case OV_QSTR_uid: {
            // The getter fills exactly 8 bytes, so this size must stay in step with its
            // declaration.
            uint8_t raw_id[8];
            common_hal_mcu_processor_get_uid(raw_id);
            dest[0] = ov_obj_new_bytearray(sizeof raw_id, raw_id);
            return;
        }
        case OV_QSTR_voltage: dest[0] = float_or_none(common_hal_mcu_processor_get_voltage()); return;
        default: return;
    }
}

OV_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, OV_QSTR_Processor, OV_TF_NONE, attr, processor_attr);
// The one instance needs nothing beyond its type pointer: processor_attr ignores self and asks the
// common_hal functions afresh on each read.
const ov_obj_base_t common_hal_mcu_processor_obj = {&mcu_processor_type};
