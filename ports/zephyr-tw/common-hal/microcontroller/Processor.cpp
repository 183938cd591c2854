/*
 * Fills the caller's eight-byte buffer with the device id from the RTOS hardware-info driver,
 * logging a failed or short read instead of reporting it to the caller.
 */
#include "shared-bindings/microcontroller/Processor.h"

#include <string.h>

#include "rtos/sys.h"

static constexpr size_t UID_LENGTH = 8;

void common_hal_mcu_processor_get_uid(uint8_t raw_id[8]) {
    // Cleared first so that bytes the driver leaves out read as zero: a 6-byte id leaves raw_id[6]
    // and raw_id[7] at 0.
    memset(raw_id, 0, UID_LENGTH);
    ssize_t len = hwinfo_get_device_id(raw_id, UID_LENGTH);
    if (len < 0) {
        printk("UID retrieval failed: %d\n", int(len));
        len = 0;
    }
    if (size_t(len) < UID_LENGTH) printk("UID shorter %d than defined length %d\n", int(len), int(UID_LENGTH));
}

// This port has no clock, temperature or supply readings: the values are fixed.
uint32_t common_hal_mcu_processor_get_frequency(void) { return 32768; }
float common_hal_mcu_processor_get_temperature(void) { return 0.0f; }
float common_hal_mcu_processor_get_voltage(void) { return 3.3f; }
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) { return RESET_REASON_UNKNOWN; }
