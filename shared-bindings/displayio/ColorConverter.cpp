// displayio.ColorConverter(*, input_colorspace=Colorspace.RGB888, dither=False) and
// displayio.Colorspace.
#include "shared-bindings/displayio/ColorConverter.h"

#include "py/argcheck.h"
#include "py/enum.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// The value stored in each member is what colorconverter_make_new casts back to
// displayio_colorspace_t, so it must be one of that type's constants.
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, RGB888, DISPLAYIO_COLORSPACE_RGB888);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, RGB565, DISPLAYIO_COLORSPACE_RGB565);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, RGB555, DISPLAYIO_COLORSPACE_RGB555);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, RGB565_SWAPPED, DISPLAYIO_COLORSPACE_RGB565_SWAPPED);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, RGB555_SWAPPED, DISPLAYIO_COLORSPACE_RGB555_SWAPPED);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, BGR565, DISPLAYIO_COLORSPACE_BGR565);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, BGR555, DISPLAYIO_COLORSPACE_BGR555);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, BGR565_SWAPPED, DISPLAYIO_COLORSPACE_BGR565_SWAPPED);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, BGR555_SWAPPED, DISPLAYIO_COLORSPACE_BGR555_SWAPPED);
OV_DEFINE_ENUM_MEMBER(displayio_colorspace, L8, DISPLAYIO_COLORSPACE_L8);
// A member object alone is not visible to Python; it also needs its entry in this table.
static const ov_rom_map_elem_t displayio_colorspace_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, RGB888),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, RGB565),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, RGB555),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, RGB565_SWAPPED),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, RGB555_SWAPPED),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, BGR565),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, BGR555),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, BGR565_SWAPPED),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, BGR555_SWAPPED),
    OV_ENUM_MEMBER_ENTRY(displayio_colorspace, L8),
};
OV_DEFINE_ENUM_TYPE(displayio_colorspace, OV_QSTR_displayio, OV_QSTR_Colorspace);

// Both arguments are keyword-only and optional. They are parsed and checked before the allocation,
// so a wrong colorspace raises without creating a converter.
static ov_obj_t colorconverter_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                        const ov_obj_t *all_args) {
    enum { ARG_input_colorspace, ARG_dither };
    // The table is static and constant, so the default colorspace is given as the address of the
    // constant RGB888 member.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_input_colorspace,
         OV_ARG_OBJ | OV_ARG_KW_ONLY,
         {.u_rom_obj = OV_ROM_PTR(&displayio_colorspace_RGB888_obj)}},
        {OV_QSTR_dither, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // This check has to come before the cast to tw_enum_obj_t below, which is valid only for a
    // real Colorspace member. An integer or None is rejected here, even if the integer equals a
    // member's value.
    ov_obj_t cs =
        ov_arg_validate_type(args[ARG_input_colorspace].u_obj, &displayio_colorspace_type, OV_QSTR_input_colorspace);
    displayio_colorconverter_t *self = ov_obj_malloc(displayio_colorconverter_t, type);
    common_hal_displayio_colorconverter_construct(
        self, args[ARG_dither].u_bool, displayio_colorspace_t(((const tw_enum_obj_t *)OV_OBJ_TO_PTR(cs))->value));
    return OV_OBJ_FROM_PTR(self);
}

// There is no deinitialised state to test, unlike for Bitmap: this type offers no deinit.
static displayio_colorconverter_t *colorconverter_self(ov_obj_t self_in) {
    return (displayio_colorconverter_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &displayio_colorconverter_type));
}

// Converts a single colour from Python. The target format is the converter's own
// output_colorspace, while the C operation takes the format as a parameter, so other callers can
// pass a different one.
static ov_obj_t colorconverter_convert(ov_obj_t self_in, ov_obj_t color_in) {
    displayio_colorconverter_t *self = colorconverter_self(self_in);
    // The colour must be an integer, but its range is not limited: the cast below keeps the low 32
    // bits, so -1 is converted as 0xFFFFFFFF.
    ov_int_t color = ov_arg_validate_type_int(color_in, OV_QSTR_color);
    uint32_t out;
    common_hal_displayio_colorconverter_convert(self, &self->output_colorspace, uint32_t(color), &out);
    // Building from an unsigned value keeps a result with the top bit set positive.
    return ov_obj_new_int_from_uint(out);
}
static OV_DEFINE_CONST_FUN_OBJ_2(colorconverter_convert_obj, colorconverter_convert);

static ov_obj_t colorconverter_get_dither(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_displayio_colorconverter_get_dither(colorconverter_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(colorconverter_get_dither_obj, colorconverter_get_dither);
// Accepts any object and uses its truth value, so 0, None and an empty list all switch dithering
// off.
static ov_obj_t colorconverter_set_dither(ov_obj_t self_in, ov_obj_t dither) {
    common_hal_displayio_colorconverter_set_dither(colorconverter_self(self_in), ov_obj_is_true(dither));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(colorconverter_set_dither_obj, colorconverter_set_dither);
// Joins getter and setter into one attribute, so converter.dither = True ends up in
// colorconverter_set_dither.
DISPLAYIO_PROPERTY_GETSET(colorconverter_dither_obj, colorconverter_get_dither_obj, colorconverter_set_dither_obj);

// From then on convert yields 0 for this colour. The number is cast to 32 bits without a range
// check, so -1 names the colour 0xFFFFFFFF.
static ov_obj_t colorconverter_make_transparent(ov_obj_t self_in, ov_obj_t color) {
    displayio_colorconverter_t *self = colorconverter_self(self_in);
    common_hal_displayio_colorconverter_make_transparent(self, uint32_t(ov_obj_get_int(color)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_transparent_obj, colorconverter_make_transparent);

// The counterpart of make_transparent; it takes the colour as an argument too and casts it in the
// same way, so the same Python number gives the same 32-bit colour in both.
static ov_obj_t colorconverter_make_opaque(ov_obj_t self_in, ov_obj_t color) {
    displayio_colorconverter_t *self = colorconverter_self(self_in);
    common_hal_displayio_colorconverter_make_opaque(self, uint32_t(ov_obj_get_int(color)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_opaque_obj, colorconverter_make_opaque);

// input_colorspace has no entry, so Python code can choose it only at construction, whereas dither
// can be changed later.
static const ov_rom_map_elem_t colorconverter_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_convert), OV_ROM_PTR(&colorconverter_convert_obj)},
    {OV_ROM_QSTR(OV_QSTR_dither), OV_ROM_PTR(&colorconverter_dither_obj)},
    {OV_ROM_QSTR(OV_QSTR_make_transparent), OV_ROM_PTR(&colorconverter_make_transparent_obj)},
    {OV_ROM_QSTR(OV_QSTR_make_opaque), OV_ROM_PTR(&colorconverter_make_opaque_obj)},
};
static OV_DEFINE_CONST_DICT(colorconverter_locals_dict, colorconverter_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, OV_QSTR_ColorConverter, OV_TF_SPECIAL_ACCESSORS, make_new,
                         colorconverter_make_new, locals_dict, &colorconverter_locals_dict);
