// vectorio.Polygon(*, pixel_shader, points, x=0, y=0, color_index=0).
#include "shared-bindings/vectorio/Polygon.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/vectorio/VectorShape.h"

// Builds two linked objects: the polygon, holding points and color index, and a vector shape,
// holding the position and the pixel shader. Properties such as x and hidden act on the second
// one.
static ov_obj_t polygon_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_pixel_shader, ARG_points, ARG_x, ARG_y, ARG_color_index };
    // pixel_shader comes first and is keyword only, so a positional argument has no slot to land
    // in and the entries after it must be named as well.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_pixel_shader, OV_ARG_OBJ | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_points, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_color_index, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    vectorio_polygon_t *self = ov_obj_malloc(vectorio_polygon_t, &vectorio_polygon_type);
    // The constructor hands over the color index plus one, so the default 0 arrives as 1. The
    // points are checked in this call, before a vector shape exists, so bad points raise without
    // leaving a half-linked pair.
    common_hal_vectorio_polygon_construct(self, args[ARG_points].u_obj, uint16_t(args[ARG_color_index].u_int + 1));
    // The vector shape receives the polygon itself, which is why the polygon is filled in first.
    // Keeping the result in the polygon ties the two together for the draw protocol and keeps the
    // shape reachable for the collector.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(
        OV_OBJ_FROM_PTR(self), args[ARG_pixel_shader].u_obj, int32_t(args[ARG_x].u_int), int32_t(args[ARG_y].u_int));
    return OV_OBJ_FROM_PTR(self);
}

// Goes to the native object before the cast, since self may be an instance of a Python subclass
// whose own record has a different layout.
static vectorio_polygon_t *polygon_self(ov_obj_t self_in) {
    return (vectorio_polygon_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &vectorio_polygon_type));
}

// The points functions take the native record, so self is converted on this side; the color index
// functions below take the Python object as it is.
static ov_obj_t polygon_get_points(ov_obj_t self_in) {
    return common_hal_vectorio_polygon_get_points(polygon_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(polygon_get_points_obj, polygon_get_points);
static ov_obj_t polygon_set_points(ov_obj_t self_in, ov_obj_t points) {
    common_hal_vectorio_polygon_set_points(polygon_self(self_in), points);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(polygon_set_points_obj, polygon_set_points);
// The three slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
static const ov_obj_property_t polygon_points_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&polygon_get_points_obj), OV_ROM_PTR(&polygon_set_points_obj), ov_const_none}};

static ov_obj_t polygon_get_color_index(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_vectorio_polygon_get_color_index(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(polygon_get_color_index_obj, polygon_get_color_index);
// Passes the index on without the one that the constructor adds, so the two paths into the polygon
// use different conventions.
static ov_obj_t polygon_set_color_index(ov_obj_t self_in, ov_obj_t color_index) {
    common_hal_vectorio_polygon_set_color_index(self_in, uint16_t(ov_obj_get_int(color_index)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(polygon_set_color_index_obj, polygon_set_color_index);
static const ov_obj_property_t polygon_color_index_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&polygon_get_color_index_obj), OV_ROM_PTR(&polygon_set_color_index_obj), ov_const_none}};

// How the display code and the shared properties get from a polygon to its vector shape: the
// function in the middle returns that shape, and the implementation table after it works on the
// shape, not on the polygon.
static const vectorio_draw_protocol_t polygon_draw_protocol = {
    OV_QSTR_protocol_draw, common_hal_vectorio_polygon_get_draw_protocol, &vectorio_vector_shape_draw_protocol_impl};

// Only points and color_index are the polygon's own. The rest are shared with the other shapes and
// find their target through the draw protocol, so they work for any type that supplies one.
static const ov_rom_map_elem_t polygon_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_points), OV_ROM_PTR(&polygon_points_obj)},
    {OV_ROM_QSTR(OV_QSTR_color_index), OV_ROM_PTR(&polygon_color_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_x), OV_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {OV_ROM_QSTR(OV_QSTR_y), OV_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {OV_ROM_QSTR(OV_QSTR_location), OV_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {OV_ROM_QSTR(OV_QSTR_hidden), OV_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {OV_ROM_QSTR(OV_QSTR_pixel_shader), OV_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
    {OV_ROM_QSTR(OV_QSTR_contains), OV_ROM_PTR(&vectorio_vector_shape_contains_obj)},
};
static OV_DEFINE_CONST_DICT(polygon_locals_dict, polygon_locals_dict_table);

// The accessor flag goes with the property objects in the locals table, so that reading or
// assigning one runs its getter or setter.
OV_DEFINE_CONST_OBJ_TYPE(vectorio_polygon_type, OV_QSTR_Polygon, OV_TF_SPECIAL_ACCESSORS, make_new, polygon_make_new,
                         protocol, &polygon_draw_protocol, locals_dict, &polygon_locals_dict);
