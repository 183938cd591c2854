// The board's bus singletons: static records (never on the collected heap, so they survive
// runs), each built from its device on first use.
#include "shared-bindings/board/__init__.h"

#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

namespace {
busio_i2c_obj_t i2c_obj;
busio_spi_obj_t spi_obj;
busio_uart_obj_t uart_obj;
uint8_t uart_rx_buffer[128];
}  // namespace

ov_obj_t common_hal_board_create_i2c(void) {
    if (i2c_obj.base.type == nullptr) {
        common_hal_busio_i2c_construct_from_device(&i2c_obj, device_get_binding("i2c1"));
    }
    return OV_OBJ_FROM_PTR(&i2c_obj);
}

ov_obj_t common_hal_board_create_spi(void) {
    if (spi_obj.base.type == nullptr) {
        common_hal_busio_spi_construct_from_device(&spi_obj, device_get_binding("spi4"));
    }
    return OV_OBJ_FROM_PTR(&spi_obj);
}

ov_obj_t common_hal_board_create_uart(void) {
    if (uart_obj.base.type == nullptr) {
        common_hal_busio_uart_construct_from_device(&uart_obj, device_get_binding("uart0"), sizeof uart_rx_buffer,
                                                    uart_rx_buffer);
    }
    return OV_OBJ_FROM_PTR(&uart_obj);
}
