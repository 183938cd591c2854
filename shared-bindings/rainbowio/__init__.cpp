// The rainbowio module: colorwheel(n).
#include "shared-bindings/rainbowio/__init__.h"

#include "py/runtime.h"

// The argument is read as a float, so ints and floats both work and fractions reach the wheel
// function. The 24-bit result always fits a small int, so returning it allocates nothing.
static ov_obj_t rainbowio_colorwheel(ov_obj_t n) { return OV_OBJ_NEW_SMALL_INT(colorwheel(ov_obj_get_float(n))); }
static OV_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const ov_rom_map_elem_t rainbowio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_rainbowio)},
    {OV_ROM_QSTR(OV_QSTR_colorwheel), OV_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static OV_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

// A const object in C++ has internal linkage unless it was first declared extern, so this line
// keeps the module visible outside this file.
extern const ov_obj_module_t ov_module_rainbowio;
OV_DEFINE_CONST_MODULE(ov_module_rainbowio, rainbowio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_rainbowio, ov_module_rainbowio);
