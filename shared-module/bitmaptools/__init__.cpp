// bitmaptools drawing and filling.
#include "shared-bindings/bitmaptools/__init__.h"

#include "py/obj.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/displayio/ColorConverter.h"
#include <string.h>
#include "shared-bindings/displayio/Bitmap.h"
#include "supervisor/shared/background_callback.h"

// Both arguments share one type, so calls that mix 16-bit and 32-bit values name it, as in
// max_of<int32_t>.
template <typename T>
static T min_of(T a, T b) {
    return a < b ? a : b;
}
template <typename T>
static T max_of(T a, T b) {
    return a > b ? a : b;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
static int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Marks (x1, y1, x2, y2) dirty; the bitmap clips it.
static void mark(displayio_bitmap_t *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // x2 and y2 are exclusive, so callers pass one past the last pixel they drew.
    displayio_area_t area = {clamp16(x1), clamp16(y1), clamp16(x2), clamp16(y2), nullptr};
    displayio_bitmap_set_dirty_area(b, &area);
}

// The corners may come in either order, as they are sorted first. The region is then cut to the
// bitmap, so the loops run over existing pixels, with x2 and y2 excluded.
void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value) {
    displayio_area_t area = {x1, y1, x2, y2, nullptr};
    displayio_area_canon(&area);
    displayio_area_t whole = {0, 0, int16_t(destination->width), int16_t(destination->height), nullptr};
    displayio_area_t clipped;
    // No overlap means no pixel to write and nothing to mark dirty.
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
    // The whole bitmap is marked, whether or not a pixel matched.
    mark(destination, 0, 0, destination->width, destination->height);
}

// The line's pixels, without dirty marking.
static void line_pixels(displayio_bitmap_t *b, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t value) {
    if (x0 == x1) {
        // The range is cut to the bitmap first, so a very long line costs no more steps than the
        // bitmap has rows. Both ends are included.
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
    // The general case works in 32 bits, as two 16-bit coordinates can be 65535 apart.
    int32_t ax = x0, ay = y0, bx = x1, by = y1;
    // A line taller than it is wide has its axes exchanged, so the loop steps along the longer one
    // and leaves no gaps.
    bool steep = (by > ay ? by - ay : ay - by) > (bx > ax ? bx - ax : ax - bx);
    if (steep) {
        int32_t t = ax;
        ax = ay;
        ay = t;
        t = bx;
        bx = by;
        by = t;
    }
    // The loop counts upwards, so the ends are ordered; without this a line given right to left
    // would draw nothing.
    if (ax > bx) {
        int32_t t = ax;
        ax = bx;
        bx = t;
        t = ay;
        ay = by;
        by = t;
    }
    int32_t dx = bx - ax, dy = by > ay ? by - ay : ay - by;
    // The error starts at half a step to centre the jumps. From (0,0) to (4,2), dx = 4, dy = 2 and
    // err = 2, which draws (0,0), (1,0), (2,1), (3,1), (4,2).
    int32_t err = dx / 2, ystep = ay < by ? 1 : -1, y = ay;
    for (int32_t x = ax; x <= bx; x++) {
        // Undoes the axis exchange when writing.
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
    // Both ends are drawn but the dirty rectangle excludes its far edge, hence the + 1, computed
    // in 32 bits so that 32767 does not wrap.
    mark(destination, min_of(x0, x1), min_of(y0, y1), int32_t(max_of(x0, x1)) + 1, int32_t(max_of(y0, y1)) + 1);
    line_pixels(destination, x0, y0, x1, y1, value);
}

// Reads signed coordinates of 1, 2 or 4 bytes; a size other than 2 or 4 is read as single bytes.
static int32_t point_at(const void *values, size_t size, size_t i) {
    switch (size) {
        case 2: return ((const int16_t *)values)[i];
        case 4: return ((const int32_t *)values)[i];
        default: return ((const int8_t *)values)[i];
    }
}

// Joins consecutive points with lines and marks their bounding box once at the end. A single point
// is drawn only when `close` is set, and no points means no work.
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t point_size, size_t point_count, uint32_t value, bool close) {
    if (point_count == 0) {
        return;
    }
    // Starting from the opposite extremes lets the first point set all four bounds.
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
    if (point_count == 1 && close) {  // the last point joined to the first: itself
        line_pixels(destination, clamp16(min_x), clamp16(min_y), clamp16(min_x), clamp16(min_y), value);
    }
    // One past the largest coordinates: the last row and column are drawn too.
    mark(destination, min_x, min_y, max_x + 1, max_y + 1);
}

// Walks one eighth of the circle with integer steps and mirrors every point into the other seven.
// Radius 0 draws the centre pixel, and a negative radius draws nothing because the loop condition
// fails at once.
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int32_t radius,
                                        uint32_t value) {
    // Clamped to 16 bits, and everything wide, so no step overflows; the dirty rectangle reaches
    // one past the circle's last row and column.
    int32_t r = min_of<int32_t>(radius, 32767);
    mark(destination, int32_t(x) - r, int32_t(y) - r, int32_t(x) + r + 1, int32_t(y) + r + 1);
    int32_t cx = max_of<int32_t>(0, min_of<int32_t>(x, destination->width));
    int32_t cy = max_of<int32_t>(0, min_of<int32_t>(y, destination->height));
    // The sign of d decides whether the next step also moves inwards. Radius 3 starts at d = -3
    // and visits the offsets (0,3), (1,3) and (2,2) before r falls below i.
    int32_t i = 0, d = 3 - 2 * r;
    uint32_t steps = 0;
    while (r >= i) {
        const int32_t points[8][2] = {{cx + i, cy + r}, {cx - i, cy + r}, {cx + i, cy - r}, {cx - i, cy - r},
                                      {cx + r, cy + i}, {cx - r, cy + i}, {cx + r, cy - i}, {cx - r, cy - i}};
        for (const auto &p : points) {
            displayio_bitmap_write_pixel(destination, clamp16(p[0]), clamp16(p[1]), value);
        }
        if (d > 0) {
            // Uses r before it is decremented, so these two lines must keep their order.
            d += 4 * (i - r) + 10;
            r -= 1;
        } else {
            d += 4 * i + 6;
        }
        i += 1;
        // Large circles take thousands of steps, so background work gets a turn every 256 of them,
        // and an interrupt stops the drawing part way.
        if (++steps % 256 == 0) {
            background_callback_run_all();
            if (ov_hal_is_interrupted()) {
                return;
            }
        }
    }
}

