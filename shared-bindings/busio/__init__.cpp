// The busio module: the I2C, SPI and UART types.
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/busio/bus_common.h"

void busio_check_lock(bool has_lock) {
    if (!has_lock) {
        ov_raise_RuntimeError(OV_MSG("Function requires lock"));
    }
}

// Works in elements first and converts to bytes at the end. For an array of ten 2-byte items, len
// 20 gives length 10; the slice 2 to 5 leaves 3 elements, so byte_length is 6 and the pointer is
// buf + 4. The pointer refers to the object's own memory, not a copy.
uint8_t *busio_buffer_slice(ov_obj_t obj, ov_uint_t flags, int32_t start, int32_t end, size_t *byte_length) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(obj, &bufinfo, flags);
    size_t item = ov_binary_get_size('@', (char)bufinfo.typecode, nullptr);
    size_t length = bufinfo.len / item;
    ov_normalize_buffer_bounds(&start, end, &length);
    *byte_length = length * item;
    return (uint8_t *)bufinfo.buf + (size_t)start * item;
}

static const ov_rom_map_elem_t busio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_busio)},
    {OV_ROM_QSTR(OV_QSTR_I2C), OV_ROM_PTR(&busio_i2c_type)},
    {OV_ROM_QSTR(OV_QSTR_SPI), OV_ROM_PTR(&busio_spi_type)},
    {OV_ROM_QSTR(OV_QSTR_UART), OV_ROM_PTR(&busio_uart_type)},
};
static OV_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

// A const object has internal linkage in C++ unless it was declared extern before.
extern const ov_obj_module_t ov_module_busio;
OV_DEFINE_CONST_MODULE(ov_module_busio, busio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_busio, ov_module_busio);
