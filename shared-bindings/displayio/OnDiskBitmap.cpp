// displayio.OnDiskBitmap(file): a BMP file shown without loading it; file is a path or a file
// opened in byte mode.
#include "shared-bindings/displayio/OnDiskBitmap.h"

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Exposes a BMP file to Python as an object with read-only width, height and pixel_shader. The
// constructor turns a path into an open file, checks the file's type and passes it to the
// common_hal construct call, which reads the file. The getters unwrap the native object and ask
// the common_hal layer for the stored values. Nothing here reads pixels.
static ov_obj_t ondiskbitmap_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_t file = args[0];
    if (ov_obj_is_str(file)) {
        file = ov_call_function_2(OV_OBJ_FROM_PTR(&ov_vfs_open_obj), file, OV_OBJ_NEW_QSTR(OV_QSTR_rb));
    }
    // The check covers both routes, a file passed in and one just opened from a path. It matches
    // the FAT file type exactly, so a file opened in text mode or an object of another stream type
    // ends in TypeError before memory is taken.
    if (!ov_obj_is_type(file, &ov_type_vfs_fat_fileio)) {
        ov_raise_TypeError(OV_MSG("file must be a file opened in byte mode"));
    }
    // Both fields get defined values before the construct call, because that call can raise while
    // it reads the file and would otherwise leave them unset.
    displayio_ondiskbitmap_t *self = ov_obj_malloc(displayio_ondiskbitmap_t, type);
    self->file = nullptr;
    self->pixel_shader = ov_const_none;
    common_hal_displayio_ondiskbitmap_construct(self, (fat_file_obj_t *)OV_OBJ_TO_PTR(file));
    return OV_OBJ_FROM_PTR(self);
}

static displayio_ondiskbitmap_t *ondiskbitmap_self(ov_obj_t self_in) {
    return (displayio_ondiskbitmap_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &displayio_ondiskbitmap_type));
}

static ov_obj_t ondiskbitmap_get_width(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_width(ondiskbitmap_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_width_obj, ondiskbitmap_get_width);
DISPLAYIO_PROPERTY_GET(ondiskbitmap_width_obj, ondiskbitmap_get_width_obj);

static ov_obj_t ondiskbitmap_get_height(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_height(ondiskbitmap_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_height_obj, ondiskbitmap_get_height);
DISPLAYIO_PROPERTY_GET(ondiskbitmap_height_obj, ondiskbitmap_get_height_obj);

static ov_obj_t ondiskbitmap_get_pixel_shader(ov_obj_t self_in) {
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(ondiskbitmap_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_pixel_shader_obj, ondiskbitmap_get_pixel_shader);
DISPLAYIO_PROPERTY_GET(ondiskbitmap_pixel_shader_obj, ondiskbitmap_get_pixel_shader_obj);

static const ov_rom_map_elem_t ondiskbitmap_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&ondiskbitmap_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_pixel_shader), OV_ROM_PTR(&ondiskbitmap_pixel_shader_obj)},
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&ondiskbitmap_width_obj)},
};
static OV_DEFINE_CONST_DICT(ondiskbitmap_locals_dict, ondiskbitmap_locals_dict_table);

// The accessor flag goes with the property objects in the locals dict: it lets an attribute read
// run the getter instead of returning the property itself.
OV_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, OV_QSTR_OnDiskBitmap, OV_TF_SPECIAL_ACCESSORS, make_new,
                         ondiskbitmap_make_new, locals_dict, &ondiskbitmap_locals_dict);
