// The vector shape core's C operations and the properties every shape type shares.
#pragma once

#include "py/obj.h"
#include "py/objtype.h"
#include "shared-module/vectorio/VectorShape.h"

// Declares the position, visibility, pixel shader and hit-test operations that the shape types
// share, so each one needs to supply only its own geometry. A shape hands that geometry to the
// core as two callbacks at construction, and the core then works through them. The property and
// function objects at the end are defined once and placed in several type tables.
extern const ov_obj_type_t vectorio_vector_shape_type;

// The core for shape (a Circle, Polygon or Rectangle), registered as the shape's listener.
ov_obj_t vectorio_vector_shape_make_new(ov_obj_t shape, ov_obj_t pixel_shader, int32_t x, int32_t y);
// get_area and get_pixel carry everything specific to the kind of shape, so the core needs no
// knowledge of which one it serves.
void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, ov_obj_t shape,
                                                get_area_function get_area, get_pixel_function get_pixel,
                                                ov_obj_t pixel_shader, int32_t x, int32_t y);
// Takes a plain object, unlike its neighbours, so the implementation has to convert it to the
// core's struct itself.
void common_hal_vectorio_vector_shape_set_dirty(ov_obj_t self);
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y);
int16_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self);
// The new value arrives as a full ov_int_t but is read back as int16_t, so only -32768..32767 can
// survive the round trip.
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, ov_int_t x);
int16_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, ov_int_t y);
ov_obj_t common_hal_vectorio_vector_shape_get_location(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, ov_obj_t location);
bool common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
ov_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, ov_obj_t pixel_shader);

// Shared members, installed in each shape type's table.
extern const ov_obj_property_t vectorio_vector_shape_x_obj;
extern const ov_obj_property_t vectorio_vector_shape_y_obj;
extern const ov_obj_property_t vectorio_vector_shape_location_obj;
extern const ov_obj_property_t vectorio_vector_shape_hidden_obj;
extern const ov_obj_property_t vectorio_vector_shape_pixel_shader_obj;
extern const ov_obj_fun_builtin_fixed_t vectorio_vector_shape_contains_obj;
