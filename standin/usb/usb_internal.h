// Between the device stack stand-in and its mass-storage class.
#pragma once

#include "rtos/usb.h"

disk_info *tw_usb_find_disk(const char *name);
void tw_usb_msc_start(void);  // serves the disk socket (when one is set) on the mass-storage thread
void tw_usb_msc_stop(void);
