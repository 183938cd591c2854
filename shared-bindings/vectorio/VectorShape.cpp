// The properties and the method every vectorio shape shares: x, y, location, hidden,
// pixel_shader and contains(x, y), reached through the shape's draw protocol.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"

// A type with a name and nothing else: no constructor and no attributes. Scripts work with Circle,
// Polygon or Rectangle objects, and the name serves here for the error message in shape_core.
OV_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, OV_QSTR_VectorShape, OV_TF_NONE);

// The core of a shape object; TypeError for anything that is not a shape.
static vectorio_vector_shape_t *shape_core(ov_obj_t shape) {
    // Two steps lead from a shape to its core: the type's protocol table is looked up, then that
    // table's own function is asked for the object to work on. For a polygon this is the vector
    // shape stored in draw_protocol_instance.
    const vectorio_draw_protocol_t *proto = displayio_draw_protocol(shape);
    if (proto == nullptr) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_shape, (qstr)OV_QSTR_VectorShape,
                                ov_obj_get_type_qstr(shape));
    }
    // The result is cast without a further check, so a type that uses these shared properties must
    // return a vectorio_vector_shape_t from its protocol function.
    return (vectorio_vector_shape_t *)OV_OBJ_TO_PTR(proto->draw_get_protocol_self(shape));
}

// The pattern for the accessors below: self is the visible shape, shape_core finds the record, and
// the native function does the work on it.
static ov_obj_t vector_shape_get_x(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_vectorio_vector_shape_get_x(shape_core(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(vector_shape_get_x_obj, vector_shape_get_x);
// The integer is passed at full width, without narrowing to 16 bits on this side; only contains
// checks its coordinates here.
static ov_obj_t vector_shape_set_x(ov_obj_t self_in, ov_obj_t x) {
    common_hal_vectorio_vector_shape_set_x(shape_core(self_in), ov_obj_get_int(x));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(vector_shape_set_x_obj, vector_shape_set_x);
// Not static, unlike the function objects it points to, because the shape types put this same
// property object into their own locals tables. The same holds for the other vectorio_vector_shape
// objects below.
const ov_obj_property_t vectorio_vector_shape_x_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&vector_shape_get_x_obj), OV_ROM_PTR(&vector_shape_set_x_obj), ov_const_none}};

static ov_obj_t vector_shape_get_y(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_vectorio_vector_shape_get_y(shape_core(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(vector_shape_get_y_obj, vector_shape_get_y);
static ov_obj_t vector_shape_set_y(ov_obj_t self_in, ov_obj_t y) {
    common_hal_vectorio_vector_shape_set_y(shape_core(self_in), ov_obj_get_int(y));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(vector_shape_set_y_obj, vector_shape_set_y);
const ov_obj_property_t vectorio_vector_shape_y_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&vector_shape_get_y_obj), OV_ROM_PTR(&vector_shape_set_y_obj), ov_const_none}};

static ov_obj_t vector_shape_get_location(ov_obj_t self_in) {
    return common_hal_vectorio_vector_shape_get_location(shape_core(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(vector_shape_get_location_obj, vector_shape_get_location);
// The location object goes to the native setter as it came; nothing about its type or length is
// tested here.
static ov_obj_t vector_shape_set_location(ov_obj_t self_in, ov_obj_t location) {
    common_hal_vectorio_vector_shape_set_location(shape_core(self_in), location);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(vector_shape_set_location_obj, vector_shape_set_location);
const ov_obj_property_t vectorio_vector_shape_location_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&vector_shape_get_location_obj), OV_ROM_PTR(&vector_shape_set_location_obj), ov_const_none}};

static ov_obj_t vector_shape_get_hidden(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_vectorio_vector_shape_get_hidden(shape_core(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(vector_shape_get_hidden_obj, vector_shape_get_hidden);
// Takes any object by its Python truth value, so 1 hides the shape and 0, None or an empty list
// shows it.
static ov_obj_t vector_shape_set_hidden(ov_obj_t self_in, ov_obj_t hidden) {
    common_hal_vectorio_vector_shape_set_hidden(shape_core(self_in), ov_obj_is_true(hidden));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(vector_shape_set_hidden_obj, vector_shape_set_hidden);
const ov_obj_property_t vectorio_vector_shape_hidden_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&vector_shape_get_hidden_obj), OV_ROM_PTR(&vector_shape_set_hidden_obj), ov_const_none}};

static ov_obj_t vector_shape_get_pixel_shader(ov_obj_t self_in) {
    return common_hal_vectorio_vector_shape_get_pixel_shader(shape_core(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(vector_shape_get_pixel_shader_obj, vector_shape_get_pixel_shader);
// self is resolved first, so a wrong self is reported before a wrong shader.
static ov_obj_t vector_shape_set_pixel_shader(ov_obj_t self_in, ov_obj_t shader) {
    vectorio_vector_shape_t *self = shape_core(self_in);
    // Casting to the native base instead of comparing types lets Python subclasses of Palette and
    // ColorConverter through. The error needs both casts to fail; None fails both, so a shader can
    // be replaced but not removed. The old shader stays in place when this raises.
    if (ov_obj_cast_to_native_base(shader, OV_OBJ_FROM_PTR(&displayio_palette_type)) == OV_OBJ_NULL &&
        ov_obj_cast_to_native_base(shader, OV_OBJ_FROM_PTR(&displayio_colorconverter_type)) == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("unsupported %q type"), (qstr)OV_QSTR_pixel_shader);
    }
    // Stores the object as given, a subclass instance included, and not the native base found by
    // the test above.
    common_hal_vectorio_vector_shape_set_pixel_shader(self, shader);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(vector_shape_set_pixel_shader_obj, vector_shape_set_pixel_shader);
const ov_obj_property_t vectorio_vector_shape_pixel_shader_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&vector_shape_get_pixel_shader_obj), OV_ROM_PTR(&vector_shape_set_pixel_shader_obj), ov_const_none}};

// Tests one point against the shape; both coordinates must be integers.
static ov_obj_t vector_shape_contains(ov_obj_t self_in, ov_obj_t x_in, ov_obj_t y_in) {
    vectorio_vector_shape_t *self = shape_core(self_in);
    // The bounds are those of int16_t, which makes the casts below exact. Without them 32768 would
    // wrap to -32768 and a different point would be tested; here it raises instead.
    ov_int_t x = ov_arg_validate_int_range(ov_obj_get_int(x_in), -32768, 32767, OV_QSTR_x);
    ov_int_t y = ov_arg_validate_int_range(ov_obj_get_int(y_in), -32768, 32767, OV_QSTR_y);
    return ov_obj_new_bool(common_hal_vectorio_vector_shape_contains(self, int16_t(x), int16_t(y)));
}
// Defined without static for the same reason as the properties: each shape type lists this one
// method object in its locals.
OV_DEFINE_CONST_FUN_OBJ_3(vectorio_vector_shape_contains_obj, vector_shape_contains);
