/*
 * Defines the UART type with a constructor that only raises NotImplementedError, whatever
 * arguments it is given.
 */
#include "shared-bindings/busio/UART.h"

#include "py/runtime.h"

static ov_obj_t busio_uart_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    ov_raise_NotImplementedError(nullptr);
}

OV_DEFINE_CONST_OBJ_TYPE(busio_uart_type, OV_QSTR_UART, 0, make_new, busio_uart_make_new);
