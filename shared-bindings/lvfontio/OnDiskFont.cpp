// lvfontio.OnDiskFont(file_path, max_glyphs=100): bitmap, get_bounding_box().
#include "shared-bindings/lvfontio/OnDiskFont.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Opens a font by file path with a limit on its glyphs, and lets scripts read its bitmap and
// bounding box. The constructor checks its arguments before it allocates the object, then leaves
// the rest to the common_hal layer. Later calls resolve self to the native struct through
// font_self and return the driver's Python object unchanged.
static ov_obj_t ondiskfont_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_file_path, ARG_max_glyphs };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_file_path, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_max_glyphs, OV_ARG_INT, {.u_int = 100}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *path = ov_obj_str_get_str(args[ARG_file_path].u_obj);
    ov_int_t max_glyphs = ov_arg_validate_int_range(args[ARG_max_glyphs].u_int, 1, 0xFFFF, OV_QSTR_max_glyphs);
    lvfontio_ondiskfont_t *self = ov_obj_malloc(lvfontio_ondiskfont_t, type);
    common_hal_lvfontio_ondiskfont_construct(self, path, uint16_t(max_glyphs), true);
    return OV_OBJ_FROM_PTR(self);
}

// Shared by both accessors, so the step from the Python object to the native struct is made in one
// place.
static lvfontio_ondiskfont_t *font_self(ov_obj_t self_in) {
    return (lvfontio_ondiskfont_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &lvfontio_ondiskfont_type));
}

static ov_obj_t ondiskfont_get_bitmap(ov_obj_t self_in) {
    return common_hal_lvfontio_ondiskfont_get_bitmap(font_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bitmap_obj, ondiskfont_get_bitmap);
// Only a getter is given, so bitmap can be read as an attribute but not assigned.
DISPLAYIO_PROPERTY_GET(ondiskfont_bitmap_obj, ondiskfont_get_bitmap_obj);

static ov_obj_t ondiskfont_get_bounding_box(ov_obj_t self_in) {
    return common_hal_lvfontio_ondiskfont_get_bounding_box(font_self(self_in));
}
// Bound as a plain function, not a property, so scripts have to call get_bounding_box() with
// parentheses.
static OV_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bounding_box_obj, ondiskfont_get_bounding_box);

static const ov_rom_map_elem_t ondiskfont_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_bitmap), OV_ROM_PTR(&ondiskfont_bitmap_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_bounding_box), OV_ROM_PTR(&ondiskfont_get_bounding_box_obj)},
};
static OV_DEFINE_CONST_DICT(ondiskfont_locals_dict, ondiskfont_locals_dict_table);

// The special accessors flag is needed for bitmap: it makes attribute lookup run the property's
// getter.
OV_DEFINE_CONST_OBJ_TYPE(lvfontio_ondiskfont_type, OV_QSTR_OnDiskFont, OV_TF_SPECIAL_ACCESSORS, make_new,
                         ondiskfont_make_new, locals_dict, &ondiskfont_locals_dict);
