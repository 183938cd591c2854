// bitmaptools drawing and filling.
#include "shared-bindings/bitmaptools/__init__.h"

#include "py/obj.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "supervisor/shared/background_callback.h"

template <typename T> static T min_of(T a, T b) { return a < b ? a : b; }
template <typename T> static T max_of(T a, T b) { return a > b ? a : b; }

static int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Marks (x1, y1, x2, y2) dirty; the bitmap clips it.
static void mark(displayio_bitmap_t *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    displayio_area_t area = {clamp16(x1), clamp16(y1), clamp16(x2), clamp16(y2), nullptr};
    displayio_bitmap_set_dirty_area(b, &area);
}

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2,
                                        int16_t y2, uint32_t value) {
    displayio_area_t area = {x1, y1, x2, y2, nullptr};
    displayio_area_canon(&area);
    displayio_area_t whole = {0, 0, int16_t(destination->width), int16_t(destination->height), nullptr};
    displayio_area_t clipped;
    if (!displayio_area_compute_overlap(&area, &whole, &clipped)) {
        return;
    }
    displayio_bitmap_set_dirty_area(destination, &clipped);
    for (int16_t x = clipped.x1; x < clipped.x2; x++) {
        for (int16_t y = clipped.y1; y < clipped.y2; y++) {
            displayio_bitmap_write_pixel(destination, x, y, value);
        }
    }
}

void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color) {
    for (int16_t x = 0; x < destination->width; x++) {
        for (int16_t y = 0; y < destination->height; y++) {
            if (common_hal_displayio_bitmap_get_pixel(destination, x, y) == old_color) {
                displayio_bitmap_write_pixel(destination, x, y, new_color);
            }
        }
    }
    mark(destination, 0, 0, destination->width, destination->height);
}

// The line's pixels, without dirty marking.
static void line_pixels(displayio_bitmap_t *b, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t value) {
    if (x0 == x1) {
        int32_t from = max_of<int32_t>(min_of(y0, y1), 0), to = min_of<int32_t>(max_of(y0, y1), b->height - 1);
        for (int32_t y = from; y <= to; y++) {
            displayio_bitmap_write_pixel(b, x0, int16_t(y), value);
        }
        return;
    }
    if (y0 == y1) {
        int32_t from = max_of<int32_t>(min_of(x0, x1), 0), to = min_of<int32_t>(max_of(x0, x1), b->width - 1);
        for (int32_t x = from; x <= to; x++) {
            displayio_bitmap_write_pixel(b, int16_t(x), y0, value);
        }
        return;
    }
    int32_t ax = x0, ay = y0, bx = x1, by = y1;
    bool steep = (by > ay ? by - ay : ay - by) > (bx > ax ? bx - ax : ax - bx);
    if (steep) {
        int32_t t = ax; ax = ay; ay = t;
        t = bx; bx = by; by = t;
    }
    if (ax > bx) {
        int32_t t = ax; ax = bx; bx = t;
        t = ay; ay = by; by = t;
    }
    int32_t dx = bx - ax, dy = by > ay ? by - ay : ay - by;
    int32_t err = dx / 2, ystep = ay < by ? 1 : -1, y = ay;
    for (int32_t x = ax; x <= bx; x++) {
        if (steep) {
            displayio_bitmap_write_pixel(b, clamp16(y), clamp16(x), value);
        } else {
            displayio_bitmap_write_pixel(b, clamp16(x), clamp16(y), value);
        }
        err -= dy;
        if (err < 0) {
            y += ystep;
            err += dx;
        }
    }
}

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value) {
    mark(destination, min_of(x0, x1), min_of(y0, y1), int32_t(max_of(x0, x1)) + 1, int32_t(max_of(y0, y1)) + 1);
    line_pixels(destination, x0, y0, x1, y1, value);
}

static int32_t point_at(const void *values, size_t size, size_t i) {
    switch (size) {
        case 2: return ((const int16_t *)values)[i];
        case 4: return ((const int32_t *)values)[i];
        default: return ((const int8_t *)values)[i];
    }
}

