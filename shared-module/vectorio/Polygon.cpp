// Polygon geometry: the point list and the winding-number inside test.
#include "shared-bindings/vectorio/Polygon.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/runtime.h"

// Keeps a polygon as a flat array of x, y pairs and tests points against it by counting the edges
// that wind around them. The constructor and set_points share one routine for checking and storing
// a list. The area and pixel functions read the same array, and len says how much of it is valid,
// so len must be 0 while the array is being filled.
static vectorio_polygon_t *polygon(ov_obj_t o) { return (vectorio_polygon_t *)OV_OBJ_TO_PTR(o); }

// Checks every item of points_list and installs them; a failure leaves the polygon without points.
static void clobber_points_list(vectorio_polygon_t *self, ov_obj_t points_list) {
    if (!ov_obj_is_type(points_list, &ov_type_list)) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_points, (qstr)OV_QSTR_list,
                                ov_obj_get_type_qstr(points_list));
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_list_get(points_list, &len, &items);
    if (len < 3) {
        ov_raise_TypeError(OV_MSG("Polygon needs at least 3 points"));
    }
    // len holds two values per point in 16 bits: 0x7FFF points give 65534, which still fits, while
    // one more would wrap to 0.
    if (len > 0x7FFF) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be <= %d"), (qstr)OV_QSTR_points, 0x7FFF);
    }
    self->points_list = (int16_t *)m_realloc(self->points_list, len * 2 * sizeof(int16_t));
    // Zeroed before the items are checked, so an error at a later point can't leave a half-written
    // array in use. The list type and length checks above raise before anything is changed.
    self->len = 0;
    for (size_t i = 0; i < len; i++) {
        ov_obj_t point = items[i];
        if (!ov_obj_is_type(point, &ov_type_tuple)) {
            ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), (qstr)OV_QSTR_point, (qstr)OV_QSTR_tuple,
                                    ov_obj_get_type_qstr(point));
        }
        size_t n;
        ov_obj_t *xy;
        ov_obj_tuple_get(point, &n, &xy);
        ov_arg_validate_length(n, 2, OV_QSTR_point);
        ov_int_t x = ov_arg_validate_type_int(xy[0], OV_QSTR_x);
        ov_int_t y = ov_arg_validate_type_int(xy[1], OV_QSTR_y);
        self->points_list[2 * i] = int16_t(ov_arg_validate_int_range(x, -32768, 32767, OV_QSTR_x));
        self->points_list[2 * i + 1] = int16_t(ov_arg_validate_int_range(y, -32768, 32767, OV_QSTR_y));
    }
    // Set last: this is what makes the new points visible to the pixel and area functions.
    self->len = uint16_t(2 * len);
}

void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, ov_obj_t points_list, uint16_t color_index) {
    // Must be null before clobber_points_list, which hands this pointer to m_realloc as the old
    // block.
    self->points_list = nullptr;
    self->len = 0;
    self->color_index = color_index;
    self->on_dirty = vectorio_event_t{OV_OBJ_NULL, nullptr};
    self->draw_protocol_instance = OV_OBJ_NULL;
    clobber_points_list(self, points_list);
}

void common_hal_vectorio_polygon_set_on_dirty(vectorio_polygon_t *self, vectorio_event_t on_dirty) {
    if (self->on_dirty.obj != OV_OBJ_NULL) {
        ov_raise_TypeError(OV_MSG("can only have one parent"));
    }
    self->on_dirty = on_dirty;
}

ov_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    // len counts coordinates, so 8 values make 4 points.
    size_t n = self->len / 2;
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; i++) {
        ov_obj_t xy[2] = {OV_OBJ_NEW_SMALL_INT(self->points_list[2 * i]),
                          OV_OBJ_NEW_SMALL_INT(self->points_list[2 * i + 1])};
        ov_obj_list_append(list, ov_obj_new_tuple(2, xy));
    }
    return list;
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, ov_obj_t points_list) {
    // The old area is marked first, so a list that fails the rules (leaving no points) still gets
    // the old pixels erased.
    vectorio_event_notify(&self->on_dirty);
    clobber_points_list(self, points_list);
    // Marks the area of the new points; when the list is refused the error leaves before this
    // line.
    vectorio_event_notify(&self->on_dirty);
}

// Non-zero winding number. The edge products are 64-bit: coordinate differences span 17 bits.
uint32_t common_hal_vectorio_polygon_get_pixel(ov_obj_t obj, int32_t x, int32_t y) {
    vectorio_polygon_t *self = polygon(obj);
    if (self->len == 0) {
        return 0;
    }
    int winding = 0;
    const int16_t *p = self->points_list;
    size_t n = self->len / 2;
    for (size_t k = 0; k < n; k++) {
        int64_t x1 = p[2 * k], y1 = p[2 * k + 1];
        // The last point joins back to the first, so the list needs no repeated closing point.
        size_t next = k + 1 == n ? 0 : k + 1;
        int64_t x2 = p[2 * next], y2 = p[2 * next + 1];
        // The sign tells on which side of the edge the point lies. In the square (0,0), (4,0),
        // (4,4), (0,4), point (1,1) gets 12 from the edge (4,0)-(4,4) and winding 1; point (5,1)
        // gets -4 there and stays at 0.
        int64_t side = (x2 - x1) * (y - y1) - (x - x1) * (y2 - y1);
        // Each edge covers y from its lower end up to but not including its upper end. A corner
        // shared by two edges is thus not counted twice, and horizontal edges count for nothing.
        if (y1 <= y) {
            if (y2 > y && side > 0) {
                winding++;
            }
        } else if (y2 <= y && side < 0) {
            winding--;
        }
    }
    return winding != 0 ? self->color_index : 0;
}

void common_hal_vectorio_polygon_get_area(ov_obj_t obj, displayio_area_t *out_area) {
    vectorio_polygon_t *self = polygon(obj);
    // The starting values are the opposite extremes, so the first point replaces all four.
    int16_t x1 = 32767, y1 = 32767, x2 = -32768, y2 = -32768;
    for (size_t i = 0; i + 1 < self->len; i += 2) {
        int16_t x = self->points_list[i], y = self->points_list[i + 1];
        x1 = x < x1 ? x : x1;
        x2 = x > x2 ? x : x2;
        y1 = y < y1 ? y : y1;
        y2 = y > y2 ? y : y2;
    }
    if (self->len == 0) {
        // No points: an empty area (the polygon draws nothing).
        x1 = x2 = y1 = y2 = 0;
    }
    out_area->x1 = x1;
    out_area->y1 = y1;
    // The largest x and y serve as exclusive ends without a + 1, which agrees with get_pixel:
    // points on the far right or bottom edge are outside.
    out_area->x2 = x2;
    out_area->y2 = y2;
}

uint16_t common_hal_vectorio_polygon_get_color_index(ov_obj_t obj) { return uint16_t(polygon(obj)->color_index - 1); }
void common_hal_vectorio_polygon_set_color_index(ov_obj_t obj, uint16_t color_index) {
    vectorio_polygon_t *self = polygon(obj);
    // Index 0 is stored as 1 so that it differs from "draws nothing"; 65535 wraps to 0.
    self->color_index = uint16_t(color_index + 1);
    vectorio_event_notify(&self->on_dirty);
}

ov_obj_t common_hal_vectorio_polygon_get_draw_protocol(ov_obj_t obj) { return polygon(obj)->draw_protocol_instance; }
