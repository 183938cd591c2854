/*
 * Exposes an SPI bus object to Python on top of the common_hal_busio_spi functions. Python code
 * takes the lock with try_lock, sets the clock and mode with configure, runs its transfers and
 * then unlocks. configure and the transfers go through locked_self, while locking, deinit and
 * reading the frequency need only the right type. Buffers are handed to the port as byte pointers
 * into the caller's own memory, and a false result comes back to Python as an OSError.
 */
#include "shared-bindings/busio/SPI.h"

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "shared-bindings/busio/bus_common.h"

// The largest int32_t, used as the default end so that an omitted end means the last element of
// the buffer.
static constexpr ov_int_t MAXINT = 2147483647;

static busio_spi_obj_t *spi_self(ov_obj_t self_in) {
    return (busio_spi_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(self_in, &busio_spi_type, OV_QSTR_self));
}

// Common entry for the calls that touch the bus settings or move data. It checks the type first,
// because the lock query needs a real SPI object.
static busio_spi_obj_t *locked_self(ov_obj_t self_in) {
    busio_spi_obj_t *self = spi_self(self_in);
    busio_check_lock(common_hal_busio_spi_has_lock(self));
    return self;
}

// The port answers only true or false, so each failure becomes the same EIO. That includes a
// transfer given up because of a pending exception such as Ctrl-C.
static void check_ok(bool ok) {
    if (!ok) {
        ov_raise_OSError(TW_EIO);
    }
}

// Never returns an object, since the port's construct is declared noreturn; self is null for the
// same reason. The checks before it decide which error the caller sees.
static ov_obj_t busio_spi_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    (void)type;
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_clock, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_MOSI, OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_MISO, OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_half_duplex, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *clock = validate_obj_is_free_pin(args[ARG_clock].u_obj, OV_QSTR_clock);
    // Either data pin may be None and then becomes a null pointer. The keywords are upper case
    // (MOSI, MISO), while the names passed for error messages are lower case.
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(args[ARG_MOSI].u_obj, OV_QSTR_mosi);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(args[ARG_MISO].u_obj, OV_QSTR_miso);
    // One data line is enough, for example a display that is only written to. SPI(clock) alone
    // leaves both pointers null and raises here.
    if (mosi == nullptr && miso == nullptr) {
        ov_raise_ValueError(OV_MSG("Must provide MISO or MOSI pin"));
    }
    common_hal_busio_spi_construct(nullptr, clock, mosi, miso, args[ARG_half_duplex].u_bool);
}

static ov_obj_t busio_spi_deinit(ov_obj_t self_in) {
    common_hal_busio_spi_deinit(spi_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_deinit);

// Each call sets all four values: a keyword left out takes its default, not the earlier setting.
// After configure(baudrate=1000000, polarity=1), a call of configure(baudrate=1000000) puts
// polarity back to 0.
static ov_obj_t busio_spi_configure(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_baudrate, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 100000}},
        {OV_QSTR_polarity, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_phase, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_bits, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The ranges are checked on the full integer before narrowing to uint8_t. The other way round,
    // a polarity of 256 would be cut to 0 and accepted.
    uint8_t polarity = (uint8_t)ov_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, OV_QSTR_polarity);
    uint8_t phase = (uint8_t)ov_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, OV_QSTR_phase);
    // Words of 8 or 9 bits are accepted; 7 or 16 raises.
    uint8_t bits = (uint8_t)ov_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, OV_QSTR_bits);
    check_ok(common_hal_busio_spi_configure(self, (uint32_t)args[ARG_baudrate].u_int, polarity, phase, bits));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

