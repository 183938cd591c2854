// The lvfontio module: fonts read from LVGL binary font files on the drive.
#include "shared-bindings/lvfontio/OnDiskFont.h"

static const ov_rom_map_elem_t lvfontio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_lvfontio)},
    {OV_ROM_QSTR(OV_QSTR_OnDiskFont), OV_ROM_PTR(&lvfontio_ondiskfont_type)},
};
static OV_DEFINE_CONST_DICT(lvfontio_module_globals, lvfontio_module_globals_table);

extern const ov_obj_module_t ov_module_lvfontio;
OV_DEFINE_CONST_MODULE(ov_module_lvfontio, lvfontio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_lvfontio, ov_module_lvfontio);
