// The displayio module: the scene-tree and pixel classes, release_displays and the console group.
#include "shared-bindings/displayio/__init__.h"

#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"

// Exposes the displayio classes, the display release function and one ready-made object to scripts
// as a module. The globals table maps each attribute name to a constant object, the dictionary
// wraps the table, and the registration ties the dictionary to the module name. The release
// function only forwards to the shared implementation and returns None.
static ov_obj_t displayio_release_displays(void) {
    common_hal_displayio_release_displays();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

// Types are entered by address, so calling one from a script runs that type's own constructor. The
// last entry, TARNWICK_TERMINAL, is the object tarnwick_splash itself, not a type.
static const ov_rom_map_elem_t displayio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_displayio)},
    {OV_ROM_QSTR(OV_QSTR_Bitmap), OV_ROM_PTR(&displayio_bitmap_type)},
    {OV_ROM_QSTR(OV_QSTR_ColorConverter), OV_ROM_PTR(&displayio_colorconverter_type)},
    {OV_ROM_QSTR(OV_QSTR_Colorspace), OV_ROM_PTR(&displayio_colorspace_type)},
    {OV_ROM_QSTR(OV_QSTR_Group), OV_ROM_PTR(&displayio_group_type)},
    {OV_ROM_QSTR(OV_QSTR_OnDiskBitmap), OV_ROM_PTR(&displayio_ondiskbitmap_type)},
    {OV_ROM_QSTR(OV_QSTR_Palette), OV_ROM_PTR(&displayio_palette_type)},
    {OV_ROM_QSTR(OV_QSTR_TileGrid), OV_ROM_PTR(&displayio_tilegrid_type)},
    {OV_ROM_QSTR(OV_QSTR_release_displays), OV_ROM_PTR(&displayio_release_displays_obj)},
    {OV_ROM_QSTR(OV_QSTR_TARNWICK_TERMINAL), OV_ROM_PTR(&tarnwick_splash)},
};
static OV_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);

// In C++ a const object at namespace scope is local to its file unless it was declared extern
// first, so this line must precede the definition.
extern const ov_obj_module_t ov_module_displayio;
OV_DEFINE_CONST_MODULE(ov_module_displayio, displayio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_displayio, ov_module_displayio);
