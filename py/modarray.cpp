// The array module.
#include "py/objarray.h"

// Holds the array module's constant globals, just its name and the array type, in a read-only dict
// registered as an extensible module.
static const ov_rom_map_elem_t ov_module_array_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_array)},
    {OV_ROM_QSTR(OV_QSTR_array), OV_ROM_PTR(&ov_type_array)},
};
static OV_DEFINE_CONST_DICT(ov_module_array_globals, ov_module_array_globals_table);
OV_DEFINE_CONST_MODULE(ov_module_array, ov_module_array_globals);
OV_REGISTER_EXTENSIBLE_MODULE(OV_QSTR_array, ov_module_array);