// Fills the connected area of one colour outwards from the start, through the four direct
// neighbours of each pixel. Pending points sit in a Python list and are taken from the front, so a
// large area uses heap instead of deep recursion.
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y, uint32_t fill_color,
                                          uint32_t replaced_color) {
    // Without a given colour, the one under the start point is replaced.
    if (replaced_color == uint32_t(BITMAPTOOLS_NO_COLOR)) {
        replaced_color = common_hal_displayio_bitmap_get_pixel(destination, x, y);
    }
    // Equal colours have to stop here: a filled pixel would still match and queue its neighbours
    // again without end.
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
        // A point can be queued by several neighbours before its turn; once filled it no longer
        // matches, so repeats are dropped here.
        if (common_hal_displayio_bitmap_get_pixel(destination, px, py) != replaced_color) {
            continue;
        }
        displayio_bitmap_write_pixel(destination, px, py, fill_color);
        // The third value tells whether the neighbour lies inside the bitmap; those outside are
        // not queued.
        const int32_t next[4][3] = {{px, py - 1, py > 0},
                                    {px - 1, py, px > 0},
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
            return;  // the pending KeyboardInterrupt is raised by the interpreter
        }
        min_x = min_of<int32_t>(min_x, px);
        min_y = min_of<int32_t>(min_y, py);
        max_x = max_of<int32_t>(max_x, px);
        max_y = max_of<int32_t>(max_y, py);
    }
    mark(destination, min_x, min_y, max_x + 1, max_y + 1);
}

// ---- copying, rotation and blending ----

#include <math.h>

#include "shared-module/displayio/ColorConverter.h"

