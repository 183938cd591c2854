// The vectorio module: filled shapes drawn straight into the display's buffers.
#include "py/obj.h"
#include "shared-bindings/vectorio/Circle.h"
#include "shared-bindings/vectorio/Polygon.h"
#include "shared-bindings/vectorio/Rectangle.h"

// Publishes the three shape types under their Python names. The table is wrapped in a constant
// dictionary, which becomes the module's globals, and the module is then registered under its
// name; a new shape needs an entry here to be importable.
static const ov_rom_map_elem_t vectorio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_vectorio)},
    {OV_ROM_QSTR(OV_QSTR_Circle), OV_ROM_PTR(&vectorio_circle_type)},
    {OV_ROM_QSTR(OV_QSTR_Polygon), OV_ROM_PTR(&vectorio_polygon_type)},
    {OV_ROM_QSTR(OV_QSTR_Rectangle), OV_ROM_PTR(&vectorio_rectangle_type)},
};
static OV_DEFINE_CONST_DICT(vectorio_module_globals, vectorio_module_globals_table);

extern const ov_obj_module_t ov_module_vectorio;
OV_DEFINE_CONST_MODULE(ov_module_vectorio, vectorio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_vectorio, ov_module_vectorio);
