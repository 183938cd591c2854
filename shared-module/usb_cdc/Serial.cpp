/*
 * Serves a USB serial channel by passing each input, timeout and write call to the busio UART
 * functions, which accept the same record. Construction must come first, since it sets up the UART
 * part that the other calls work on. The output side keeps no queue, so its count is 0 and its
 * reset and flush have nothing to do.
 */
#include "shared-module/usb_cdc/Serial.h"

#include "shared-bindings/usb_cdc/Serial.h"

void common_hal_usb_cdc_serial_construct_from_device(usb_cdc_serial_obj_t *self, const struct device *dev,
                                                     uint32_t size, uint8_t *buffer) {
    common_hal_busio_uart_construct_from_device(self, dev, size, buffer);
    // Set after the UART constructor, so the object ends up as a usb_cdc.Serial whatever type that
    // call stored.
    self->base.type = &usb_cdc_serial_type;
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len) {
    return common_hal_busio_uart_read(self, data, len);
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len) {
    return common_hal_busio_uart_write(self, data, len);
}

uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_rx_characters_available(self);
}

// Writes are polled out byte by byte: nothing ever waits to be sent.
uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *) { return 0; }

void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self) {
    common_hal_busio_uart_clear_rx_buffer(self);
}

// Both bodies are empty because write leaves no queued bytes behind: there is nothing to drop or
// wait for.
void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *) {}
void common_hal_usb_cdc_serial_flush(usb_cdc_serial_obj_t *) {}

// The channel's device is ready; whether a computer has the port open plays no part.
bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self) {
    return !common_hal_busio_uart_deinited(self);
}

ov_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_get_timeout(self);
}

void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, ov_float_t timeout) {
    common_hal_busio_uart_set_timeout(self, timeout);
}

ov_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_get_write_timeout(self);
}

void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, ov_float_t timeout) {
    common_hal_busio_uart_set_write_timeout(self, timeout);
}
