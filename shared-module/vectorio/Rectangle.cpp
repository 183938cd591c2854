// Rectangle geometry.
#include "shared-bindings/vectorio/Rectangle.h"

#include "py/runtime.h"

// Describes a rectangle to its vector shape through an area and a pixel test, both starting at (0,
// 0) and excluding the far edges. Setters store the value before notifying on_dirty, since the
// owner reads the new area from that call.
static vectorio_rectangle_t *rectangle(ov_obj_t o) { return (vectorio_rectangle_t *)OV_OBJ_TO_PTR(o); }

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint16_t width, uint16_t height,
                                             uint16_t color_index) {
    self->width = width;
    self->height = height;
    // Stored as passed, without the + 1 that set_color_index applies, so a caller must pass the
    // shifted value.
    self->color_index = color_index;
    self->on_dirty = vectorio_event_t{OV_OBJ_NULL, nullptr};
    self->draw_protocol_instance = OV_OBJ_NULL;
}

void common_hal_vectorio_rectangle_set_on_dirty(vectorio_rectangle_t *self, vectorio_event_t on_dirty) {
    // Only one owner can be told of changes, so a second is refused rather than replacing the
    // first.
    if (self->on_dirty.obj != OV_OBJ_NULL) {
        ov_raise_TypeError(OV_MSG("can only have one parent"));
    }
    self->on_dirty = on_dirty;
}

uint32_t common_hal_vectorio_rectangle_get_pixel(ov_obj_t obj, int32_t x, int32_t y) {
    vectorio_rectangle_t *self = rectangle(obj);
    // Width 3 covers x = 0, 1 and 2; a zero width or height contains no point.
    if (x >= 0 && y >= 0 && x < self->width && y < self->height) {
        return self->color_index;
    }
    return 0;
}

void common_hal_vectorio_rectangle_get_area(ov_obj_t obj, displayio_area_t *out_area) {
    vectorio_rectangle_t *self = rectangle(obj);
    out_area->x1 = 0;
    out_area->y1 = 0;
    out_area->x2 = vectorio_clamp16(self->width);
    out_area->y2 = vectorio_clamp16(self->height);
}

int16_t common_hal_vectorio_rectangle_get_width(ov_obj_t obj) { return int16_t(rectangle(obj)->width); }
void common_hal_vectorio_rectangle_set_width(ov_obj_t obj, int16_t width) {
    vectorio_rectangle_t *self = rectangle(obj);
    // A negative width counts by its size and doesn't extend to the left: -5 becomes 5. -32768
    // becomes 32768, which the unsigned field can hold.
    self->width = uint16_t(width < 0 ? -int32_t(width) : width);
    vectorio_event_notify(&self->on_dirty);
}
int16_t common_hal_vectorio_rectangle_get_height(ov_obj_t obj) { return int16_t(rectangle(obj)->height); }
void common_hal_vectorio_rectangle_set_height(ov_obj_t obj, int16_t height) {
    vectorio_rectangle_t *self = rectangle(obj);
    self->height = uint16_t(height < 0 ? -int32_t(height) : height);
    vectorio_event_notify(&self->on_dirty);
}

uint16_t common_hal_vectorio_rectangle_get_color_index(ov_obj_t obj) {
    // Undoes the stored shift; a stored 0 reads back as 65535.
    return uint16_t(rectangle(obj)->color_index - 1);
}
void common_hal_vectorio_rectangle_set_color_index(ov_obj_t obj, uint16_t color_index) {
    vectorio_rectangle_t *self = rectangle(obj);
    self->color_index = uint16_t(color_index + 1);
    vectorio_event_notify(&self->on_dirty);
}

ov_obj_t common_hal_vectorio_rectangle_get_draw_protocol(ov_obj_t obj) {
    return rectangle(obj)->draw_protocol_instance;
}
