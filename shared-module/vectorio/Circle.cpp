// Circle geometry: inside by the 1-norm or the 2-norm, in 64-bit arithmetic.
#include "shared-bindings/vectorio/Circle.h"

#include "py/runtime.h"

// Answers the two questions a vector shape asks of a circle: which area it covers and whether a
// point is inside. Setters store first and notify on_dirty afterwards, because the owner reads the
// new area during that call.
static vectorio_circle_t *circle(ov_obj_t o) { return (vectorio_circle_t *)OV_OBJ_TO_PTR(o); }

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index) {
    self->radius = radius;
    self->color_index = color_index;
    self->on_dirty = vectorio_event_t{OV_OBJ_NULL, nullptr};
    self->draw_protocol_instance = OV_OBJ_NULL;
}

void common_hal_vectorio_circle_set_on_dirty(vectorio_circle_t *self, vectorio_event_t on_dirty) {
    // A second owner is refused, as there is room for one event and the first owner would stop
    // hearing of changes.
    if (self->on_dirty.obj != OV_OBJ_NULL) {
        ov_raise_TypeError(OV_MSG("can only have one parent"));
    }
    self->on_dirty = on_dirty;
}

uint32_t common_hal_vectorio_circle_get_pixel(ov_obj_t obj, int32_t x, int32_t y) {
    vectorio_circle_t *self = circle(obj);
    // A radius reaches 32768 and a mapped coordinate 2^17: squares and sums need 64 bits.
    int64_t r = self->radius;
    // Widened before negation, so even the lowest int32 value has a magnitude.
    int64_t ax = x < 0 ? -int64_t(x) : x, ay = y < 0 ? -int64_t(y) : y;
    // The sum test accepts the inner diamond without multiplying. With r = 5, point (3, 4) fails
    // it, since 7 > 5, but 9 + 16 <= 25 accepts it; (4, 4) gives 32 and is outside.
    if (ax + ay <= r || (ax <= r && ay <= r && ax * ax + ay * ay <= r * r)) {
        return self->color_index;
    }
    return 0;
}

void common_hal_vectorio_circle_get_area(ov_obj_t obj, displayio_area_t *out_area) {
    int32_t r = circle(obj)->radius;
    out_area->x1 = vectorio_clamp16(-r - 1);
    out_area->y1 = vectorio_clamp16(-r - 1);
    out_area->x2 = vectorio_clamp16(r + 1);
    out_area->y2 = vectorio_clamp16(r + 1);
}

int16_t common_hal_vectorio_circle_get_radius(ov_obj_t obj) { return int16_t(circle(obj)->radius); }
void common_hal_vectorio_circle_set_radius(ov_obj_t obj, int16_t radius) {
    vectorio_circle_t *self = circle(obj);
    // A negative radius counts by its size: -5 becomes 5, and -32768 becomes 32768, which fits the
    // unsigned field.
    self->radius = uint16_t(radius < 0 ? -int32_t(radius) : radius);
    vectorio_event_notify(&self->on_dirty);
}

uint16_t common_hal_vectorio_circle_get_color_index(ov_obj_t obj) { return uint16_t(circle(obj)->color_index - 1); }
void common_hal_vectorio_circle_set_color_index(ov_obj_t obj, uint16_t color_index) {
    vectorio_circle_t *self = circle(obj);
    // The shift keeps 0 free for "draws nothing"; index 65535 wraps to 0.
    self->color_index = uint16_t(color_index + 1);
    vectorio_event_notify(&self->on_dirty);
}

ov_obj_t common_hal_vectorio_circle_get_draw_protocol(ov_obj_t obj) { return circle(obj)->draw_protocol_instance; }
