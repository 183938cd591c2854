/*
 * Presents an SD card on an SPI bus as a block device with 512-byte blocks. The Python methods
 * check self and the buffer, call the C block functions and turn a negative result into OSError. A
 * filesystem takes a second route, through the operation table in the type's protocol slot, and
 * does not pass through these methods. Once the card is deinitialised, the methods other than
 * deinit and __del__ raise.
 */
#include "shared-bindings/sdcardio/SDCard.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

// Used by the methods that need a working card, so that a deinitialised one raises before any
// transfer starts. The type test must precede the cast.
static sdcardio_sdcard_obj_t *live_self(ov_obj_t self_in) {
    sdcardio_sdcard_obj_t *self =
        (sdcardio_sdcard_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(self_in, &sdcardio_SDCard_type, OV_QSTR_self));
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        ov_raise_deinited_error();
    }
    return self;
}

static ov_obj_t sdcardio_sdcard_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const ov_obj_t *all_args) {
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_spi, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_cs, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_baudrate, OV_ARG_INT, {.u_int = 8000000}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // construct reads the argument as a busio_spi_obj_t, so another type, even one with SPI-like
    // methods, is refused before the cast.
    busio_spi_obj_t *spi =
        (busio_spi_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(args[ARG_spi].u_obj, &busio_spi_type, OV_QSTR_spi));
    // Bus and chip select are checked before the allocation, so a bad argument leaves no
    // half-built card behind.
    const mcu_pin_obj_t *cs = validate_obj_is_free_pin(args[ARG_cs].u_obj, OV_QSTR_cs);
    // The finaliser lets the collector call __del__, the same function as deinit, on a card that
    // the program has dropped.
    sdcardio_sdcard_obj_t *self = ov_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, type);
    common_hal_sdcardio_sdcard_construct(self, spi, cs, (int)args[ARG_baudrate].u_int);
    return OV_OBJ_FROM_PTR(self);
}

static ov_obj_t sdcardio_sdcard_count(ov_obj_t self_in) {
    // The count is in blocks, so a card with 2097152 of them holds 1 GiB. It is built as an
    // unsigned int, which keeps a count with the top bit set positive.
    return ov_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(live_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

// Tests the type but not whether the card is live, because __del__ may follow an explicit deinit
// and must not raise for that.
static ov_obj_t sdcardio_sdcard_deinit(ov_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit(
        (sdcardio_sdcard_obj_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(self_in, &sdcardio_SDCard_type, OV_QSTR_self)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

// Any failure, a nonzero card status included (the C functions give it as EIO), raises: None
// would tell a caller that the blocks moved.
static ov_obj_t check(int result) {
    if (result < 0) {
        // The C functions return errors as negated errno values, and OSError wants the positive
        // number: -5 raises OSError(5).
        ov_raise_OSError(-result);
    }
    return ov_const_none;
}

// Gets the memory of a Python buffer and its length in whole blocks. flags gives the access wanted
// to the buffer, which is the reverse of the card's direction: reading the card writes to the
// buffer.
static uint8_t *block_buffer(ov_obj_t buf, ov_uint_t flags, uint32_t *count) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(buf, &bufinfo, flags);
    // A partial block cannot be transferred: 1536 bytes give a count of 3, while 700 raise. An
    // empty buffer passes with a count of 0.
    if (bufinfo.len % 512 != 0) {
        ov_raise_ValueError_varg(OV_MSG("Buffer must be a multiple of %d bytes"), 512);
    }
    *count = (uint32_t)(bufinfo.len / 512);
    return (uint8_t *)bufinfo.buf;
}

static ov_obj_t sdcardio_sdcard_readblocks_fn(ov_obj_t self_in, ov_obj_t start_block, ov_obj_t buf) {
    sdcardio_sdcard_obj_t *self = live_self(self_in);
    uint32_t count;
    // Asking for write access refuses read-only objects such as bytes before the card is touched.
    uint8_t *data = block_buffer(buf, OV_BUFFER_WRITE, &count);
    // start_block counts blocks, not bytes. The C function takes the data before the start block,
    // the reverse of the Python order.
    return check(sdcardio_sdcard_readblocks(OV_OBJ_FROM_PTR(self), data, (uint32_t)ov_obj_get_int(start_block), count));
}
static OV_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, sdcardio_sdcard_readblocks_fn);

static ov_obj_t sdcardio_sdcard_writeblocks_fn(ov_obj_t self_in, ov_obj_t start_block, ov_obj_t buf) {
    sdcardio_sdcard_obj_t *self = live_self(self_in);
    uint32_t count;
    // Read access is enough here, so bytes objects can be written to the card directly.
    uint8_t *data = block_buffer(buf, OV_BUFFER_READ, &count);
    return check(
        sdcardio_sdcard_writeblocks(OV_OBJ_FROM_PTR(self), data, (uint32_t)ov_obj_get_int(start_block), count));
}
static OV_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, sdcardio_sdcard_writeblocks_fn);

// The result goes through check as for the transfers, so a failed sync raises OSError instead of
// returning a code.
static ov_obj_t sdcardio_sdcard_sync_fn(ov_obj_t self_in) {
    return check(common_hal_sdcardio_sdcard_sync(live_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync_fn);

static const ov_rom_map_elem_t sdcardio_sdcard_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&sdcardio_sdcard_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {OV_ROM_QSTR(OV_QSTR_readblocks), OV_ROM_PTR(&sdcardio_sdcard_readblocks_obj)},
    {OV_ROM_QSTR(OV_QSTR_sync), OV_ROM_PTR(&sdcardio_sdcard_sync_obj)},
    {OV_ROM_QSTR(OV_QSTR_writeblocks), OV_ROM_PTR(&sdcardio_sdcard_writeblocks_obj)},
};
static OV_DEFINE_CONST_DICT(sdcardio_sdcard_locals_dict, sdcardio_sdcard_locals_dict_table);

// VfsFat reaches the card through these operations, without Python method calls per block.
static const ov_blockdev_proto_t sdcardio_sdcard_blockdev_proto = {OV_BLOCKDEV_PROTO_NAME,
                                                                   &sdcardio_sdcard_blockdev_ops};

// The protocol slot carries the block operations and the locals dict the Python methods, so one
// object serves both kinds of caller.
OV_DEFINE_CONST_OBJ_TYPE(sdcardio_SDCard_type, OV_QSTR_SDCard, OV_TF_NONE, make_new, sdcardio_sdcard_make_new, protocol,
                         &sdcardio_sdcard_blockdev_proto, locals_dict, &sdcardio_sdcard_locals_dict);
