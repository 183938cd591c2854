// usb_cdc.Serial: a USB CDC-ACM channel, the UART record over the channel's UART device.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common-hal/busio/UART.h"

// Declares a serial channel as an alias of the UART record, so a pointer to one goes to the busio
// UART functions without a cast. It has no room for fields of its own; a field added to the UART
// record appears here too.
typedef busio_uart_obj_t usb_cdc_serial_obj_t;

void common_hal_usb_cdc_serial_construct_from_device(usb_cdc_serial_obj_t *self, const struct device *dev,
                                                     uint32_t size, uint8_t *buffer);
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self);
// Returns 0 in all cases, as output is not queued; the two output calls below do nothing for the
// same reason.
uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_flush(usb_cdc_serial_obj_t *self);
// Stays true until the UART is deinitialised, so it can't tell whether a host is listening.
bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self);
ov_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, ov_float_t timeout);
ov_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, ov_float_t timeout);
