// displayio.Bitmap(width, height, value_count): values by index, fill, dirty marking, buffer.
#include "shared-bindings/displayio/Bitmap.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Takes exactly three positional arguments. All of them are validated before the object is
// allocated, so bad input never leaves a half-built bitmap.
static ov_obj_t bitmap_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 3, 3, false);
    // 32767 is the largest int16_t, the type in which pixel coordinates are later passed. Zero is
    // accepted and gives an empty bitmap.
    uint32_t width = ov_arg_validate_int_range(ov_obj_get_int(args[0]), 0, 32767, OV_QSTR_width);
    uint32_t height = ov_arg_validate_int_range(ov_obj_get_int(args[1]), 0, 32767, OV_QSTR_height);
    uint32_t value_count = ov_arg_validate_int_range(ov_obj_get_int(args[2]), 1, 65536, OV_QSTR_value_count);
    // Picks the smallest depth of 1, 2, 4, 8 or 16 bits that can hold value_count - 1. For 5
    // values the highest is 4: 4 >> 1 and 4 >> 2 are not zero but 4 >> 4 is, so the depth is 4.
    // The bound of 16 ends the loop for the largest count, 65536.
    uint32_t bits = 1;
    while (bits < 16 && (value_count - 1) >> bits != 0) {
        bits *= 2;
    }
    displayio_bitmap_t *self = ov_obj_malloc(displayio_bitmap_t, type);
    common_hal_displayio_bitmap_construct(self, width, height, bits);
    return OV_OBJ_FROM_PTR(self);
}

// The native bitmap of self, raising the deinitialised-object error once it was deinitialised.
static displayio_bitmap_t *bitmap_self(ov_obj_t self_in) {
    displayio_bitmap_t *self = (displayio_bitmap_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &displayio_bitmap_type));
    if (common_hal_displayio_bitmap_deinited(self)) {
        ov_raise_deinited_error();
    }
    return self;
}

