// The sdcardio module: SDCard.
#include "shared-bindings/sdcardio/SDCard.h"

// The module holds the class and no card of its own; the bus and chip select are named by the
// program when it calls SDCard.
static const ov_rom_map_elem_t sdcardio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_sdcardio)},
    {OV_ROM_QSTR(OV_QSTR_SDCard), OV_ROM_PTR(&sdcardio_SDCard_type)},
};
static OV_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

extern const ov_obj_module_t ov_module_sdcardio;
OV_DEFINE_CONST_MODULE(ov_module_sdcardio, sdcardio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_sdcardio, ov_module_sdcardio);
