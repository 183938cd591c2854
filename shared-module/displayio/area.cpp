// Area operations, the shared pixel store and the draw-protocol lookup.
#include "shared-module/displayio/area.h"

// Handles rectangles whose x2 and y2 edges are exclusive, and packs pixels into a buffer by colour
// depth. The area functions keep no state and write only to the area the caller passes; most
// expect ordered edges, which displayio_area_canon sets up. Depths below 8 bits go through
// displayio_pixel_packed_position to find their byte and shift. The constant here is the identity
// transform: no offset, scale 1, no mirroring or transposing.
const displayio_buffer_transform_t null_transform = {.x = 0,
                                                     .y = 0,
                                                     .dx = 1,
                                                     .dy = 1,
                                                     .scale = 1,
                                                     .width = 0,
                                                     .height = 0,
                                                     .mirror_x = false,
                                                     .mirror_y = false,
                                                     .transpose_xy = false};

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

// Both edges of an axis move by the same amount, so the size is kept: x 5 to 9 shifted by 3
// becomes 8 to 12.
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy) {
    area->x1 = int16_t(area->x1 + dx);
    area->x2 = int16_t(area->x2 + dx);
    area->y1 = int16_t(area->y1 + dy);
    area->y2 = int16_t(area->y2 + dy);
}

template <typename T>
static T max_of(T a, T b) {
    return a > b ? a : b;
}
template <typename T>
static T min_of(T a, T b) {
    return a < b ? a : b;
}

// Use the result only when this returns true: without overlap in x it returns before y is written.
// Areas that merely touch do not overlap, as x 0 to 10 and 10 to 20 give 10 to 10.
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap) {
    overlap->x1 = max_of(a->x1, b->x1);
    overlap->x2 = min_of(a->x2, b->x2);
    if (overlap->x1 >= overlap->x2) {
        return false;
    }
    overlap->y1 = max_of(a->y1, b->y1);
    overlap->y2 = min_of(a->y2, b->y2);
    return overlap->y1 < overlap->y2;
}

// Only equal edges count as empty; reversed ones do not, so they need displayio_area_canon first.
bool displayio_area_empty(const displayio_area_t *a) { return a->x1 == a->x2 || a->y1 == a->y2; }

void displayio_area_canon(displayio_area_t *a) {
    if (a->x1 > a->x2) {
        int16_t t = a->x1;
        a->x1 = a->x2;
        a->x2 = t;
    }
    if (a->y1 > a->y2) {
        int16_t t = a->y1;
        a->y1 = a->y2;
        a->y2 = t;
    }
}

// Gives the bounding box, including any gap: x 0 to 2 and 8 to 10 give 0 to 10. Empty inputs are
// passed over, since their position would otherwise stretch the box.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    // u may be a or b: compute everything before writing.
    int16_t x1 = min_of(a->x1, b->x1), y1 = min_of(a->y1, b->y1);
    int16_t x2 = max_of(a->x2, b->x2), y2 = max_of(a->y2, b->y2);
    u->x1 = x1;
    u->y1 = y1;
    u->x2 = x2;
    u->y2 = y2;
}

uint16_t displayio_area_width(const displayio_area_t *a) { return uint16_t(a->x2 - a->x1); }
uint16_t displayio_area_height(const displayio_area_t *a) { return uint16_t(a->y2 - a->y1); }
uint32_t displayio_area_size(const displayio_area_t *a) {
    // One factor is widened first because two 16-bit values would multiply as int, which 65535 *
    // 65535 overflows.
    return uint32_t(displayio_area_width(a)) * displayio_area_height(a);
}

bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}

// Mirroring swaps the roles of the edges, so they stay ordered: x 10 to 30 within 0 to 100 becomes
// 70 to 90. Transposing carries offsets from one origin to the other: with the whole at (10, 20),
// x 15 to 18 becomes y 25 to 28. The inner edges are copied first, so out may be inner, but when
// transposing it must not be whole.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *inner,
                                     const displayio_area_t *whole, displayio_area_t *out) {
    int16_t x1 = inner->x1, x2 = inner->x2, y1 = inner->y1, y2 = inner->y2;
    if (mirror_x) {
        x1 = int16_t(whole->x1 + whole->x2 - inner->x2);
        x2 = int16_t(whole->x1 + whole->x2 - inner->x1);
    }
    if (mirror_y) {
        y1 = int16_t(whole->y1 + whole->y2 - inner->y2);
        y2 = int16_t(whole->y1 + whole->y2 - inner->y1);
    }
    if (transpose_xy) {
        out->y1 = int16_t(x1 - whole->x1 + whole->y1);
        out->y2 = int16_t(x2 - whole->x1 + whole->y1);
        out->x1 = int16_t(y1 - whole->y1 + whole->x1);
        out->x2 = int16_t(y2 - whole->y1 + whole->x1);
    } else {
        out->x1 = x1;
        out->x2 = x2;
        out->y1 = y1;
        out->y2 = y2;
    }
}

// Needs a depth from 1 to 8, and a nonzero width when pixels share a column. At depth 1 and width
// 128, pixel 130 is row 1, column 2, so i becomes 1 + 8 * 2 = 17: byte 2, shift 1, or shift 6 when
// reversed.
void displayio_pixel_packed_position(const _displayio_colorspace_t *colorspace, uint16_t area_width, uint32_t i,
                                     uint32_t *byte_index, uint8_t *shift) {
    uint32_t ppb = 8 / colorspace->depth;
    if (!colorspace->pixels_in_byte_share_row) {
        // One byte holds ppb vertically adjacent pixels of one column.
        uint32_t w = area_width;
        uint32_t r = i / w;
        i = (r % ppb) + ppb * ((i % w) + w * (r / ppb));
    }
    *byte_index = i / ppb;
    uint32_t s = colorspace->depth * (i % ppb);
    if (colorspace->reverse_pixels_in_byte) {
        s = colorspace->depth * (ppb - 1) - s;
    }
    *shift = uint8_t(s);
}

void displayio_pixel_store(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint16_t area_width, uint32_t i,
                           uint32_t pixel) {
    switch (colorspace->depth) {
        case 32: buffer[i] = pixel; return;
        case 24: {
            // Three-byte pixels are written bytewise, low byte first, as they do not line up with
            // any integer type.
            uint8_t *b = (uint8_t *)buffer + 3 * i;
            b[0] = uint8_t(pixel);
            b[1] = uint8_t(pixel >> 8);
            b[2] = uint8_t(pixel >> 16);
            return;
        }
        case 16: ((uint16_t *)buffer)[i] = uint16_t(pixel); return;
        case 8: ((uint8_t *)buffer)[i] = uint8_t(pixel); return;
        default: break;
    }
    // This must come before the position lookup, which divides by the depth.
    if (colorspace->depth == 0 || colorspace->depth > 8) {
        return;  // no such packed format
    }
    uint32_t byte_index;
    uint8_t shift;
    // Packed pixels are ORed in, so the target bits must be zero beforehand; old bits would
    // otherwise mix with the new value.
    displayio_pixel_packed_position(colorspace, area_width, i, &byte_index, &shift);
    ((uint8_t *)buffer)[byte_index] |= uint8_t((pixel & ((1u << colorspace->depth) - 1)) << shift);
}

const vectorio_draw_protocol_t *displayio_draw_protocol(ov_obj_t obj) {
    return (const vectorio_draw_protocol_t *)ov_proto_get(OV_QSTR_protocol_draw, obj);
}