void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t point_size, size_t point_count, uint32_t value, bool close) {
    if (point_count == 0) {
        return;
    }
    int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
    for (size_t i = 0; i < point_count; i++) {
        int32_t x = point_at(xs, point_size, i), y = point_at(ys, point_size, i);
        min_x = min_of(min_x, x);
        min_y = min_of(min_y, y);
        max_x = max_of(max_x, x);
        max_y = max_of(max_y, y);
        if (i + 1 < point_count || (close && point_count > 1)) {
            size_t j = (i + 1) % point_count;
            line_pixels(destination, clamp16(x), clamp16(y), clamp16(point_at(xs, point_size, j)),
                        clamp16(point_at(ys, point_size, j)), value);
        }
    }
    if (point_count == 1 && close) {   // the last point joined to the first: itself
        line_pixels(destination, clamp16(min_x), clamp16(min_y), clamp16(min_x), clamp16(min_y), value);
    }
    // One past the largest coordinates: the last row and column are drawn too.
    mark(destination, min_x, min_y, max_x + 1, max_y + 1);
}

void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int32_t radius,
                                        uint32_t value) {
    // Clamped to 16 bits, and everything wide, so no step overflows; the dirty rectangle reaches
    // one past the circle's last row and column.
    int32_t r = min_of<int32_t>(radius, 32767);
    mark(destination, int32_t(x) - r, int32_t(y) - r, int32_t(x) + r + 1, int32_t(y) + r + 1);
    int32_t cx = max_of<int32_t>(0, min_of<int32_t>(x, destination->width));
    int32_t cy = max_of<int32_t>(0, min_of<int32_t>(y, destination->height));
    int32_t i = 0, d = 3 - 2 * r;
    uint32_t steps = 0;
    while (r >= i) {
        const int32_t points[8][2] = {{cx + i, cy + r}, {cx - i, cy + r}, {cx + i, cy - r}, {cx - i, cy - r},
                                      {cx + r, cy + i}, {cx - r, cy + i}, {cx + r, cy - i}, {cx - r, cy - i}};
        for (const auto &p : points) {
            displayio_bitmap_write_pixel(destination, clamp16(p[0]), clamp16(p[1]), value);
        }
        if (d > 0) {
            d += 4 * (i - r) + 10;
            r -= 1;
        } else {
            d += 4 * i + 6;
        }
        i += 1;
        if (++steps % 256 == 0) {
            background_callback_run_all();
            if (ov_hal_is_interrupted()) {
                return;
            }
        }
    }
}

void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y, uint32_t fill_color,
                                          uint32_t replaced_color) {
    if (replaced_color == uint32_t(BITMAPTOOLS_NO_COLOR)) {
        replaced_color = common_hal_displayio_bitmap_get_pixel(destination, x, y);
    }
    if (replaced_color == fill_color) {
        return;
    }
    ov_obj_t queue = ov_obj_new_list(0, nullptr);
    ov_obj_t start[2] = {OV_OBJ_NEW_SMALL_INT(x), OV_OBJ_NEW_SMALL_INT(y)};
    ov_obj_list_append(queue, ov_obj_new_tuple(2, start));
    int32_t min_x = x, min_y = y, max_x = x, max_y = y;
    for (;;) {
        size_t len;
        ov_obj_t *items;
        ov_obj_list_get(queue, &len, &items);
        if (len == 0) {
            break;
        }
        ov_obj_t point = ov_obj_list_pop(queue, 0);
        ov_obj_t *xy;
        ov_obj_get_array_fixed_n(point, 2, &xy);
        int16_t px = int16_t(OV_OBJ_SMALL_INT_VALUE(xy[0])), py = int16_t(OV_OBJ_SMALL_INT_VALUE(xy[1]));
        if (common_hal_displayio_bitmap_get_pixel(destination, px, py) != replaced_color) {
            continue;
        }
        displayio_bitmap_write_pixel(destination, px, py, fill_color);
        const int32_t next[4][3] = {{px, py - 1, py > 0}, {px - 1, py, px > 0},
                                    {px + 1, py, px + 1 < destination->width},
                                    {px, py + 1, py + 1 < destination->height}};
        for (const auto &n : next) {
            if (n[2]) {
                ov_obj_t pair[2] = {OV_OBJ_NEW_SMALL_INT(n[0]), OV_OBJ_NEW_SMALL_INT(n[1])};
                ov_obj_list_append(queue, ov_obj_new_tuple(2, pair));
            }
        }
        background_callback_run_all();
        if (ov_hal_is_interrupted()) {
            return;   // the pending KeyboardInterrupt is raised by the interpreter
        }
        min_x = min_of<int32_t>(min_x, px);
        min_y = min_of<int32_t>(min_y, py);
        max_x = max_of<int32_t>(max_x, px);
        max_y = max_of<int32_t>(max_y, py);
    }
    mark(destination, min_x, min_y, max_x + 1, max_y + 1);
}