// Copies the source rectangle, with x2 and y2 excluded, to (x, y). The two skip tests are
// independent: one leaves out a source value, the other protects destination pixels that hold a
// given value.
void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, bool skip_source,
                                 uint32_t skip_source_index, bool skip_dest, uint32_t skip_dest_index) {
    if (destination->read_only) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
    int32_t w = x2 - x1, h = y2 - y1;
    mark(destination, x, y, min_of<int32_t>(destination->width, x + w), min_of<int32_t>(destination->height, y + h));
    // Backwards along an axis whose destination lies after the source, so that a copy within one
    // bitmap never reads a pixel it has already written.
    bool back_x = x > x1, back_y = y > y1;
    // Moving columns 0..3 one to the right within one bitmap runs backwards, 3 to 4 first and 0 to
    // 1 last.
    for (int32_t i = 0; i < w; i++) {
        int32_t xs = back_x ? x2 - i - 1 : x1 + i;
        int32_t xd = back_x ? x + w - i - 1 : x + i;
        // Pixels off the destination are passed over while the source position moves on with i, so
        // the visible part is not shifted.
        if (xd < 0 || xd >= destination->width) {
            continue;
        }
        for (int32_t j = 0; j < h; j++) {
            int32_t ys = back_y ? y2 - j - 1 : y1 + j;
            int32_t yd = back_y ? y + h - j - 1 : y + j;
            if (yd < 0 || yd >= destination->height) {
                continue;
            }
            uint32_t value = common_hal_displayio_bitmap_get_pixel(source, int16_t(xs), int16_t(ys));
            if (skip_dest &&
                common_hal_displayio_bitmap_get_pixel(destination, int16_t(xd), int16_t(yd)) == skip_dest_index) {
                continue;
            }
            if (skip_source && value == skip_source_index) {
                continue;
            }
            displayio_bitmap_write_pixel(destination, int16_t(xd), int16_t(yd), value);
        }
    }
}

// Reads the data as packed rows of x2 - x1 elements, with no padding between them.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *bitmap, const void *data, size_t element_size, int16_t x1,
                                      int16_t y1, int16_t x2, int16_t y2, bool skip, uint32_t skip_index) {
    // Shifting a 32-bit value by 32 is undefined, so full depth gets its mask directly.
    uint32_t mask = bitmap->bits_per_value >= 32 ? 0xFFFFFFFFu : (1u << bitmap->bits_per_value) - 1;
    size_t i = 0;
    for (int16_t y = y1; y < y2; y++) {
        // The data index advances with x even for skipped values, which keeps array and bitmap
        // aligned.
        for (int16_t x = x1; x < x2; x++, i++) {
            uint32_t value = element_size == 2   ? ((const uint16_t *)data)[i]
                             : element_size == 4 ? ((const uint32_t *)data)[i]
                                                 : ((const uint8_t *)data)[i];
            // The comparison uses the full element, before it is cut to the bitmap's depth.
            if (skip && value == skip_index) {
                continue;
            }
            displayio_bitmap_write_pixel(bitmap, x, y, value & mask);
        }
    }
    mark(bitmap, x1, y1, x2, y2);
}

// A float coordinate as an integer, held inside the 16-bit range (huge scales and angles give
// values no int conversion may take).
static int32_t coord(float f) {
    // Written as a negated test so that NaN, which fails every comparison, also ends here.
    if (!(f > -32768.0f)) return -32768;
    if (f > 32767.0f) return 32767;
    return int32_t(f);
}

