// fontio.Glyph: a constant named-tuple type.
#include "shared-bindings/fontio/Glyph.h"

#include <stddef.h>

#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds the Glyph type as constant data and creates its instances. Construction, printing and
// attribute access use the named-tuple functions, while operators and indexing are forwarded to
// the slots of the plain tuple type, looked up at each call. Other code creates a glyph by passing
// eight values to fontio_glyph_new.
static ov_obj_t glyph_unary_op(ov_unary_op_t op, ov_obj_t self) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, unary_op)(op, self);
}
static ov_obj_t glyph_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, binary_op)(op, lhs, rhs);
}
static ov_obj_t glyph_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, subscr)(self, index, value);
}

// An index of 0 means that the slot is absent; other values count from 1. The entry for attr is 5,
// which selects the fifth slot, ov_namedtuple_attr. Adding a slot means renumbering these entries.
const fontio_glyph_type_record_t fontio_glyph_type = {
    {&ov_type_type},
    OV_TF_EQ_ANY_TYPE,
    OV_QSTR_Glyph,
    // make_new, print, call, unary_op, binary_op, attr, subscr, iter, buffer, protocol, parent, locals
    {1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0},
    {
        {.make_new = ov_namedtuple_make_new},
        {.print = ov_namedtuple_print},
        {.unary_op = glyph_unary_op},
        {.binary_op = glyph_binary_op},
        {.attr = ov_namedtuple_attr},
        {.subscr = glyph_subscr},
        {.iter = ov_obj_tuple_getiter},
        {.parent = &ov_type_tuple},
    },
    8,
    {OV_QSTR_bitmap, OV_QSTR_tile_index, OV_QSTR_width, OV_QSTR_height, OV_QSTR_dx, OV_QSTR_dy, OV_QSTR_shift_x,
     OV_QSTR_shift_y},
};
// The record is read through a cast to the general named-tuple type, so a layout difference must
// stop the build.
static_assert(offsetof(fontio_glyph_type_record_t, slots) == offsetof(ov_obj_namedtuple_type_t, slots) &&
                  offsetof(fontio_glyph_type_record_t, n_fields) == offsetof(ov_obj_namedtuple_type_t, n_fields) &&
                  offsetof(fontio_glyph_type_record_t, fields) == offsetof(ov_obj_namedtuple_type_t, fields),
              "Glyph is a named-tuple type record");

// Items must hold eight values in the order of the field names; the array size in the parameter is
// not enforced by the language.
ov_obj_t fontio_glyph_new(const ov_obj_t items[8]) {
    return ov_namedtuple_make_new((const ov_obj_type_t *)&fontio_glyph_type, 8, 0, items);
}
