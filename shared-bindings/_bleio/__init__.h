// The _bleio module: Bluetooth LE adapter, advertising, scanning and one connection.
#pragma once

#include "py/obj.h"

extern const ov_obj_type_t ov_type_bleio_BluetoothError;
extern const ov_obj_type_t ov_type_bleio_RoleError;
extern const ov_obj_type_t ov_type_bleio_SecurityError;

[[noreturn]] void ov_raise_bleio_BluetoothError(ov_rom_error_text_t fmt, ...);
