#include "shared-module/usb_cdc/__init__.h"

static bool usb_cdc_console_is_enabled = true;
static bool usb_cdc_data_is_enabled = false;
static bool usb_cdc_built = false;  // until the next reset

void usb_cdc_set_defaults(void) {
    usb_cdc_console_is_enabled = true;
    usb_cdc_data_is_enabled = false;
    usb_cdc_built = false;  // (before boot.py, ahead of the USB set-up)
}

bool usb_cdc_console_enabled(void) { return usb_cdc_console_is_enabled; }
bool usb_cdc_data_enabled(void) { return usb_cdc_data_is_enabled; }

void usb_cdc_devices_built(void) { usb_cdc_built = true; }

// Once USB is up the channels stay as built; turning the console flag off then would silence
// the REPL until a reset.
bool common_hal_usb_cdc_enable(bool console, bool data) {
    if (usb_cdc_built) return false;
    usb_cdc_console_is_enabled = console;
    usb_cdc_data_is_enabled = data;
    return true;
}

bool common_hal_usb_cdc_disable(void) { return common_hal_usb_cdc_enable(false, false); }
