// The vector shape core: screen areas, per-pixel fill through the shader, refresh areas.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/vectorio/Circle.h"
#include "shared-bindings/vectorio/Polygon.h"
#include "shared-bindings/vectorio/Rectangle.h"

// Places a shape on the display and paints it through a palette or colour converter.
// vectorio_vector_shape_make_new stores the shape's area and pixel functions and registers
// set_dirty as its change event. Changes to the shape, location or transform end in set_dirty,
// which recomputes current_area and adds the place just left to ephemeral_dirty_area. For a
// refresh, get_refresh_areas reports what to redraw, fill_area paints inside current_area, and
// finish_refresh then clears the marks, so it must come last.
static vectorio_vector_shape_t *core(ov_obj_t self) { return (vectorio_vector_shape_t *)OV_OBJ_TO_PTR(self); }

// Returns null when the object is not a palette, which callers use as their type test.
static displayio_palette_t *as_palette(ov_obj_t o) {
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_palette_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_palette_t *)OV_OBJ_TO_PTR(n);
}
static displayio_colorconverter_t *as_colorconverter(ov_obj_t o) {
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_colorconverter_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_colorconverter_t *)OV_OBJ_TO_PTR(n);
}

// Where the shape's own area lands on the display.
static void screen_area(vectorio_vector_shape_t *self, displayio_area_t *out) {
    displayio_area_t a;
    self->ishape.get_area(self->ishape.shape, &a);
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int32_t x1 = a.x1, x2 = a.x2, y1 = a.y1, y2 = a.y2;
    // The cast reads the offset as signed 16-bit, so a group placed left of or above the display
    // gives a negative value.
    int32_t tx = int16_t(t->x), ty = int16_t(t->y);
    int32_t offset_x, offset_y;
    if (!t->transpose_xy) {
        // dx and dy multiply only the location; the shape's own coordinates map one to one, so a
        // larger dx moves the shape further without enlarging it.
        offset_x = tx + t->dx * self->x;
        // Mirroring turns the half-open range x1..x2 into -x2..-x1. With area 0..3, dx = -1, tx =
        // 10 and location 2, the offset is 10 - 2 - 1 = 7 and the ends become 1 and -2; sorted and
        // shifted they give 5..8, which is pixels 5, 6 and 7.
        if (t->dx < 1) {
            x1 = 1 - x1;
            x2 = 1 - x2;
            offset_x -= 1;
        }
        offset_y = ty + t->dy * self->y;
        if (t->dy < 1) {
            y1 = 1 - y1;
            y2 = 1 - y2;
            offset_y -= 1;
        }
    } else {
        // With the axes exchanged, the shape's y runs along display x. So dx goes with the
        // location's y and mirrors the y range, and the ranges trade places only after both
        // mirrorings.
        offset_x = tx + t->dx * self->y;
        if (t->dx < 1) {
            y1 = 1 - y1;
            y2 = 1 - y2;
            offset_x -= 1;
        }
        offset_y = ty + t->dy * self->x;
        if (t->dy < 1) {
            x1 = 1 - x1;
            x2 = 1 - x2;
            offset_y -= 1;
        }
        int32_t s = x1;
        x1 = y1;
        y1 = s;
        s = x2;
        x2 = y2;
        y2 = s;
    }
    // Mirroring reverses the ends, and the area needs its smaller end first.
    if (x1 > x2) {
        int32_t s = x1;
        x1 = x2;
        x2 = s;
    }
    if (y1 > y2) {
        int32_t s = y1;
        y1 = y2;
        y2 = s;
    }
    // The sums are made in 32 bits and narrowed last, so a shape far off the display can't wrap
    // round into view.
    out->x1 = vectorio_clamp16(x1 + offset_x);
    out->x2 = vectorio_clamp16(x2 + offset_x);
    out->y1 = vectorio_clamp16(y1 + offset_y);
    out->y2 = vectorio_clamp16(y2 + offset_y);
}