// Draws the source rotated and scaled so that its point (px, py) lands on (ox, oy). The corners
// are mapped forwards to bound the area to visit; then each destination pixel in it is mapped back
// to a source pixel, so enlarging leaves no holes.
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *destination, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     float angle, float scale, bool skip, uint32_t skip_index) {
    if (scale == 0.0f || isnan(scale) || isnan(angle) || isinf(angle)) {
        return;  // nothing to draw: the inverse mapping would divide by zero
    }
    float s = sinf(angle), k = cosf(angle);
    const float corners[4][2] = {{float(-px), float(-py)},
                                 {float(source->width - px), float(-py)},
                                 {float(source->width - px), float(source->height - py)},
                                 {float(-px), float(source->height - py)}};
    // The bounds start at the opposite clip edges, so that corners can only widen them.
    int32_t minx = dest_clip1_x, maxx = dest_clip0_x, miny = dest_clip1_y, maxy = dest_clip0_y;
    for (const auto &c : corners) {
        int32_t cx = coord((k * c[0] - s * c[1]) * scale + float(ox));
        int32_t cy = coord((s * c[0] + k * c[1]) * scale + float(oy));
        minx = min_of(minx, cx);
        maxx = max_of(maxx, cx);
        miny = min_of(miny, cy);
        maxy = max_of(maxy, cy);
    }
    // The clip's far edges are exclusive while the loops include their maximum, hence the - 1. An
    // area that is entirely clipped leaves a minimum above its maximum, and the loops do not run.
    minx = max_of<int32_t>(minx, dest_clip0_x);
    maxx = min_of<int32_t>(maxx, dest_clip1_x - 1);
    miny = max_of<int32_t>(miny, dest_clip0_y);
    maxy = min_of<int32_t>(maxy, dest_clip1_y - 1);
    mark(destination, minx, miny, maxx + 1, maxy + 1);
    // These are the source steps for one destination pixel, the rotation undone and divided by the
    // scale. At angle 0 and scale 2 a step is 0.5, so each source pixel covers two columns.
    float dv_col = k / scale, du_col = s / scale;
    float du_row = dv_col, dv_row = -du_col;
    // The source position of destination (0, 0), chosen so that adding ox column steps and oy row
    // steps gives exactly px, and py below.
    float start_u = float(px) - (float(ox) * dv_col + float(oy) * du_col);
    float start_v = float(py) - (float(ox) * dv_row + float(oy) * dv_col);
    float row_u = start_u + float(miny) * du_col;
    float row_v = start_v + float(miny) * dv_col;
    for (int32_t y = miny; y <= maxy; y++) {
        float u = row_u + float(minx) * du_row;
        float v = row_v + float(minx) * dv_row;
        for (int32_t x = minx; x <= maxx; x++) {
            // Tested as floats before the casts, because truncation would turn -0.5 into a valid
            // 0.
            if (u >= float(source_clip0_x) && u < float(source_clip1_x) && v >= float(source_clip0_y) &&
                v < float(source_clip1_y)) {
                uint32_t value = common_hal_displayio_bitmap_get_pixel(source, int16_t(u), int16_t(v));
                if (!(skip && value == skip_index)) {
                    displayio_bitmap_write_pixel(destination, int16_t(x), int16_t(y), value);
                }
            }
            u += du_row;
            v += dv_row;
        }
        row_u += du_col;
        row_v += dv_col;
    }
}

// One blended channel (or L8 value) from both sources; 64-bit so no product overflows.
static int64_t blend_both(int64_t c1, int64_t c2, int64_t f1, int64_t f2, int64_t alpha, bitmaptools_blendmode_t mode) {
    // The factors have 8 fractional bits, so a and b are channels times 256. In the normal mode
    // the second source lies over the first: values 200 and 100 with both factors 128 give a =
    // 25600, b = 12800, blend = 25600 and alpha = 192, so 133. Screen mode gives 33400 / 192 = 173
    // for the same input.
    int64_t a = c1 * f1, b = c2 * f2;
    int64_t blend = mode == BITMAPTOOLS_BLENDMODE_SCREEN ? b + a - a * b / 65536 : b + a * (256 - f2) / 256;
    // Two zero factors make alpha zero, and the division would fail.
    return alpha == 0 ? 0 : blend / alpha;
}

static uint16_t swap16(uint32_t p) { return uint16_t(((p & 0xFF) << 8) | ((p >> 8) & 0xFF)); }

