// The fourwire module: the FourWire display bus.
#include "py/obj.h"
#include "shared-bindings/fourwire/FourWire.h"

// Publishes the FourWire type to scripts: the table becomes a constant dict, the dict becomes the
// module's globals, and the registration ties the module to its import name.
static const ov_rom_map_elem_t fourwire_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_fourwire)},
    {OV_ROM_QSTR(OV_QSTR_FourWire), OV_ROM_PTR(&fourwire_fourwire_type)},
};
static OV_DEFINE_CONST_DICT(fourwire_module_globals, fourwire_module_globals_table);

extern const ov_obj_module_t ov_module_fourwire;
OV_DEFINE_CONST_MODULE(ov_module_fourwire, fourwire_module_globals);
OV_REGISTER_MODULE(OV_QSTR_fourwire, ov_module_fourwire);
