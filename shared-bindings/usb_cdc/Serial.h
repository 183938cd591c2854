/*
 * Declares the type object that the module table and the channel records refer to.
 */
#pragma once

#include "py/obj.h"
#include "shared-module/usb_cdc/Serial.h"

extern const ov_obj_type_t usb_cdc_serial_type;
