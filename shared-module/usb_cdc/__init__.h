// Which USB serial channels the device offers: boot.py chooses, the USB set-up builds them once
// per boot. Changing the flags later adds or removes no channel, but with the console flag off
// console output no longer goes to USB.
#pragma once

#include <stdbool.h>

void usb_cdc_set_defaults(void);  // console on, data off; changes allowed until the set-up
bool usb_cdc_console_enabled(void);
bool usb_cdc_data_enabled(void);
// The USB set-up calls this once it has built the channels: later changes are refused (false).
void usb_cdc_devices_built(void);
bool common_hal_usb_cdc_enable(bool console, bool data);
bool common_hal_usb_cdc_disable(void);
