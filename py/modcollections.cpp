// The collections module.
#include "py/objnamedtuple.h"

// Binds the collections names to type and function objects defined elsewhere, in a constant table
// that becomes the module's globals, so no code here runs.
static const ov_rom_map_elem_t ov_module_collections_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_collections)},
    {OV_ROM_QSTR(OV_QSTR_deque), OV_ROM_PTR(&ov_type_deque)},
    {OV_ROM_QSTR(OV_QSTR_namedtuple), OV_ROM_PTR(&ov_namedtuple_obj)},
    {OV_ROM_QSTR(OV_QSTR_OrderedDict), OV_ROM_PTR(&ov_type_ordereddict)},
};
static OV_DEFINE_CONST_DICT(ov_module_collections_globals, ov_module_collections_globals_table);
// Gives the const object below external linkage, which C++ would otherwise make internal.
extern const ov_obj_module_t ov_module_collections;
OV_DEFINE_CONST_MODULE(ov_module_collections, ov_module_collections_globals);
OV_REGISTER_EXTENSIBLE_MODULE(OV_QSTR_collections, ov_module_collections);
