// The rotaryio module: IncrementalEncoder.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

// The table is constant and holds the class by address, so nothing is built here on import; an
// encoder exists only once a program calls the type.
static const ov_rom_map_elem_t rotaryio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_rotaryio)},
    {OV_ROM_QSTR(OV_QSTR_IncrementalEncoder), OV_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static OV_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

extern const ov_obj_module_t ov_module_rotaryio;
OV_DEFINE_CONST_MODULE(ov_module_rotaryio, rotaryio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_rotaryio, ov_module_rotaryio);