// Shape coordinates of display pixel (px, py).
static void screen_to_shape(vectorio_vector_shape_t *self, int32_t px, int32_t py, int32_t *sx, int32_t *sy) {
    // The exact inverse of screen_area; the two must change together, or pixels would be looked up
    // outside the area that was marked.
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int32_t tx = int16_t(t->x), ty = int16_t(t->y);
    if (!t->transpose_xy) {
        *sx = px - tx - t->dx * self->x;
        *sy = py - ty - t->dy * self->y;
        // Pixels are cells, hence the - 1. In the example of screen_area, pixel 7 gives 7 - 10 + 2
        // = -1 and then 0, and pixel 5 gives -3 and then 2, so 5..7 map onto 2..0.
        if (t->dx < 1) {
            *sx = -*sx - 1;
        }
        if (t->dy < 1) {
            *sy = -*sy - 1;
        }
    } else {
        *sx = py - ty - t->dy * self->x;
        *sy = px - tx - t->dx * self->y;
        // dx belongs to display x, which carries the shape's y here, so it flips sy and not sx.
        if (t->dx < 1) {
            *sy = -*sy - 1;
        }
        if (t->dy < 1) {
            *sx = -*sx - 1;
        }
    }
}

void common_hal_vectorio_vector_shape_set_dirty(ov_obj_t self_in) {
    vectorio_vector_shape_t *self = core(self_in);
    displayio_area_t area;
    screen_area(self, &area);
    // The old place must be saved before current_area is overwritten. Several moves before one
    // refresh add up: from 0..10 to 5..15 to 20..30 leaves 0..15 to erase and 20..30 to draw.
    if (!displayio_area_equal(&area, &self->current_area)) {
        displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&area, &self->current_area);
    }
    // Set even when the area is unchanged, since a new colour or a moved inner point alters pixels
    // within the same bounds.
    self->current_area_dirty = true;
}

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, ov_obj_t shape,
                                                get_area_function get_area, get_pixel_function get_pixel,
                                                ov_obj_t pixel_shader, int32_t x, int32_t y) {
    self->x = int16_t(ov_arg_validate_int_range(x, -32768, 32767, OV_QSTR_x));
    self->y = int16_t(ov_arg_validate_int_range(y, -32768, 32767, OV_QSTR_y));
    self->pixel_shader = pixel_shader;
    self->ishape.shape = shape;
    self->ishape.get_area = get_area;
    self->ishape.get_pixel = get_pixel;
    // Holds the place of a group's transform until update_transform supplies one, so the pointer
    // can be followed from the start.
    self->absolute_transform = &null_transform;
    self->hidden = false;
    self->in_group = false;
    self->ephemeral_dirty_area = displayio_area_t{0, 0, 0, 0, nullptr};
    // screen_area writes just the four coordinates, so the next link has to be cleared here.
    self->current_area = displayio_area_t{0, 0, 0, 0, nullptr};
    // Needs the location, the shape functions and the transform, so it comes after all of them.
    screen_area(self, &self->current_area);
    self->current_area_dirty = true;
}

bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y) {
    int32_t sx, sy;
    // x and y are display coordinates, mapped as in fill_area. The hidden flag is not consulted,
    // and a shape whose stored colour index is 0 contains nothing.
    screen_to_shape(self, x, y, &sx, &sy);
    return self->ishape.get_pixel(self->ishape.shape, sx, sy) != 0;
}

int16_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self) { return self->x; }
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, ov_int_t x) {
    // An unchanged value returns early and causes no redraw.
    if (x == self->x) {
        return;
    }
    self->x = int16_t(ov_arg_validate_int_range(x, -32768, 32767, OV_QSTR_x));
    common_hal_vectorio_vector_shape_set_dirty(OV_OBJ_FROM_PTR(self));
}
int16_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self) { return self->y; }
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, ov_int_t y) {
    if (y == self->y) {
        return;
    }
    self->y = int16_t(ov_arg_validate_int_range(y, -32768, 32767, OV_QSTR_y));
    common_hal_vectorio_vector_shape_set_dirty(OV_OBJ_FROM_PTR(self));
}

