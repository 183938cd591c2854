// vectorio.Rectangle(*, pixel_shader, width, height, x=0, y=0, color_index=0).
#include "shared-bindings/vectorio/Rectangle.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/vectorio/VectorShape.h"

// Narrows to 16 bits first and takes the magnitude afterwards, so the order matters for large
// input: 100 stays 100, but 40000 wraps to -25536 and comes out as 25536. The negation is done in
// 32 bits because the magnitude of -32768, 32768, does not fit int16_t but does fit the unsigned
// result.
static uint16_t abs16(ov_int_t v) {
    int16_t s = int16_t(v);
    return uint16_t(s < 0 ? -int32_t(s) : s);
}

// Same two-object construction as the polygon: the rectangle keeps size and color index, and a
// separate vector shape keeps position and pixel shader.
static ov_obj_t rectangle_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_pixel_shader, ARG_width, ARG_height, ARG_x, ARG_y, ARG_color_index };
    // The keyword-only entry at the front makes every argument keyword only in practice, as the
    // signature above shows. Width and height are required, so their zero defaults are never used.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_pixel_shader, OV_ARG_OBJ | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_width, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_height, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_x, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_color_index, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both sizes are tested before anything is allocated. A width of 0 or -5 raises here, so abs16
    // sees only values of 1 and up.
    ov_int_t width = ov_arg_validate_int_min(args[ARG_width].u_int, 1, OV_QSTR_width);
    ov_int_t height = ov_arg_validate_int_min(args[ARG_height].u_int, 1, OV_QSTR_height);
    vectorio_rectangle_t *self = ov_obj_malloc(vectorio_rectangle_t, &vectorio_rectangle_type);
    // As with the polygon, the color index goes in one higher than the argument: color_index=3 is
    // passed as 4.
    common_hal_vectorio_rectangle_construct(self, abs16(width), abs16(height),
                                            uint16_t(args[ARG_color_index].u_int + 1));
    // Must follow the construct call, because the new vector shape is given this rectangle as the
    // thing it draws. The rectangle then holds the reference that its draw protocol function
    // needs.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(
        OV_OBJ_FROM_PTR(self), args[ARG_pixel_shader].u_obj, int32_t(args[ARG_x].u_int), int32_t(args[ARG_y].u_int));
    return OV_OBJ_FROM_PTR(self);
}

// self goes on as a Python object, since the native function takes ov_obj_t and not the record.
// The int16_t result fits a small int, so nothing is allocated.
static ov_obj_t rectangle_get_width(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_vectorio_rectangle_get_width(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(rectangle_get_width_obj, rectangle_get_width);
// The setter passes a signed 16-bit value, while the constructor passes an unsigned magnitude. A
// non-integer raises in ov_obj_get_int before the rectangle is touched.
static ov_obj_t rectangle_set_width(ov_obj_t self_in, ov_obj_t width) {
    common_hal_vectorio_rectangle_set_width(self_in, int16_t(ov_obj_get_int(width)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(rectangle_set_width_obj, rectangle_set_width);
// With None as the deleter, width can be read and assigned but not deleted; height and color_index
// follow the same pattern.
static const ov_obj_property_t rectangle_width_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&rectangle_get_width_obj), OV_ROM_PTR(&rectangle_set_width_obj), ov_const_none}};

static ov_obj_t rectangle_get_height(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_vectorio_rectangle_get_height(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(rectangle_get_height_obj, rectangle_get_height);
// Handled as width is, and independently of it: assigning one size does not involve the other, so
// resizing both takes two separate updates.
static ov_obj_t rectangle_set_height(ov_obj_t self_in, ov_obj_t height) {
    common_hal_vectorio_rectangle_set_height(self_in, int16_t(ov_obj_get_int(height)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(rectangle_set_height_obj, rectangle_set_height);
static const ov_obj_property_t rectangle_height_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&rectangle_get_height_obj), OV_ROM_PTR(&rectangle_set_height_obj), ov_const_none}};

static ov_obj_t rectangle_get_color_index(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_vectorio_rectangle_get_color_index(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(rectangle_get_color_index_obj, rectangle_get_color_index);
// The index is passed on unchanged here, without the constructor's extra one; keep that difference
// in mind when moving code between the two.
static ov_obj_t rectangle_set_color_index(ov_obj_t self_in, ov_obj_t color_index) {
    common_hal_vectorio_rectangle_set_color_index(self_in, uint16_t(ov_obj_get_int(color_index)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(rectangle_set_color_index_obj, rectangle_set_color_index);
static const ov_obj_property_t rectangle_color_index_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&rectangle_get_color_index_obj), OV_ROM_PTR(&rectangle_set_color_index_obj), ov_const_none}};

// Links the rectangle to the shared drawing code: the getter yields the vector shape stored at
// construction, and the implementation table is the same one the polygon uses.
static const vectorio_draw_protocol_t rectangle_draw_protocol = {
    OV_QSTR_protocol_draw, common_hal_vectorio_rectangle_get_draw_protocol, &vectorio_vector_shape_draw_protocol_impl};

// Width, height and color_index are defined in this file. The other entries are the shared objects
// from VectorShape, which reach the position and shader through the protocol above.
static const ov_rom_map_elem_t rectangle_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&rectangle_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&rectangle_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_color_index), OV_ROM_PTR(&rectangle_color_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_x), OV_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {OV_ROM_QSTR(OV_QSTR_y), OV_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {OV_ROM_QSTR(OV_QSTR_location), OV_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {OV_ROM_QSTR(OV_QSTR_hidden), OV_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {OV_ROM_QSTR(OV_QSTR_pixel_shader), OV_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
    {OV_ROM_QSTR(OV_QSTR_contains), OV_ROM_PTR(&vectorio_vector_shape_contains_obj)},
};
static OV_DEFINE_CONST_DICT(rectangle_locals_dict, rectangle_locals_dict_table);

// Needs the accessor flag for the properties in its locals, and the protocol slot for the shared
// ones among them: without the protocol, shape_core would refuse a rectangle with TypeError.
OV_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, OV_QSTR_Rectangle, OV_TF_SPECIAL_ACCESSORS, make_new,
                         rectangle_make_new, protocol, &rectangle_draw_protocol, locals_dict, &rectangle_locals_dict);