void common_hal_bitmaptools_alphablend(displayio_bitmap_t *destination, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, int colorspace, float factor1, float factor2,
                                       bitmaptools_blendmode_t blendmode, bool skip1, uint32_t skip1_index, bool skip2,
                                       uint32_t skip2_index) {
    mark(destination, 0, 0, destination->width, destination->height);
    // A factor of 0.5 becomes 128.
    int64_t f1 = int64_t(factor1 * 256.0f), f2 = int64_t(factor2 * 256.0f);
    // The combined coverage of both layers: 128 + 128 - 64 = 192 for two halves.
    int64_t alpha = f1 + f2 - f1 * f2 / 256;
    bool swapped =
        colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    bool l8 = colorspace == DISPLAYIO_COLORSPACE_L8;
    for (int16_t y = 0; y < destination->height; y++) {
        for (int16_t x = 0; x < destination->width; x++) {
            uint32_t p1 = common_hal_displayio_bitmap_get_pixel(source1, x, y);
            uint32_t p2 = common_hal_displayio_bitmap_get_pixel(source2, x, y);
            if (swapped) {
                p1 = swap16(p1);
                p2 = swap16(p2);
            }
            // Skip values are compared after the byte swap, so for swapped colour spaces they must
            // be given in normal byte order.
            bool use1 = !(skip1 && p1 == skip1_index), use2 = !(skip2 && p2 == skip2_index);
            // With both sources skipped, the destination pixel keeps its old value.
            if (!use1 && !use2) {
                continue;
            }
            uint32_t out;
            if (l8) {
                int64_t v = use1 && use2 ? blend_both(p1, p2, f1, f2, alpha, blendmode)
                            : use1       ? int64_t(p1) * f1 / 256
                                         : int64_t(p2) * f2 / 256;
                out = uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
            } else if (use1 && use2) {
                // Channels are lifted to 8-bit scale with their low bits zero. Red and blue have
                // the same width and treatment, so BGR data needs no separate path.
                int64_t r = blend_both((p1 >> 8) & 0xF8, (p2 >> 8) & 0xF8, f1, f2, alpha, blendmode);
                int64_t g = blend_both((p1 >> 3) & 0xFC, (p2 >> 3) & 0xFC, f1, f2, alpha, blendmode);
                int64_t b = blend_both((p1 << 3) & 0xF8, (p2 << 3) & 0xF8, f1, f2, alpha, blendmode);
                out = uint32_t(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | ((b >> 3) & 0x1F));
            } else {
                int64_t p = use1 ? p1 : p2, f = use1 ? f1 : f2;
                // A lone source is scaled field by field in place, and each mask removes the
                // fraction that slid into the field below: red 0xF800 at factor 128 gives 0x7C00,
                // cut to 0x7800.
                out = uint32_t((((p & 0xF800) * f / 256) & 0xF800) | (((p & 0x07E0) * f / 256) & 0x07E0) |
                               (((p & 0x001F) * f / 256) & 0x001F));
            }
            if (swapped) {
                out = swap16(out);
            }
            displayio_bitmap_write_pixel(destination, x, y, out);
        }
    }
}

// ---- Dithering and raw reading ----

typedef struct {
    // A share of the error: dx columns ahead and dy rows down, weighted dl / 256. dx is mirrored
    // on rows scanned leftwards.
    int8_t dx, dy, dl;
} bitmaptools_dither_term_t;

typedef struct {
    uint8_t count;  // terms used
    uint8_t mx;     // the largest horizontal reach: padding on each side of a row
    uint8_t dl;     // weight of the error carried to the next pixel
    bitmaptools_dither_term_t terms[4];
} bitmaptools_dither_algorithm_info_t;

// With the weight for the next pixel, Atkinson passes on 32 + 4 * 32 = 160 of 256 parts of the
// error, FloydStenberg 112 + 48 + 80 + 16 = 256, all of it. mx must cover the largest |dx|, or the
// error would land outside the row.
static constexpr bitmaptools_dither_algorithm_info_t dither_algorithms[] = {
    {4, 2, 32, {{2, 0, 32}, {-1, 1, 32}, {0, 1, 32}, {0, 2, 32}}},  // Atkinson
    {3, 1, 112, {{-1, 1, 48}, {0, 1, 80}, {1, 1, 16}, {0, 0, 0}}},  // FloydStenberg
};

