// fontio.BuiltinFont (no constructor): bitmap, get_bounding_box(), get_glyph(codepoint).
#include "shared-bindings/fontio/BuiltinFont.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Gives scripts read access to a compiled-in font through one property and two methods. Each call
// resolves self to the constant font structure and passes it to the shared font operation, whose
// script object is returned unchanged. The font is handled through const pointers throughout, so
// nothing here alters it.
static const fontio_builtinfont_t *font_self(ov_obj_t self_in) {
    return (const fontio_builtinfont_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &fontio_builtinfont_type));
}

static ov_obj_t builtinfont_get_bitmap(ov_obj_t self_in) {
    return common_hal_fontio_builtinfont_get_bitmap(font_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bitmap_obj, builtinfont_get_bitmap);
DISPLAYIO_PROPERTY_GET(builtinfont_bitmap_obj, builtinfont_get_bitmap_obj);

static ov_obj_t builtinfont_get_bounding_box(ov_obj_t self_in) {
    return common_hal_fontio_builtinfont_get_bounding_box(font_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bounding_box_obj, builtinfont_get_bounding_box);

// Accepts the codepoint by position or by keyword. Self is parsed as an ordinary first argument
// here, so the whole argument list goes to the parser and the enum has an entry for it.
static ov_obj_t builtinfont_get_glyph(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_self, ARG_codepoint };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_self, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_codepoint, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_int_t codepoint = args[ARG_codepoint].u_int;
    // A negative number must be caught while it is still signed: converted to ov_uint_t, -1 would
    // become the largest unsigned value. It gives None, the same result as a missing glyph.
    if (codepoint < 0) {
        return ov_const_none;
    }
    return common_hal_fontio_builtinfont_get_glyph(font_self(args[ARG_self].u_obj), ov_uint_t(codepoint));
}
static OV_DEFINE_CONST_FUN_OBJ_KW(builtinfont_get_glyph_obj, 1, builtinfont_get_glyph);

static const ov_rom_map_elem_t builtinfont_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_bitmap), OV_ROM_PTR(&builtinfont_bitmap_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_bounding_box), OV_ROM_PTR(&builtinfont_get_bounding_box_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_glyph), OV_ROM_PTR(&builtinfont_get_glyph_obj)},
};
static OV_DEFINE_CONST_DICT(builtinfont_locals_dict, builtinfont_locals_dict_table);

// No make_new slot is filled in, so the type offers scripts no way to create a font.
OV_DEFINE_CONST_OBJ_TYPE(fontio_builtinfont_type, OV_QSTR_BuiltinFont, OV_TF_SPECIAL_ACCESSORS, locals_dict,
                         &builtinfont_locals_dict);
