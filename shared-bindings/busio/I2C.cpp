/*
 * Exposes an I2C bus object to Python and turns each Python call into one or more
 * common_hal_busio_i2c calls. A transfer takes the same path each time: check the type and the
 * lock, parse the arguments, cut the buffer slices, call the port, then turn its error number into
 * an OSError. Python code must therefore call try_lock successfully before probe, scan or a
 * transfer, and unlock afterwards. The lock state lives in the port's object, so nothing is cached
 * here.
 */
#include "shared-bindings/busio/I2C.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/busio/bus_common.h"

// Default for the end arguments: the largest int32_t, which is the type busio_buffer_slice takes.
// Leaving end out thus selects everything from start to the last element.
static constexpr ov_int_t MAXINT = 2147483647;

// The type check comes before the cast, so a method called on a foreign object raises instead of
// reading its memory as a bus.
static busio_i2c_obj_t *i2c_self(ov_obj_t self_in) {
    return (busio_i2c_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(self_in, &busio_i2c_type, OV_QSTR_self));
}

// The lock is required for every transfer.
static busio_i2c_obj_t *locked_self(ov_obj_t self_in) {
    busio_i2c_obj_t *self = i2c_self(self_in);
    busio_check_lock(common_hal_busio_i2c_has_lock(self));
    return self;
}

// Takes the port's convention of 0 or a negative errno and flips the sign for Python: a result of
// -5 raises OSError with 5.
static void check_result(int result) {
    if (result != 0) {
        ov_raise_OSError(-result);
    }
}

// Never returns an object: the port's construct is declared noreturn, which is why it gets a null
// self and no return statement follows it. Arguments and pins are still checked first, so a wrong
// type or a pin in use is reported as such.
static ov_obj_t busio_i2c_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_scl, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_sda, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_frequency, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 100000}},
        {OV_QSTR_timeout, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 255}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *scl = validate_obj_is_free_pin(args[ARG_scl].u_obj, OV_QSTR_scl);
    const mcu_pin_obj_t *sda = validate_obj_is_free_pin(args[ARG_sda].u_obj, OV_QSTR_sda);
    common_hal_busio_i2c_construct(nullptr, scl, sda, (uint32_t)args[ARG_frequency].u_int,
                                   (uint32_t)args[ARG_timeout].u_int);
}

static ov_obj_t busio_i2c_deinit(ov_obj_t self_in) {
    common_hal_busio_i2c_deinit(i2c_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_deinit);

// Reports the outcome as a bool and does not wait, so Python callers loop until it gives True.
static ov_obj_t busio_i2c_try_lock(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_busio_i2c_try_lock(i2c_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_try_lock);

static ov_obj_t busio_i2c_unlock(ov_obj_t self_in) {
    common_hal_busio_i2c_unlock(i2c_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_unlock);

static ov_obj_t busio_i2c_probe(ov_obj_t self_in, ov_obj_t address) {
    // The lock is checked before the address is converted, so an unlocked bus raises RuntimeError
    // even when the address is not an integer.
    busio_i2c_obj_t *self = locked_self(self_in);
    return ov_obj_new_bool(common_hal_busio_i2c_probe(self, (uint8_t)ov_obj_get_int(address)));
}
static OV_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

// Builds the list by probing one address after another, in ascending order. The lock is checked
// once, before the list is allocated, and has to be held for the whole scan.
static ov_obj_t busio_i2c_scan(ov_obj_t self_in) {
    busio_i2c_obj_t *self = locked_self(self_in);
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    // 7-bit I2C reserves 0x00-0x07 and 0x78-0x7F, so only the 112 addresses between them are
    // probed.
    for (int address = 0x08; address <= 0x77; address++) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)address)) {
            ov_obj_list_append(list, OV_OBJ_NEW_SMALL_INT(address));
        }
    }
    return list;
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

// Fills the chosen slice of the caller's buffer in place and returns None, so the read needs no
// new buffer.
static ov_obj_t busio_i2c_readfrom_into(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_address, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
    };
    busio_i2c_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is self, which the table does not describe, so parsing starts one argument
    // later. The count cannot underflow, because the function object below demands at least one
    // positional argument.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t length;
    // OV_BUFFER_WRITE asks for writable memory, since the received bytes are stored there.
    uint8_t *data = busio_buffer_slice(args[ARG_buffer].u_obj, OV_BUFFER_WRITE, args[ARG_start].u_int,
                                       args[ARG_end].u_int, &length);
    // An empty slice is refused before the bus is touched; for example start=4, end=4 gives length
    // 0 and raises.
    ov_arg_validate_length_min(length, 1, OV_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, (uint16_t)args[ARG_address].u_int, data, length));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

static ov_obj_t busio_i2c_writeto(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_address, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
    };
    busio_i2c_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t length;
    uint8_t *data =
        busio_buffer_slice(args[ARG_buffer].u_obj, OV_BUFFER_READ, args[ARG_start].u_int, args[ARG_end].u_int, &length);
    // There is no minimum length here, unlike in readfrom_into: a slice of 0 bytes is passed on to
    // the port.
    check_result(common_hal_busio_i2c_write(self, (uint16_t)args[ARG_address].u_int, data, length));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

static ov_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_address, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_out_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_in_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_out_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_out_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
        {OV_QSTR_in_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_in_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
    };
    // As in the other transfers, a missing lock is reported before any argument error.
    busio_i2c_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t out_length, in_length;
    uint8_t *out = busio_buffer_slice(args[ARG_out_buffer].u_obj, OV_BUFFER_READ, args[ARG_out_start].u_int,
                                      args[ARG_out_end].u_int, &out_length);
    uint8_t *in = busio_buffer_slice(args[ARG_in_buffer].u_obj, OV_BUFFER_WRITE, args[ARG_in_start].u_int,
                                     args[ARG_in_end].u_int, &in_length);
    // Only the read half must have at least one byte. Both slices are resolved by now, so a bad
    // buffer raises before anything is written to the device.
    ov_arg_validate_length_min(in_length, 1, OV_QSTR_in_buffer);
    // Both halves go down in a single call, which leaves the port to join them; two separate calls
    // would let the write end as its own transfer.
    check_result(
        common_hal_busio_i2c_write_read(self, (uint16_t)args[ARG_address].u_int, out, out_length, in, in_length));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

// __del__ and deinit share one function. __enter__ is the identity function, so a with block does
// not take the lock; try_lock is still needed inside it.
static const ov_rom_map_elem_t busio_i2c_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&busio_i2c_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&busio_i2c_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_default___exit___obj)},
    {OV_ROM_QSTR(OV_QSTR_probe), OV_ROM_PTR(&busio_i2c_probe_obj)},
    {OV_ROM_QSTR(OV_QSTR_scan), OV_ROM_PTR(&busio_i2c_scan_obj)},
    {OV_ROM_QSTR(OV_QSTR_try_lock), OV_ROM_PTR(&busio_i2c_try_lock_obj)},
    {OV_ROM_QSTR(OV_QSTR_unlock), OV_ROM_PTR(&busio_i2c_unlock_obj)},
    {OV_ROM_QSTR(OV_QSTR_readfrom_into), OV_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_writeto), OV_ROM_PTR(&busio_i2c_writeto_obj)},
    {OV_ROM_QSTR(OV_QSTR_writeto_then_readfrom), OV_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static OV_DEFINE_CONST_DICT(busio_i2c_locals_dict, busio_i2c_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, OV_QSTR_I2C, OV_TF_NONE, make_new, busio_i2c_make_new, locals_dict,
                         &busio_i2c_locals_dict);
