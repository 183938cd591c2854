// The displayio module: shared helpers of its bindings.
#pragma once

#include "py/objtype.h"

// Constant properties of the displayio types (getter, optional setter).
#define DISPLAYIO_PROPERTY_GET(prop, getter) \
    static const ov_obj_property_t prop = {{&ov_type_property}, {OV_ROM_PTR(&getter), ov_const_none, ov_const_none}}
#define DISPLAYIO_PROPERTY_GETSET(prop, getter, setter)         \
    static const ov_obj_property_t prop = {{&ov_type_property}, \
                                           {OV_ROM_PTR(&getter), OV_ROM_PTR(&setter), ov_const_none}}
