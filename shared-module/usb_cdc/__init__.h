// Which USB serial channels the device offers: boot.py chooses, the USB set-up builds them.
#pragma once

#include <stdbool.h>

void usb_cdc_set_defaults(void);  // console on, data off
bool usb_cdc_console_enabled(void);
bool usb_cdc_data_enabled(void);
bool common_hal_usb_cdc_enable(bool console, bool data);
bool common_hal_usb_cdc_disable(void);
// Called by the USB set-up with the channels it builds.
void usb_cdc_setup_channels(bool console, bool data);
