// The io module: the in-memory streams and open. A file named io on the import path replaces it.
#include "py/services.h"
#include "py/obj.h"
#include "py/objstringio.h"

static const ov_rom_map_elem_t ov_module_io_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_io)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&ov_vfs_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_StringIO), OV_ROM_PTR(&ov_type_stringio)},
    {OV_ROM_QSTR(OV_QSTR_BytesIO), OV_ROM_PTR(&ov_type_bytesio)},
};
static OV_DEFINE_CONST_DICT(ov_module_io_globals, ov_module_io_globals_table);
extern const ov_obj_module_t ov_module_io;
OV_DEFINE_CONST_MODULE(ov_module_io, ov_module_io_globals);
OV_REGISTER_EXTENSIBLE_MODULE(OV_QSTR_io, ov_module_io);
