// displayio.Palette(color_count, *, dither=False): colours by index, transparency, dither.
#include "shared-bindings/displayio/Palette.h"

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Gives Python a fixed-size table of colours with per-entry transparency and a dither switch.
// Construction fixes the number of entries, and item access, len() and the transparency methods
// work within that count. An assigned value passes through color_from_value, which reduces ints,
// buffers, tuples and lists to one RGB888 number before the common_hal layer stores it. Arguments
// are checked here first, so the common_hal calls receive an index inside the table and a colour
// of at most 24 bits.
static ov_obj_t palette_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_color_count, ARG_dither };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_color_count, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_dither, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The range is checked before the object is allocated. The lower bound means a palette has at
    // least one entry, and the upper bound makes the cast to uint16_t below lossless.
    ov_int_t color_count = ov_arg_validate_int_range(args[ARG_color_count].u_int, 1, 32767, OV_QSTR_color_count);
    displayio_palette_t *self = ov_obj_malloc(displayio_palette_t, type);
    common_hal_displayio_palette_construct(self, uint16_t(color_count), args[ARG_dither].u_bool);
    return OV_OBJ_FROM_PTR(self);
}

// Gives the native palette behind self_in, which may be an instance of a Python subclass. The
// methods below go through it before they touch a field.
static displayio_palette_t *palette_self(ov_obj_t self_in) {
    return (displayio_palette_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &displayio_palette_type));
}

