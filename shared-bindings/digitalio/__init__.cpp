// The digitalio module: DigitalInOut and its enums.
#include "shared-bindings/digitalio/DigitalInOut.h"

// Python reaches only the names listed here, so a further class needs its own entry.
static const ov_rom_map_elem_t digitalio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_digitalio)},
    {OV_ROM_QSTR(OV_QSTR_DigitalInOut), OV_ROM_PTR(&digitalio_digitalinout_type)},
    {OV_ROM_QSTR(OV_QSTR_Direction), OV_ROM_PTR(&digitalio_direction_type)},
    {OV_ROM_QSTR(OV_QSTR_DriveMode), OV_ROM_PTR(&digitalio_drive_mode_type)},
    {OV_ROM_QSTR(OV_QSTR_Pull), OV_ROM_PTR(&digitalio_pull_type)},
};
static OV_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// A const object at namespace scope has internal linkage in C++; declaring it extern first lets
// other files link to it.
extern const ov_obj_module_t ov_module_digitalio;
OV_DEFINE_CONST_MODULE(ov_module_digitalio, digitalio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_digitalio, ov_module_digitalio);