// Luminance of source row y into row (mx padding entries each side); rows past the end stay.
static void dither_fill_row(displayio_bitmap_t *b, int swap, int16_t *row, int y, int mx) {
    if (y >= b->height) {
        return;
    }
    // Clears error that the row's previous use pushed into the padding.
    for (int i = 0; i < mx; i++) {
        row[i] = 0;
        row[mx + b->width + i] = 0;
    }
    int16_t *out = row + mx;
    for (int x = 0; x < b->width; x++) {
        uint32_t p = common_hal_displayio_bitmap_get_pixel(b, int16_t(x), int16_t(y));
        // An 8-bit source is taken as luminance directly.
        if (b->bits_per_value == 8) {
            out[x] = int16_t(p);
            continue;
        }
        // Bit 0 of swap stands for swapped bytes and bit 1 for exchanged red and blue, so 3 means
        // both.
        if (swap & 1) {
            p = ((p & 0xff) << 8) | ((p >> 8) & 0xff);
        }
        int r = (p >> 8) & 0xF8, g = (p >> 3) & 0xFC, bl = (p << 3) & 0xF8;
        if (swap & 2) {
            int t = r;
            r = bl;
            bl = t;
        }
        // White expands to 248, 252, 248, and its weighted sum 65344 >> 8 gives 255.
        out[x] = int16_t((r * 78 + g * 154 + bl * 29) >> 8);
    }
}

static void dither_write_row(displayio_bitmap_t *dest, int y, const uint8_t *bits) {
    uint32_t on = dest->bits_per_value == 1 ? 1 : 0xFFFF;
    for (int x = 0; x < dest->width; x++) {
        displayio_bitmap_write_pixel(dest, int16_t(x), int16_t(y), bits[x] ? on : 0);
    }
}

// Turns the source into black and white by error diffusion, running right on even rows and left on
// odd ones. A window of three luminance rows holds the current row and the two below it, which
// collect the error until their turn.
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest, displayio_bitmap_t *source, int colorspace,
                                   int algorithm) {
    if (dest->read_only) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
    const bitmaptools_dither_algorithm_info_t *info = &dither_algorithms[algorithm == 1 ? 1 : 0];
    int swap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED   ? 1
               : colorspace == DISPLAYIO_COLORSPACE_BGR565         ? 2
               : colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED ? 3
                                                                   : 0;
    int width = dest->width, height = dest->height, mx = info->mx;
    size_t row_len = size_t(width) + 2 * size_t(mx);
    // Rows sized by width live in heap scratch: a 16-bit width would not fit the stack.
    int16_t *rows_mem = m_new(int16_t, 3 * row_len);
    uint8_t *bits = m_new(uint8_t, (size_t(width) + 31) / 32 * 32 + 32);
    int16_t *rows[3] = {rows_mem, rows_mem + row_len, rows_mem + 2 * row_len};
    for (int i = 0; i < 3; i++) {
        // Zeroed first, because a source of fewer than three rows leaves the later ones unfilled.
        for (size_t k = 0; k < row_len; k++) {
            rows[i][k] = 0;
        }
        dither_fill_row(source, swap, rows[i], i, mx);
    }
    // The finished row's buffer is reused for the row that enters at the bottom: after row y the
    // window starts at y + 1, so y + 3 is loaded.
    auto rotate = [&](int refill_y) {
        int16_t *t = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = t;
        dither_fill_row(source, swap, rows[2], refill_y, mx);
    };
    // Thresholds one pixel and spreads the difference. Luminance 200 with no carried error turns
    // on and leaves 200 - 255 = -55; FloydStenberg carries -55 * 112 / 256 = -24 to the next
    // pixel.
    auto step = [&](int x, int dir, int16_t &err) {
        err = int16_t(err + rows[0][mx + x]);
        bool on = err > 127;
        bits[x] = on;
        int16_t a = int16_t(on ? err - 255 : err);
        for (int t = 0; t < info->count; t++) {
            const bitmaptools_dither_term_t &term = info->terms[t];
            int16_t *r = rows[term.dy];
            int idx = mx + x + dir * term.dx;
            r[idx] = int16_t(r[idx] + a * term.dl / 256);
        }
        err = int16_t(a * info->dl / 256);
    };
    // Not reset between rows: the next row starts at the side where the last one ended, so the
    // carried error stays local.
    int16_t err = 0;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x++) {
            step(x, 1, err);
        }
        dither_write_row(dest, y, bits);
        rotate(y + 3);
        // An odd height ends after a rightward row.
        if (y + 1 == height) {
            break;
        }
        for (int x = width - 1; x >= 0; x--) {
            step(x, -1, err);
        }
        dither_write_row(dest, y + 1, bits);
        rotate(y + 4);
        background_callback_run_all();
    }
    m_del(int16_t, rows_mem, 3 * row_len);
    m_del(uint8_t, bits, 0);
    mark(dest, 0, 0, dest->width, dest->height);
}