ov_obj_t common_hal_vectorio_vector_shape_get_location(vectorio_vector_shape_t *self) {
    ov_obj_t items[2] = {OV_OBJ_NEW_SMALL_INT(self->x), OV_OBJ_NEW_SMALL_INT(self->y)};
    return ov_obj_new_tuple(2, items);
}

void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, ov_obj_t location) {
    if (!ov_obj_is_type(location, &ov_type_tuple)) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_location, (qstr)OV_QSTR_tuple,
                                ov_obj_get_type_qstr(location));
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(location, &len, &items);
    ov_arg_validate_length(len, 2, OV_QSTR_location);
    ov_int_t x = ov_arg_validate_type_int(items[0], OV_QSTR_x);
    ov_int_t y = ov_arg_validate_type_int(items[1], OV_QSTR_y);
    bool changed = false;
    if (x != self->x) {
        self->x = int16_t(ov_arg_validate_int_range(x, -32768, 32767, OV_QSTR_x));
        changed = true;
    }
    if (y != self->y) {
        self->y = int16_t(ov_arg_validate_int_range(y, -32768, 32767, OV_QSTR_y));
        changed = true;
    }
    // Both coordinates are stored before the single call, so no area is marked for the passing
    // state of new x with old y.
    if (changed) {
        common_hal_vectorio_vector_shape_set_dirty(OV_OBJ_FROM_PTR(self));
    }
}

bool common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self) { return self->hidden; }
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    self->hidden = hidden;
    // current_area is kept while hidden, so the refresh still covers the place and lower layers
    // can reappear there, while fill_area draws nothing.
    common_hal_vectorio_vector_shape_set_dirty(OV_OBJ_FROM_PTR(self));
}

ov_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self) { return self->pixel_shader; }
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, ov_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    common_hal_vectorio_vector_shape_set_dirty(OV_OBJ_FROM_PTR(self));
}

// ---- the draw protocol ----

bool vectorio_vector_shape_fill_area(ov_obj_t self_in, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    vectorio_vector_shape_t *self = core(self_in);
    displayio_area_t overlap;
    // False tells the caller that the area is not fully covered by this shape.
    if (self->hidden || !displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    // Starts true only if the shape's bounds cover the whole requested area; a pixel outside the
    // shape or a transparent one clears it below.
    bool full = displayio_area_equal(&overlap, area);
    uint16_t w = displayio_area_width(area);
    displayio_palette_t *palette = as_palette(self->pixel_shader);
    displayio_colorconverter_t *converter = palette == nullptr ? as_colorconverter(self->pixel_shader) : nullptr;
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        for (int32_t x = overlap.x1; x < overlap.x2; x++) {
            // The index counts from the corner of the requested area, not of the overlap: with the
            // corner at (10, 5) and w = 20, pixel (12, 6) is 1 * 20 + 2 = 22.
            uint32_t i = uint32_t(y - area->y1) * w + uint32_t(x - area->x1);
            // Already claimed by another layer. It counts as covered, so full is left alone.
            if (displayio_mask_get(mask, i)) {
                continue;
            }
            int32_t sx, sy;
            screen_to_shape(self, x, y, &sx, &sy);
            uint32_t value = self->ishape.get_pixel(self->ishape.shape, sx, sy);
            if (value == 0) {
                full = false;
                continue;
            }
            displayio_input_pixel_t input = {};
            // Undoes the shape's + 1: a stored 1 selects entry 0.
            input.pixel = value - 1;
            input.x = uint16_t(x);
            input.y = uint16_t(y);
            displayio_output_pixel_t output = {0, true};
            if (palette != nullptr) {
                displayio_palette_get_color(palette, colorspace, &input, &output);
            } else if (converter != nullptr) {
                displayio_colorconverter_convert(converter, colorspace, &input, &output);
            }
            if (!output.opaque) {
                // A transparent entry still claims the pixel: it shows as 0 over lower layers.
                full = false;
                output.pixel = 0;
            }
            displayio_mask_set(mask, i);
            displayio_pixel_store(colorspace, buffer, w, i, output.pixel);
        }
    }
    return full;
}