static ov_obj_t palette_get_dither(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_displayio_palette_get_dither(palette_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(palette_get_dither_obj, palette_get_dither);
static ov_obj_t palette_set_dither(ov_obj_t self_in, ov_obj_t dither) {
    common_hal_displayio_palette_set_dither(palette_self(self_in), ov_obj_is_true(dither));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(palette_set_dither_obj, palette_set_dither);
DISPLAYIO_PROPERTY_GETSET(palette_dither_obj, palette_get_dither_obj, palette_set_dither_obj);

// Truth needs no length test, since the constructor refuses a count of 0. Returning OV_OBJ_NULL
// for other operators tells the runtime that they are not supported.
static ov_obj_t palette_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    displayio_palette_t *self = palette_self(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_const_true;
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_palette_get_len(self));
        default: return OV_OBJ_NULL;
    }
}

// The RGB888 colour of an item assignment: an int, or a buffer of 3 or 4 bytes (a tuple or list is
// turned into bytes first).
static uint32_t color_from_value(ov_obj_t value) {
    // The conversion to bytes lets a tuple or list share the buffer path below, with its length
    // check and byte order.
    if (ov_obj_is_type(value, &ov_type_tuple) || ov_obj_is_type(value, &ov_type_list)) {
        value = ov_call_function_1(OV_OBJ_FROM_PTR(&ov_type_bytes), value);
    }
    ov_buffer_info_t bufinfo;
    if (ov_get_buffer(value, &bufinfo, OV_BUFFER_READ)) {
        // The accepted typecodes have one-byte elements, so len counts colour components. An array
        // of wider elements would otherwise pass with its raw memory bytes read as colours.
        if (bufinfo.typecode != 'B' && bufinfo.typecode != 'b' && bufinfo.typecode != BYTEARRAY_TYPECODE) {
            ov_raise_ValueError(OV_MSG("color buffer must be a bytearray or array of type 'b' or 'B'"));
        }
        if (bufinfo.len != 3 && bufinfo.len != 4) {
            ov_raise_ValueError(OV_MSG("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
        }
        const uint8_t *b = (const uint8_t *)bufinfo.buf;
        // Red comes first: the bytes 0x12, 0x34, 0x56 give 0x123456. A fourth byte is accepted as
        // padding and ignored.
        return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    }
    ov_int_t color;
    if (!ov_obj_get_int_maybe(value, &color)) {
        ov_raise_TypeError(OV_MSG("color buffer must be a buffer, tuple, list, or int"));
    }
    // A value that does not fit in 24 bits raises TypeError here, not ValueError as the buffer
    // checks do. 0xFFFFFF passes and 0x1000000 does not.
    if (color < 0 || color > 0xFFFFFF) {
        ov_raise_TypeError(OV_MSG("color must be between 0x000000 and 0xffffff"));
    }
    return uint32_t(color);
}

// Deletion and slices give no result, so the runtime raises its own TypeError.
static ov_obj_t palette_subscr(ov_obj_t self_in, ov_obj_t index_in, ov_obj_t value) {
    if (value == OV_OBJ_NULL || ov_obj_is_type(index_in, &ov_type_slice)) {
        return OV_OBJ_NULL;
    }
    displayio_palette_t *self = palette_self(self_in);
    size_t index = ov_get_index(&displayio_palette_type, self->color_count, index_in, false);
    // The runtime uses one function for reads and writes; the sentinel value marks a read, and
    // another value is the colour to store.
    if (value == OV_OBJ_SENTINEL) {
        return ov_obj_new_int_from_uint(common_hal_displayio_palette_get_color(self, uint32_t(index)));
    }
    // The colour is converted before the store is called, so a bad value raises and leaves the
    // entry as it was.
    common_hal_displayio_palette_set_color(self, uint32_t(index), color_from_value(value));
    return ov_const_none;
}

// Shared by the three transparency methods. Unlike item access it demands an explicit position
// from 0 to color_count - 1: with 4 entries, 3 is accepted while 4 and -1 raise.
static uint32_t palette_index_arg(displayio_palette_t *self, ov_obj_t index_in) {
    ov_int_t index = ov_arg_validate_type_int(index_in, OV_QSTR_palette_index);
    return uint32_t(ov_arg_validate_int_range(index, 0, ov_int_t(self->color_count) - 1, OV_QSTR_palette_index));
}

static ov_obj_t palette_make_transparent(ov_obj_t self_in, ov_obj_t index_in) {
    displayio_palette_t *self = palette_self(self_in);
    common_hal_displayio_palette_make_transparent(self, palette_index_arg(self, index_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(palette_make_transparent_obj, palette_make_transparent);

static ov_obj_t palette_make_opaque(ov_obj_t self_in, ov_obj_t index_in) {
    displayio_palette_t *self = palette_self(self_in);
    common_hal_displayio_palette_make_opaque(self, palette_index_arg(self, index_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(palette_make_opaque_obj, palette_make_opaque);

static ov_obj_t palette_is_transparent(ov_obj_t self_in, ov_obj_t index_in) {
    displayio_palette_t *self = palette_self(self_in);
    return ov_obj_new_bool(common_hal_displayio_palette_is_transparent(self, palette_index_arg(self, index_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_2(palette_is_transparent_obj, palette_is_transparent);

static const ov_rom_map_elem_t palette_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_dither), OV_ROM_PTR(&palette_dither_obj)},
    {OV_ROM_QSTR(OV_QSTR_make_transparent), OV_ROM_PTR(&palette_make_transparent_obj)},
    {OV_ROM_QSTR(OV_QSTR_make_opaque), OV_ROM_PTR(&palette_make_opaque_obj)},
    {OV_ROM_QSTR(OV_QSTR_is_transparent), OV_ROM_PTR(&palette_is_transparent_obj)},
};
static OV_DEFINE_CONST_DICT(palette_locals_dict, palette_locals_dict_table);

// Iteration uses the generic subscript iterator, which fetches items through palette_subscr by
// index, so changes to that function's reads or index errors also affect loops over a palette.
OV_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, OV_QSTR_Palette, OV_TF_SPECIAL_ACCESSORS, make_new, palette_make_new,
                         subscr, palette_subscr, unary_op, palette_unary_op, iter, ov_obj_generic_subscript_getiter,
                         locals_dict, &palette_locals_dict);