// Fills the bitmap from a stream, one row per read, unpacking pixels of 1 to 32 bits. Rows in the
// stream are padded to whole elements.
void common_hal_bitmaptools_readinto(displayio_bitmap_t *bitmap, ov_obj_t file, int bits_per_pixel, int element_size,
                                     bool reverse_pixels_in_element, bool swap_bytes_in_element, bool reverse_rows) {
    mark(bitmap, 0, 0, bitmap->width, bitmap->height);
    if (bitmap->read_only) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
    uint32_t mask = bitmap->bitmask;
    size_t width = bitmap->width;
    size_t per_element = size_t(element_size) * 8;
    // Rounds up to whole elements: 10 pixels of 1 bit in 4-byte elements take 4 bytes.
    size_t row_bytes = size_t(element_size) * ((size_t(bits_per_pixel) * width + per_element - 1) / per_element);
    // Heap scratch with room for the swap rounding: a row can reach 256 KB at 32 bits.
    uint8_t *row = m_new(uint8_t, row_bytes + 4);
    const ov_stream_p_t *stream = ov_get_stream_raise(file, OV_STREAM_OP_READ);
    for (int y = 0; y < bitmap->height; y++) {
        int err = 0;
        ov_uint_t got = stream->read(file, row, row_bytes, &err);
        if (got == OV_STREAM_ERROR) {
            ov_raise_OSError(err);
        }
        // A short read ends the load with EOFError; rows already stored remain.
        if (got != row_bytes) {
            ov_raise_obj(ov_obj_new_exception(&ov_type_EOFError));
        }
        // Reverses the bytes inside each element before pixels are extracted; single-byte elements
        // have nothing to reverse.
        if (swap_bytes_in_element && element_size > 1) {
            size_t n = (row_bytes + element_size - 1) / element_size * element_size;
            for (size_t i = 0; i < n; i += element_size) {
                uint8_t *e = row + i;
                for (int a = 0, b = element_size - 1; a < b; a++, b--) {
                    uint8_t t = e[a];
                    e[a] = e[b];
                    e[b] = t;
                }
            }
        }
        int16_t target = int16_t(reverse_rows ? bitmap->height - y - 1 : y);
        for (size_t x = 0; x < width; x++) {
            uint32_t v;
            switch (bits_per_pixel) {
                case 1: {
                    uint8_t byte = row[x / 8];
                    // Reversed order puts the first pixel in the top bit: 0x80 sets pixel 0 then,
                    // and pixel 7 otherwise.
                    v = reverse_pixels_in_element ? (byte >> (7 - x % 8)) & 1 : (byte >> (x % 8)) & 1;
                    break;
                }
                case 2: {
                    uint8_t byte = row[x / 4];
                    unsigned pos = reverse_pixels_in_element ? 3 - x % 4 : x % 4;
                    v = (byte >> (2 * pos)) & 3;
                    break;
                }
                case 4: {
                    uint8_t byte = row[x / 2];
                    bool high = reverse_pixels_in_element ? (x % 2 == 0) : (x % 2 == 1);
                    v = high ? byte >> 4 : byte & 0xf;
                    break;
                }
                case 8: v = row[x]; break;
                case 16: {
                    uint16_t h;
                    // memcpy reads without needing alignment and keeps the machine's byte order.
                    memcpy(&h, row + 2 * x, 2);
                    v = h;
                    break;
                }
                // The first byte is the highest: 12 34 56 in hex becomes 0x123456.
                case 24: v = (uint32_t(row[3 * x]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x + 2]; break;
                default: memcpy(&v, row + 4 * x, 4); break;
            }
            // The mask cuts the value to what the bitmap can hold.
            displayio_bitmap_write_pixel(bitmap, int16_t(x), target, v & mask);
        }
    }
    m_del(uint8_t, row, 0);
}
