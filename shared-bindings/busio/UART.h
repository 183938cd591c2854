// busio.UART: the record behind board.UART and the USB serial channels. This port builds UARTs
// only from the device tree, so the type offers no Python members and cannot be constructed.
#pragma once

#include "common-hal/busio/UART.h"
#include "py/obj.h"

extern const ov_obj_type_t busio_uart_type;