// Like the other getters, goes through bitmap_self and so raises after deinit instead of reporting
// a stale size.
static ov_obj_t bitmap_get_width(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_width(bitmap_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(bitmap_get_width_obj, bitmap_get_width);
DISPLAYIO_PROPERTY_GET(bitmap_width_obj, bitmap_get_width_obj);

static ov_obj_t bitmap_get_height(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_height(bitmap_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(bitmap_get_height_obj, bitmap_get_height);
DISPLAYIO_PROPERTY_GET(bitmap_height_obj, bitmap_get_height_obj);

static ov_obj_t bitmap_get_bits_per_value(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_bits_per_value(bitmap_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(bitmap_get_bits_per_value_obj, bitmap_get_bits_per_value);
DISPLAYIO_PROPERTY_GET(bitmap_bits_per_value_obj, bitmap_get_bits_per_value_obj);

// The largest value a pixel may hold.
static uint32_t max_value(displayio_bitmap_t *self) { return self->bitmask; }

// The limit follows the storage depth, not the value_count given at construction: a bitmap made
// for 5 values has 4 bits per pixel, so 15 passes and 16 raises. The sign is tested before the
// cast, since -1 would turn into 4294967295.
static uint32_t validate_value(displayio_bitmap_t *self, ov_obj_t value_in) {
    ov_int_t value = ov_obj_get_int(value_in);
    uint32_t max = max_value(self);
    // Range texts carry signed ints: at 32 bits the whole word range is allowed anyway.
    if (self->bits_per_value < 32 && (value < 0 || uint32_t(value) > max)) {
        ov_raise_ValueError_varg(OV_MSG("%q must be %d-%d"), OV_QSTR_value, 0, int(max));
    }
    return uint32_t(value);
}

// The bitmap is checked first and the value second, so a bad value raises before any pixel
// changes.
static ov_obj_t bitmap_fill(ov_obj_t self_in, ov_obj_t value_in) {
    displayio_bitmap_t *self = bitmap_self(self_in);
    common_hal_displayio_bitmap_fill(self, validate_value(self, value_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(bitmap_fill_obj, bitmap_fill);

// Marks a rectangle as changed. Without arguments it covers the whole bitmap: for 10 by 20 pixels
// the area becomes 0, 0, 10, 20, with x2 and y2 lying just past the last column and row.
static ov_obj_t bitmap_dirty(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_x1, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y1, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_x2, OV_ARG_INT, {.u_int = -1}},
        {OV_QSTR_y2, OV_ARG_INT, {.u_int = -1}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is self, so parsing starts one element later with one argument fewer.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *self = bitmap_self(pos_args[0]);
    // The real default depends on the instance and cannot stand in the static table, so -1 marks
    // it there. A caller who passes -1 gets the full width too.
    ov_int_t x2 = args[ARG_x2].u_int == -1 ? self->width : args[ARG_x2].u_int;
    ov_int_t y2 = args[ARG_y2].u_int == -1 ? self->height : args[ARG_y2].u_int;
    displayio_area_t area = {int16_t(args[ARG_x1].u_int), int16_t(args[ARG_y1].u_int), int16_t(x2), int16_t(y2),
                             nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmap_dirty_obj, 1, bitmap_dirty);

// Unwraps self directly instead of calling bitmap_self, which would raise on a bitmap that is
// already deinitialised; a second deinit thus reaches the C operation.
static ov_obj_t bitmap_deinit(ov_obj_t self_in) {
    displayio_bitmap_t *self = (displayio_bitmap_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &displayio_bitmap_type));
    common_hal_displayio_bitmap_deinit(self);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(bitmap_deinit_obj, bitmap_deinit);

// Serves delete, read and store alike: value_obj is OV_OBJ_NULL for a delete, OV_OBJ_SENTINEL for
// a read and otherwise the value to store.
static ov_obj_t bitmap_subscr(ov_obj_t self_in, ov_obj_t index_obj, ov_obj_t value_obj) {
    if (value_obj == OV_OBJ_NULL) {
        ov_raise_AttributeError(OV_MSG("Cannot delete values"));
    }
    displayio_bitmap_t *self = bitmap_self(self_in);
    if (ov_obj_is_type(index_obj, &ov_type_slice)) {
        ov_raise_NotImplementedError(OV_MSG("Slices not supported"));
    }
    uint16_t x, y;
    if (ov_obj_is_small_int(index_obj)) {
        // A plain integer counts pixels row by row: at width 10, index 23 is x 3, y 2.
        ov_int_t count = ov_int_t(self->width) * self->height;
        ov_int_t i = OV_OBJ_SMALL_INT_VALUE(index_obj);
        // Negative indexes do not count from the end. An empty bitmap has a count of 0, so every
        // index raises here and the division below never sees a zero width.
        if (i < 0 || i >= count) {
            ov_raise_msg_varg(&ov_type_IndexError, OV_MSG("%q must be %d-%d"), (qstr)OV_QSTR_index, 0, int(count - 1));
        }
        x = uint16_t(i % self->width);
        y = uint16_t(i / self->width);
    } else {
        ov_obj_t *items;
        // Any other index must be a sequence of exactly two items, x then y.
        ov_obj_get_array_fixed_n(index_obj, 2, &items);
        ov_int_t xi = ov_obj_get_int(items[0]);
        if (xi < 0 || xi >= self->width) {
            ov_raise_msg_varg(&ov_type_IndexError, OV_MSG("%q must be %d-%d"), (qstr)OV_QSTR_x, 0,
                              int(self->width) - 1);
        }
        ov_int_t yi = ov_obj_get_int(items[1]);
        if (yi < 0 || yi >= self->height) {
            ov_raise_msg_varg(&ov_type_IndexError, OV_MSG("%q must be %d-%d"), (qstr)OV_QSTR_y, 0,
                              int(self->height) - 1);
        }
        x = uint16_t(xi);
        y = uint16_t(yi);
    }
    // A 32-bit pixel may not fit a small int, hence the unsigned integer constructor.
    if (value_obj == OV_OBJ_SENTINEL) {
        return ov_obj_new_int_from_uint(common_hal_displayio_bitmap_get_pixel(self, int16_t(x), int16_t(y)));
    }
    common_hal_displayio_bitmap_set_pixel(self, int16_t(x), int16_t(y), validate_value(self, value_obj));
    return ov_const_none;
}

// A deinitialised bitmap raises here, while a refused write request is reported through the
// non-zero return value.
static ov_int_t bitmap_get_buffer(ov_obj_t self_in, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    return common_hal_displayio_bitmap_get_buffer(bitmap_self(self_in), bufinfo, flags);
}

static const ov_rom_map_elem_t bitmap_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&bitmap_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&bitmap_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_bits_per_value), OV_ROM_PTR(&bitmap_bits_per_value_obj)},
    {OV_ROM_QSTR(OV_QSTR_fill), OV_ROM_PTR(&bitmap_fill_obj)},
    {OV_ROM_QSTR(OV_QSTR_dirty), OV_ROM_PTR(&bitmap_dirty_obj)},
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&bitmap_deinit_obj)},
};
static OV_DEFINE_CONST_DICT(bitmap_locals_dict, bitmap_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, OV_QSTR_Bitmap, OV_TF_SPECIAL_ACCESSORS, make_new, bitmap_make_new,
                         subscr, bitmap_subscr, buffer, bitmap_get_buffer, locals_dict, &bitmap_locals_dict);
