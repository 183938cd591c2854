// The terminalio module: the Terminal type and the built-in font.
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/shared/display.h"

// Builds the terminalio module from a constant table. Terminal is a type to be constructed, while
// FONT is an existing font object shared by its users, ready to be passed to Terminal as its font
// argument.
static const ov_rom_map_elem_t terminalio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_terminalio)},
    {OV_ROM_QSTR(OV_QSTR_Terminal), OV_ROM_PTR(&terminalio_terminal_type)},
    {OV_ROM_QSTR(OV_QSTR_FONT), OV_ROM_PTR(&supervisor_terminal_font)},
};
static OV_DEFINE_CONST_DICT(terminalio_module_globals, terminalio_module_globals_table);

extern const ov_obj_module_t ov_module_terminalio;
OV_DEFINE_CONST_MODULE(ov_module_terminalio, terminalio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_terminalio, ov_module_terminalio);