// Returns False at once if the lock is not obtained, so Python callers repeat it until it gives
// True.
static ov_obj_t busio_spi_try_lock(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_busio_spi_try_lock(spi_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_try_lock);

static ov_obj_t busio_spi_unlock(ov_obj_t self_in) {
    common_hal_busio_spi_unlock(spi_self(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_unlock);

// Sends the slice and discards whatever arrives meanwhile; write_readinto is the call that keeps
// it. An empty slice is not refused here but passed to the port with length 0.
static ov_obj_t busio_spi_write(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
    };
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // Skips self, which was taken from pos_args[0] above; the minimum of one positional argument
    // in the function object keeps n_args - 1 from wrapping.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t length;
    const uint8_t *data =
        busio_buffer_slice(args[ARG_buffer].u_obj, OV_BUFFER_READ, args[ARG_start].u_int, args[ARG_end].u_int, &length);
    check_ok(common_hal_busio_spi_write(self, data, length));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

// SPI clocks data out whenever it clocks data in, so a read needs something to send: write_value
// is the byte the port is given for that, 0 by default.
static ov_obj_t busio_spi_readinto(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
        {OV_QSTR_write_value, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t length;
    // Asks for writable memory, as the received bytes land directly in the caller's buffer.
    uint8_t *data = busio_buffer_slice(args[ARG_buffer].u_obj, OV_BUFFER_WRITE, args[ARG_start].u_int,
                                       args[ARG_end].u_int, &length);
    check_ok(common_hal_busio_spi_read(self, data, length, (uint8_t)args[ARG_write_value].u_int));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

// Sends one slice while filling another, which may have different offsets in their buffers as long
// as they cover the same number of bytes.
static ov_obj_t busio_spi_write_readinto(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_out_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_in_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_out_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_out_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
        {OV_QSTR_in_start, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_in_end, OV_ARG_KW_ONLY | OV_ARG_INT, {.u_int = MAXINT}},
    };
    busio_spi_obj_t *self = locked_self(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t out_length, in_length;
    const uint8_t *out = busio_buffer_slice(args[ARG_out_buffer].u_obj, OV_BUFFER_READ, args[ARG_out_start].u_int,
                                            args[ARG_out_end].u_int, &out_length);
    uint8_t *in = busio_buffer_slice(args[ARG_in_buffer].u_obj, OV_BUFFER_WRITE, args[ARG_in_start].u_int,
                                     args[ARG_in_end].u_int, &in_length);
    // The port takes a single length for both directions, so unequal slices would overrun the
    // shorter one. The comparison is in bytes, not elements: 4 two-byte elements match 8 elements
    // of a bytearray.
    if (out_length != in_length) {
        ov_raise_ValueError(OV_MSG("buffer slices must be of equal length"));
    }
    check_ok(common_hal_busio_spi_transfer(self, out, in, out_length));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

// frequency (read-only); methods come from the locals.
static void busio_spi_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A null dest[0] marks a load, and the result is returned through the same slot. No lock is
    // needed to read the frequency. A store to it matches neither branch and leaves dest
    // untouched, which tells the runtime that it failed.
    if (attr == OV_QSTR_frequency && dest[0] == OV_OBJ_NULL) {
        dest[0] = ov_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(spi_self(self_in)));
        return;
    }
    if (dest[0] == OV_OBJ_NULL) {
        // The sentinel tells the runtime to go on with the locals dict. Without it, a type that
        // has an attr handler would not find its own methods, such as spi.write.
        dest[1] = OV_OBJ_SENTINEL;
    }
}

// __enter__ only hands back the object, so entering a with block does not lock the bus.
static const ov_rom_map_elem_t busio_spi_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&busio_spi_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&busio_spi_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_default___exit___obj)},
    {OV_ROM_QSTR(OV_QSTR_configure), OV_ROM_PTR(&busio_spi_configure_obj)},
    {OV_ROM_QSTR(OV_QSTR_try_lock), OV_ROM_PTR(&busio_spi_try_lock_obj)},
    {OV_ROM_QSTR(OV_QSTR_unlock), OV_ROM_PTR(&busio_spi_unlock_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&busio_spi_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&busio_spi_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_write_readinto), OV_ROM_PTR(&busio_spi_write_readinto_obj)},
};
static OV_DEFINE_CONST_DICT(busio_spi_locals_dict, busio_spi_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(busio_spi_type, OV_QSTR_SPI, OV_TF_NONE, make_new, busio_spi_make_new, attr, busio_spi_attr,
                         locals_dict, &busio_spi_locals_dict);