bool vectorio_vector_shape_get_dirty_area(ov_obj_t self_in, displayio_area_t *out_area) {
    vectorio_vector_shape_t *self = core(self_in);
    // Gives one box around both the old and the new place, whether or not anything is dirty.
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out_area);
    return true;
}

void vectorio_vector_shape_update_transform(ov_obj_t self_in, displayio_buffer_transform_t *group_transform) {
    vectorio_vector_shape_t *self = core(self_in);
    // The pointer is kept, not a copy, so the transform has to outlive its use here.
    self->absolute_transform = group_transform == nullptr ? &null_transform : group_transform;
    // Needed even when the pointer is the same: the values behind it may have changed, and
    // screen_to_shape reads them at once, while current_area stays old until it is recomputed.
    common_hal_vectorio_vector_shape_set_dirty(self_in);
}

static bool shader_needs_refresh(ov_obj_t shader) {
    if (displayio_palette_t *p = as_palette(shader)) {
        return displayio_palette_needs_refresh(p);
    }
    if (displayio_colorconverter_t *c = as_colorconverter(shader)) {
        return displayio_colorconverter_needs_refresh(c);
    }
    return false;
}

displayio_area_t *vectorio_vector_shape_get_refresh_areas(ov_obj_t self_in, displayio_area_t *tail) {
    vectorio_vector_shape_t *self = core(self_in);
    bool ephemeral_empty = displayio_area_empty(&self->ephemeral_dirty_area);
    // Neither the shape nor its shader changed, so at most the place it left remains to be
    // redrawn. Areas are put in front of tail and the new head is returned; with nothing to add,
    // that is tail itself.
    if (!self->current_area_dirty && !shader_needs_refresh(self->pixel_shader)) {
        if (ephemeral_empty) {
            return tail;
        }
        self->ephemeral_dirty_area.next = tail;
        return &self->ephemeral_dirty_area;
    }
    if (ephemeral_empty) {
        // A shader change alone can lead here. Setting the flag keeps finish_refresh from
        // returning early, so the shader's own refresh gets finished too.
        self->current_area_dirty = true;
        self->current_area.next = tail;
        return &self->current_area;
    }
    displayio_area_t overlap, u;
    int64_t overlap_size = displayio_area_compute_overlap(&self->current_area, &self->ephemeral_dirty_area, &overlap)
                               ? displayio_area_size(&overlap)
                               : 0;
    displayio_area_union(&self->current_area, &self->ephemeral_dirty_area, &u);
    int64_t union_size = displayio_area_size(&u);
    int64_t current_size = displayio_area_size(&self->current_area);
    int64_t dirty_size = displayio_area_size(&self->ephemeral_dirty_area);
    int64_t smaller = current_size < dirty_size ? current_size : dirty_size;
    // The right side is the number of pixels in the union that belong to neither area. Two 10x10
    // areas 50 apart have a union of 600 and waste 400; as 100 < 400, they are sent separately.
    // Shifted by 5, the union is 150 and the overlap 50, the waste is 0, and they are merged.
    if (smaller < overlap_size + union_size - dirty_size - current_size) {
        self->ephemeral_dirty_area.next = tail;
        self->current_area.next = &self->ephemeral_dirty_area;
        return &self->current_area;
    }
    // The union goes into the ephemeral area because current_area must go on describing where the
    // shape is.
    displayio_area_copy(&u, &self->ephemeral_dirty_area);
    self->ephemeral_dirty_area.next = tail;
    return &self->ephemeral_dirty_area;
}

