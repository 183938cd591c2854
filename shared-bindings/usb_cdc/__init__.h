// The usb_cdc module: the channel choice for boot.py and the channels the USB set-up published.
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t ov_module_usb_cdc;
// Replace the module's `console` / `data` entry (a Serial or None).
void usb_cdc_set_console(ov_obj_t serial);
void usb_cdc_set_data(ov_obj_t serial);
