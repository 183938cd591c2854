/*
 * Builds the constant name table behind the board module and registers it under the name board.
 * Pin names map straight to the addresses of pin objects, so looking one up runs no code and two
 * names for the same pin give the same object. Bus names map to small zero-argument function
 * objects instead, so a bus is built only when a script calls one, and the call passes straight to
 * the common-hal getter that returns the singleton.
 */
#include "shared-bindings/board/__init__.h"

#include "shared-bindings/microcontroller/Pin.h"

// The table's I2C1, ARDUINO_I2C and I2C entries share this one function object, so calling through
// either name reaches the same getter. The SPI and UART wrappers below follow the same pattern.
static ov_obj_t board_i2c(void) { return common_hal_board_create_i2c(); }
static OV_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c);
static ov_obj_t board_spi(void) { return common_hal_board_create_spi(); }
static OV_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);
static ov_obj_t board_uart(void) { return common_hal_board_create_uart(); }
static OV_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

// The order matters: a pin prints as its first name here.
static const ov_rom_map_elem_t board_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_board)},
    {OV_ROM_QSTR(OV_QSTR_board_id), OV_ROM_QSTR(OV_QSTR_nordic_nrf7002dk)},
    {OV_ROM_QSTR(OV_QSTR_A0), OV_ROM_PTR(&pin_P0_04)},
    {OV_ROM_QSTR(OV_QSTR_A1), OV_ROM_PTR(&pin_P0_05)},
    {OV_ROM_QSTR(OV_QSTR_A2), OV_ROM_PTR(&pin_P0_06)},
    {OV_ROM_QSTR(OV_QSTR_A3), OV_ROM_PTR(&pin_P0_07)},
    {OV_ROM_QSTR(OV_QSTR_A4), OV_ROM_PTR(&pin_P0_25)},
    {OV_ROM_QSTR(OV_QSTR_A5), OV_ROM_PTR(&pin_P0_26)},
    {OV_ROM_QSTR(OV_QSTR_D0), OV_ROM_PTR(&pin_P1_00)},
    {OV_ROM_QSTR(OV_QSTR_D1), OV_ROM_PTR(&pin_P1_01)},
    {OV_ROM_QSTR(OV_QSTR_D14), OV_ROM_PTR(&pin_P1_02)},
    {OV_ROM_QSTR(OV_QSTR_D15), OV_ROM_PTR(&pin_P1_03)},
    {OV_ROM_QSTR(OV_QSTR_D2), OV_ROM_PTR(&pin_P1_04)},
    {OV_ROM_QSTR(OV_QSTR_D3), OV_ROM_PTR(&pin_P1_05)},
    {OV_ROM_QSTR(OV_QSTR_D4), OV_ROM_PTR(&pin_P1_06)},
    {OV_ROM_QSTR(OV_QSTR_GREEN_LED_0), OV_ROM_PTR(&pin_P1_06)},
    {OV_ROM_QSTR(OV_QSTR_LED), OV_ROM_PTR(&pin_P1_06)},
    {OV_ROM_QSTR(OV_QSTR_LED0), OV_ROM_PTR(&pin_P1_06)},
    {OV_ROM_QSTR(OV_QSTR_MCUBOOT_LED0), OV_ROM_PTR(&pin_P1_06)},
    {OV_ROM_QSTR(OV_QSTR_D5), OV_ROM_PTR(&pin_P1_07)},
    {OV_ROM_QSTR(OV_QSTR_GREEN_LED_1), OV_ROM_PTR(&pin_P1_07)},
    {OV_ROM_QSTR(OV_QSTR_LED1), OV_ROM_PTR(&pin_P1_07)},
    {OV_ROM_QSTR(OV_QSTR_D6), OV_ROM_PTR(&pin_P1_08)},
    {OV_ROM_QSTR(OV_QSTR_PUSH_BUTTON_1), OV_ROM_PTR(&pin_P1_08)},
    {OV_ROM_QSTR(OV_QSTR_D7), OV_ROM_PTR(&pin_P1_09)},
    {OV_ROM_QSTR(OV_QSTR_PUSH_BUTTON_2), OV_ROM_PTR(&pin_P1_09)},
    {OV_ROM_QSTR(OV_QSTR_D8), OV_ROM_PTR(&pin_P1_10)},
    {OV_ROM_QSTR(OV_QSTR_D9), OV_ROM_PTR(&pin_P1_11)},
    {OV_ROM_QSTR(OV_QSTR_D10), OV_ROM_PTR(&pin_P1_12)},
    {OV_ROM_QSTR(OV_QSTR_D11), OV_ROM_PTR(&pin_P1_13)},
    {OV_ROM_QSTR(OV_QSTR_D12), OV_ROM_PTR(&pin_P1_14)},
    {OV_ROM_QSTR(OV_QSTR_D13), OV_ROM_PTR(&pin_P1_15)},
    {OV_ROM_QSTR(OV_QSTR_UART0), OV_ROM_PTR(&board_uart_obj)},
    {OV_ROM_QSTR(OV_QSTR_UART), OV_ROM_PTR(&board_uart_obj)},
    {OV_ROM_QSTR(OV_QSTR_I2C1), OV_ROM_PTR(&board_i2c_obj)},
    {OV_ROM_QSTR(OV_QSTR_ARDUINO_I2C), OV_ROM_PTR(&board_i2c_obj)},
    {OV_ROM_QSTR(OV_QSTR_I2C), OV_ROM_PTR(&board_i2c_obj)},
    {OV_ROM_QSTR(OV_QSTR_SPI4), OV_ROM_PTR(&board_spi_obj)},
    {OV_ROM_QSTR(OV_QSTR_SPI), OV_ROM_PTR(&board_spi_obj)},
};
// Not static, because the header declares this dictionary extern for use elsewhere.
OV_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

// In C++ a const object at namespace scope has internal linkage unless an extern declaration comes
// first, so this line must stay above the definition.
extern const ov_obj_module_t ov_module_board;
OV_DEFINE_CONST_MODULE(ov_module_board, board_module_globals);
OV_REGISTER_MODULE(OV_QSTR_board, ov_module_board);