void vectorio_vector_shape_finish_refresh(ov_obj_t self_in) {
    vectorio_vector_shape_t *self = core(self_in);
    // With nothing pending here, the shader's refresh state is left untouched.
    if (displayio_area_empty(&self->ephemeral_dirty_area) && !self->current_area_dirty) {
        return;
    }
    // Zero width makes the area empty, so the next move starts a fresh union.
    self->ephemeral_dirty_area.x2 = self->ephemeral_dirty_area.x1;
    self->ephemeral_dirty_area.next = nullptr;
    // The links belonged to this refresh's list and must not lead into a later one.
    self->current_area.next = nullptr;
    self->current_area_dirty = false;
    if (displayio_palette_t *p = as_palette(self->pixel_shader)) {
        displayio_palette_finish_refresh(p);
    } else if (displayio_colorconverter_t *c = as_colorconverter(self->pixel_shader)) {
        displayio_colorconverter_finish_refresh(c);
    }
}

bool vectorio_vector_shape_set_in_group(ov_obj_t self_in, bool in_group) {
    vectorio_vector_shape_t *self = core(self_in);
    // The old state is returned so that the caller can tell whether the shape was already in a
    // group.
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}

// The entries are matched by position, so their order must follow the fields of the struct.
const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl = {
    vectorio_vector_shape_fill_area,         vectorio_vector_shape_get_dirty_area,
    vectorio_vector_shape_update_transform,  vectorio_vector_shape_finish_refresh,
    vectorio_vector_shape_get_refresh_areas, common_hal_vectorio_vector_shape_set_dirty,
    vectorio_vector_shape_set_in_group,
};

// ---- construction through a shape ----

ov_obj_t vectorio_vector_shape_make_new(ov_obj_t shape, ov_obj_t pixel_shader, int32_t x, int32_t y) {
    // Checked before allocating, so drawing can count on one of the two shader kinds for a shape
    // made here.
    if (as_palette(pixel_shader) == nullptr && as_colorconverter(pixel_shader) == nullptr) {
        ov_raise_TypeError_varg(OV_MSG("unsupported %q type"), (qstr)OV_QSTR_pixel_shader);
    }
    vectorio_vector_shape_t *self = ov_obj_malloc(vectorio_vector_shape_t, &vectorio_vector_shape_type);
    vectorio_event_t on_dirty = {OV_OBJ_FROM_PTR(self), common_hal_vectorio_vector_shape_set_dirty};
    if (ov_obj_is_type(shape, &vectorio_polygon_type)) {
        common_hal_vectorio_vector_shape_construct(self, shape, common_hal_vectorio_polygon_get_area,
                                                   common_hal_vectorio_polygon_get_pixel, pixel_shader, x, y);
        // Registered after construction, as the event needs a complete object to work on. It
        // raises if the shape already has an owner, and that owner then stays in place.
        common_hal_vectorio_polygon_set_on_dirty((vectorio_polygon_t *)OV_OBJ_TO_PTR(shape), on_dirty);
    } else if (ov_obj_is_type(shape, &vectorio_rectangle_type)) {
        common_hal_vectorio_vector_shape_construct(self, shape, common_hal_vectorio_rectangle_get_area,
                                                   common_hal_vectorio_rectangle_get_pixel, pixel_shader, x, y);
        common_hal_vectorio_rectangle_set_on_dirty((vectorio_rectangle_t *)OV_OBJ_TO_PTR(shape), on_dirty);
    } else if (ov_obj_is_type(shape, &vectorio_circle_type)) {
        common_hal_vectorio_vector_shape_construct(self, shape, common_hal_vectorio_circle_get_area,
                                                   common_hal_vectorio_circle_get_pixel, pixel_shader, x, y);
        common_hal_vectorio_circle_set_on_dirty((vectorio_circle_t *)OV_OBJ_TO_PTR(shape), on_dirty);
    } else {
        ov_raise_TypeError_varg(OV_MSG("unsupported %q type"), (qstr)OV_QSTR_shape);
    }
    return OV_OBJ_FROM_PTR(self);
}
