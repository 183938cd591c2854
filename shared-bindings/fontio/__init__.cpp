// The fontio module: the compiled-in font type and its glyph records.
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/fontio/Glyph.h"

// Publishes the font type and the glyph record type as attributes of the fontio module.
static const ov_rom_map_elem_t fontio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_fontio)},
    {OV_ROM_QSTR(OV_QSTR_BuiltinFont), OV_ROM_PTR(&fontio_builtinfont_type)},
    {OV_ROM_QSTR(OV_QSTR_Glyph), OV_ROM_PTR(&fontio_glyph_type)},
};
static OV_DEFINE_CONST_DICT(fontio_module_globals, fontio_module_globals_table);

// Declared extern first, because a const object would otherwise be visible only inside this source
// file.
extern const ov_obj_module_t ov_module_fontio;
OV_DEFINE_CONST_MODULE(ov_module_fontio, fontio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_fontio, ov_module_fontio);
