// The bitmaptools module: argument checks of the drawing operations, and its enum classes.
#include "shared-bindings/bitmaptools/__init__.h"

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/enum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"

// The numbers matter outside this enum: bitmaptools_alphablend reads the member's value with
// ov_enum_value and casts it straight to bitmaptools_blendmode_t, so 0 and 1 have to agree with
// that type. Renumbering or reordering on one side alone would silently select another blend.
OV_DEFINE_ENUM_MEMBER(bitmaptools_blendmode, Normal, 0);
OV_DEFINE_ENUM_MEMBER(bitmaptools_blendmode, Screen, 1);
static const ov_rom_map_elem_t bitmaptools_blendmode_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(bitmaptools_blendmode, Normal),
    OV_ENUM_MEMBER_ENTRY(bitmaptools_blendmode, Screen),
};
// The macro is given the prefix but no table, so the names around it must keep the same stem: the
// locals table above, the member objects such as bitmaptools_blendmode_Normal_obj, and
// bitmaptools_blendmode_type, which later code refers to directly.
OV_DEFINE_ENUM_TYPE(bitmaptools_blendmode, OV_QSTR_bitmaptools, OV_QSTR_BlendMode);

// These values reach common_hal_bitmaptools_dither as a plain int, without a cast to an enum type,
// so the compiler will not notice if the two sides stop agreeing on what 0 and 1 select.
OV_DEFINE_ENUM_MEMBER(bitmaptools_ditheralgorithm, Atkinson, 0);
OV_DEFINE_ENUM_MEMBER(bitmaptools_ditheralgorithm, FloydStenberg, 1);
static const ov_rom_map_elem_t bitmaptools_ditheralgorithm_locals_table[] = {
    OV_ENUM_MEMBER_ENTRY(bitmaptools_ditheralgorithm, Atkinson),
    OV_ENUM_MEMBER_ENTRY(bitmaptools_ditheralgorithm, FloydStenberg),
};
OV_DEFINE_ENUM_TYPE(bitmaptools_ditheralgorithm, OV_QSTR_bitmaptools, OV_QSTR_DitherAlgorithm);

// Gives the operations their typed pointer. The type check has to come before the cast, because
// everything after it reads width, height and depth through the pointer. The name serves the error
// alone, so pass the keyword the caller used.
static displayio_bitmap_t *bitmap_arg(ov_obj_t obj, qstr name) {
    return (displayio_bitmap_t *)OV_OBJ_TO_PTR(ov_arg_validate_type(obj, &displayio_bitmap_type, name));
}

// A value the bitmap can hold, else ValueError with the operation's text.
static bool value_fits(displayio_bitmap_t *b, ov_int_t value) {
    // At 32 bits the range test is skipped, so a negative number is accepted and keeps its bit
    // pattern: -1 becomes 0xFFFFFFFF. Below that, the sign is tested before the unsigned cast,
    // which would otherwise turn -1 into a huge value. With a bitmask of 15, 15 passes while 16
    // and -1 fail.
    return b->bits_per_value >= 32 || (value >= 0 && uint32_t(value) <= b->bitmask);
}

// Used by the operations that share the "out of range of target" text. replace_color and
// boundary_fill call value_fits themselves because they raise with other wording. It takes an
// object, so callers that have already parsed an int box it again first.
static uint32_t value_arg(displayio_bitmap_t *b, ov_obj_t obj) {
    ov_int_t value = ov_obj_get_int(obj);
    if (!value_fits(b, value)) {
        ov_raise_ValueError(OV_MSG("out of range of target"));
    }
    return uint32_t(value);
}

// x1 in 0..limit, x2 (None: limit) in x1..limit: a range never reversed and never outside.
static void bitmaptools_validate_coord_range_pair(ov_obj_t lo_obj, ov_obj_t hi_obj, ov_int_t limit, qstr lo_name,
                                                  qstr hi_name, int16_t *lo, int16_t *hi) {
    // The low end is settled first because it is the lower bound for the high end. With limit 10,
    // a pair (4, None) gives 4..10, (4, 4) gives an empty range, and (4, 3) raises under the high
    // end's name. The limit itself is accepted for both ends, so (10, None) is also empty.
    ov_int_t a = ov_arg_validate_int_range(ov_arg_validate_type_int(lo_obj, lo_name), 0, limit, lo_name);
    ov_int_t b = limit;
    if (hi_obj != ov_const_none) {
        // Starting this range at a instead of 0 is what rules out a reversed pair. Callers depend
        // on it: arrayblit multiplies the two differences as unsigned sizes, and a negative one
        // would wrap to an enormous count.
        b = ov_arg_validate_int_range(ov_arg_validate_type_int(hi_obj, hi_name), a, limit, hi_name);
    }
    *lo = int16_t(a);
    *hi = int16_t(b);
}

// The pattern here is repeated by the other operations: parse into args, check types, check ranges
// against the bitmap, then call the common_hal function. The checks raise, so that call is reached
// only with arguments that passed and a refused call leaves the bitmap as it was.
static ov_obj_t bitmaptools_fill_region(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // These constants index both allowed_args and args, so their order must follow the table row
    // by row. Inserting an argument in one and not the other shifts the later ones onto the wrong
    // values.
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x1, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_y1, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x2, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_y2, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_value, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest_bitmap].u_obj, OV_QSTR_dest_bitmap);
    int16_t x1, x2, y1, y2;
    bitmaptools_validate_coord_range_pair(args[ARG_x1].u_obj, args[ARG_x2].u_obj, dest->width, OV_QSTR_x1, OV_QSTR_x2,
                                          &x1, &x2);
    bitmaptools_validate_coord_range_pair(args[ARG_y1].u_obj, args[ARG_y2].u_obj, dest->height, OV_QSTR_y1, OV_QSTR_y2,
                                          &y1, &y2);
    // Checked after the coordinates, so when both are wrong the coordinate error is the one
    // reported.
    uint32_t value = value_arg(dest, args[ARG_value].u_obj);
    common_hal_bitmaptools_fill_region(dest, x1, y1, x2, y2, value);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj, 0, bitmaptools_fill_region);

static ov_obj_t bitmaptools_replace_color(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_old_color, ARG_new_color };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_old_color, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_new_color, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    // Both colours are tested before any replacement and share one message, so the error does not
    // tell which of them was out of range. The test has to precede the uint32_t casts below, which
    // drop the sign.
    if (!value_fits(bitmap, args[ARG_old_color].u_int) || !value_fits(bitmap, args[ARG_new_color].u_int)) {
        // The cast to qstr matters because this is a variadic call: the argument must have the
        // type that %q reads, and the compiler does not convert it.
        ov_raise_ValueError_varg(OV_MSG("%q out of range"), (qstr)OV_QSTR_color);
    }
    common_hal_bitmaptools_replace_color(bitmap, uint32_t(args[ARG_old_color].u_int),
                                         uint32_t(args[ARG_new_color].u_int));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj, 0, bitmaptools_replace_color);

// Unlike fill_region, the endpoints are not held to the bitmap here and are not ordered. A line
// may start or end off the bitmap, with negative coordinates too, and x2 may be smaller than x1.
// Only the value is checked.
static ov_obj_t bitmaptools_draw_line(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x1, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y1, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_x2, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y2, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_value, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest_bitmap].u_obj, OV_QSTR_dest_bitmap);
    // The parsed int is boxed again so that value_arg can apply the same check and message as in
    // fill_region.
    uint32_t value = value_arg(dest, ov_obj_new_int(args[ARG_value].u_int));
    common_hal_bitmaptools_draw_line(dest, int16_t(args[ARG_x1].u_int), int16_t(args[ARG_y1].u_int),
                                     int16_t(args[ARG_x2].u_int), int16_t(args[ARG_y2].u_int), value);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj, 0, bitmaptools_draw_line);

// Points arrive as two parallel buffers, one of x and one of y, not as pairs. They are used in
// place without a copy, and what goes on to the drawing code is the element size and the point
// count, not the type code.
static ov_obj_t bitmaptools_draw_polygon(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_xs, ARG_ys, ARG_value, ARG_close };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_xs, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_ys, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_value, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_close, OV_ARG_BOOL, {.u_bool = true}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest_bitmap].u_obj, OV_QSTR_dest_bitmap);
    ov_buffer_info_t xs, ys;
    ov_get_buffer_raise(args[ARG_xs].u_obj, &xs, OV_BUFFER_READ);
    ov_get_buffer_raise(args[ARG_ys].u_obj, &ys, OV_BUFFER_READ);
    // The element size comes from the buffer's own type code. It is needed because len counts
    // bytes: a buffer of 8 bytes with 2-byte elements holds 4 points.
    size_t x_size = ov_binary_get_size('@', char(xs.typecode), nullptr);
    size_t y_size = ov_binary_get_size('@', char(ys.typecode), nullptr);
    // One element size is passed on for both buffers, so they have to agree before the lengths are
    // compared. Equal byte lengths would not be enough: 8 bytes are 4 points at size 2 but 2
    // points at size 4.
    if (x_size != y_size) {
        ov_raise_ValueError(OV_MSG("Coordinate arrays types have different sizes"));
    }
    // The zero test comes first so that neither division can divide by zero. The sizes are already
    // known to be equal, so testing x_size covers y_size too. Two empty buffers of a valid type
    // pass with a count of 0.
    if (x_size == 0 || xs.len / x_size != ys.len / y_size) {
        ov_raise_ValueError(OV_MSG("Coordinate arrays have different lengths"));
    }
    uint32_t value = value_arg(dest, ov_obj_new_int(args[ARG_value].u_int));
    // The count is in points, taken from xs alone, since ys was just shown to hold the same
    // number. close is true unless the caller says otherwise.
    common_hal_bitmaptools_draw_polygon(dest, xs.buf, ys.buf, x_size, xs.len / x_size, value, args[ARG_close].u_bool);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj, 0, bitmaptools_draw_polygon);

// The centre must lie in 0..width and 0..height, both ends included, so it may sit one past the
// last column or row. The circle itself may reach beyond the bitmap: radius has a lower bound of 0
// and no upper bound here.
static ov_obj_t bitmaptools_draw_circle(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_radius, ARG_value };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_radius, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_value, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest_bitmap].u_obj, OV_QSTR_dest_bitmap);
    // Checked before the centre and radius, the reverse of fill_region, which decides the error a
    // caller sees when several arguments are wrong.
    uint32_t value = value_arg(dest, ov_obj_new_int(args[ARG_value].u_int));
    ov_int_t x = ov_arg_validate_int_range(args[ARG_x].u_int, 0, dest->width, OV_QSTR_x);
    ov_int_t y = ov_arg_validate_int_range(args[ARG_y].u_int, 0, dest->height, OV_QSTR_y);
    ov_int_t radius = ov_arg_validate_int_min(args[ARG_radius].u_int, 0, OV_QSTR_radius);
    common_hal_bitmaptools_draw_circle(dest, int16_t(x), int16_t(y), int32_t(radius), value);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj, 0, bitmaptools_draw_circle);

// Two colours and a starting pixel. The replaced colour is optional and its absence is carried as
// the number BITMAPTOOLS_NO_COLOR, not as None, so the argument can be parsed as an int and handed
// on in the same slot as a real colour.
static ov_obj_t bitmaptools_boundary_fill(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_fill_color_value, ARG_replaced_color_value };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_fill_color_value, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_replaced_color_value, OV_ARG_INT, {.u_int = BITMAPTOOLS_NO_COLOR}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest_bitmap].u_obj, OV_QSTR_dest_bitmap);
    if (!value_fits(dest, args[ARG_fill_color_value].u_int)) {
        ov_raise_ValueError(OV_MSG("value out of range of target"));
    }
    ov_int_t replaced = args[ARG_replaced_color_value].u_int;
    // The marker is let through before the range test because it need not be a value the bitmap
    // can hold. Without this exemption, leaving the argument out could be refused on a shallow
    // bitmap.
    if (replaced != BITMAPTOOLS_NO_COLOR && !value_fits(dest, replaced)) {
        ov_raise_ValueError(OV_MSG("background value out of range of target"));
    }
    ov_int_t x = args[ARG_x].u_int, y = args[ARG_y].u_int;
    // The start has to be an existing pixel, so width and height themselves are refused here,
    // whereas fill_region accepts them as range ends. On a bitmap 10 wide, x may be 0 to 9.
    if (x < 0 || x >= dest->width || y < 0 || y >= dest->height) {
        ov_raise_ValueError(OV_MSG("out of range of target"));
    }
    common_hal_bitmaptools_boundary_fill(dest, int16_t(x), int16_t(y), uint32_t(args[ARG_fill_color_value].u_int),
                                         uint32_t(replaced));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj, 0, bitmaptools_boundary_fill);

// An optional colour: None (no skipping) or an int.
static bool skip_arg(ov_obj_t obj, uint32_t *value) {
    // On None the output is left untouched, so callers set it to 0 beforehand and must consult the
    // returned flag. The separate flag is what lets 0 be a real colour to skip. The number is not
    // compared with the bitmap's depth.
    if (obj == ov_const_none) {
        return false;
    }
    *value = uint32_t(ov_obj_get_int(obj));
    return true;
}

// Compares depths, not the values present. An 8-bit source is refused for a 4-bit destination even
// if its pixels are all small, while equal or greater destination depth passes, so a copied value
// never needs more bits than the destination has. Used by blit and rotozoom.
static void check_palette_fits(displayio_bitmap_t *dest, displayio_bitmap_t *source) {
    if (dest->bits_per_value < source->bits_per_value) {
        ov_raise_ValueError(OV_MSG("source palette too large"));
    }
}

// Copies a rectangle of source to a position in dest. Two bitmaps set the limits: x and y are
// checked against dest, while x1, y1, x2 and y2 are checked against source. Mixing them up would
// go unnoticed as long as both have the same size.
static ov_obj_t bitmaptools_blit(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source, ARG_skip_dest };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_source_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_x1, OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_SMALL_INT(0)}},
        {OV_QSTR_y1, OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_SMALL_INT(0)}},
        {OV_QSTR_x2, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_y2, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_skip_source_index, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_skip_dest_index, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest].u_obj, OV_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmap_arg(args[ARG_source].u_obj, OV_QSTR_source_bitmap);
    // Only the position is bounded here. The rectangle placed at it may still overhang: copying 8
    // columns to x = 6 of a bitmap 10 wide passes these checks.
    ov_int_t x = ov_arg_validate_int_range(args[ARG_x].u_int, 0, dest->width, OV_QSTR_x);
    ov_int_t y = ov_arg_validate_int_range(args[ARG_y].u_int, 0, dest->height, OV_QSTR_y);
    int16_t x1, x2, y1, y2;
    bitmaptools_validate_coord_range_pair(args[ARG_x1].u_obj, args[ARG_x2].u_obj, source->width, OV_QSTR_x1, OV_QSTR_x2,
                                          &x1, &x2);
    bitmaptools_validate_coord_range_pair(args[ARG_y1].u_obj, args[ARG_y2].u_obj, source->height, OV_QSTR_y1,
                                          OV_QSTR_y2, &y1, &y2);
    // Done before the skip colours are read, so a depth mismatch is reported ahead of a skip
    // argument of the wrong type.
    check_palette_fits(dest, source);
    uint32_t skip_source = 0, skip_dest = 0;
    bool has_skip_source = skip_arg(args[ARG_skip_source].u_obj, &skip_source);
    bool has_skip_dest = skip_arg(args[ARG_skip_dest].u_obj, &skip_dest);
    common_hal_bitmaptools_blit(dest, source, int16_t(x), int16_t(y), x1, y1, x2, y2, has_skip_source, skip_source,
                                has_skip_dest, skip_dest);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj, 0, bitmaptools_blit);

// Fills a rectangle of the bitmap from a flat buffer holding one element per pixel. The corners
// refer to the bitmap, and default to the whole of it.
static ov_obj_t bitmaptools_arrayblit(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_bitmap, ARG_data, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_index };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_data, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_x1, OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_SMALL_INT(0)}},
        {OV_QSTR_y1, OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_SMALL_INT(0)}},
        {OV_QSTR_x2, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_y2, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_skip_index, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    ov_buffer_info_t data;
    ov_get_buffer_raise(args[ARG_data].u_obj, &data, OV_BUFFER_READ);
    int16_t x1, x2, y1, y2;
    bitmaptools_validate_coord_range_pair(args[ARG_x1].u_obj, args[ARG_x2].u_obj, bitmap->width, OV_QSTR_x1, OV_QSTR_x2,
                                          &x1, &x2);
    bitmaptools_validate_coord_range_pair(args[ARG_y1].u_obj, args[ARG_y2].u_obj, bitmap->height, OV_QSTR_y1,
                                          OV_QSTR_y2, &y1, &y2);
    size_t element_size = ov_binary_get_size('@', char(data.typecode), nullptr);
    // A type code without a known size is treated as raw bytes, one per pixel. This also keeps the
    // division below from dividing by zero.
    if (element_size == 0) {
        element_size = 1;
    }
    // Counts whole elements, so a trailing partial one is ignored. A region of 4 by 3 needs 12: a
    // 20-byte buffer of 2-byte elements holds 10 and raises IndexError. More data than needed is
    // accepted, and an empty region needs none. The differences cannot be negative, because the
    // range helper has ordered both pairs.
    if (data.len / element_size < size_t(x2 - x1) * size_t(y2 - y1)) {
        ov_raise_IndexError(OV_MSG("index out of range"));
    }
    uint32_t skip = 0;
    bool has_skip = skip_arg(args[ARG_skip_index].u_obj, &skip);
    common_hal_bitmaptools_arrayblit(bitmap, data.buf, element_size, x1, y1, x2, y2, has_skip, skip);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj, 0, bitmaptools_arrayblit);

// A clip point: None (the default corner) or a tuple or list of exactly two ints.
static void clip_point(ov_obj_t obj, int16_t default_x, int16_t default_y, int16_t *x, int16_t *y) {
    // The defaults are returned as given, so the caller chooses the corner: rotozoom passes 0, 0
    // for the first point and the bitmap's width and height for the second.
    if (obj == ov_const_none) {
        *x = default_x;
        *y = default_y;
        return;
    }
    // Turns away values that are not objects with a message naming the expected form, before an
    // attempt is made to read them as a sequence.
    if (!ov_obj_is_obj(obj)) {
        ov_raise_ValueError(OV_MSG("clip point must be (x,y) tuple"));
    }
    ov_obj_t *items;
    // Enforces the length of two, so that items[0] and items[1] below exist. The coordinates may
    // be any size or order at this point; clip_corners deals with that.
    ov_obj_get_array_fixed_n(obj, 2, &items);
    *x = int16_t(ov_obj_get_int(items[0]));
    *y = int16_t(ov_obj_get_int(items[1]));
}

// The two corners ordered per axis and held inside the bitmap.
static void clip_corners(displayio_bitmap_t *b, int16_t *x0, int16_t *y0, int16_t *x1, int16_t *y1) {
    // Each axis is swapped on its own, so any two opposite corners describe the same rectangle:
    // (8, 2) and (3, 6) become (3, 2) and (8, 6).
    if (*x0 > *x1) {
        int16_t t = *x0;
        *x0 = *x1;
        *x1 = t;
    }
    if (*y0 > *y1) {
        int16_t t = *y0;
        *y0 = *y1;
        *y1 = t;
    }
    // Clamping after the swap keeps the order, since it never moves a smaller value past a larger
    // one. With width 100, the pair 120 and -5 is swapped to -5 and 120, then held to 0 and 100. A
    // pair wholly outside, such as 120 and 130, collapses to 100 and 100, an empty span. The upper
    // limit is the width itself, matching the default corner.
    auto clamp = [](int16_t v, int16_t hi) { return int16_t(v < 0 ? 0 : v > hi ? hi : v); };
    *x0 = clamp(*x0, int16_t(b->width));
    *x1 = clamp(*x1, int16_t(b->width));
    *y0 = clamp(*y0, int16_t(b->height));
    *y1 = clamp(*y1, int16_t(b->height));
}

// Everything beyond the two bitmaps is optional and keyword-only. Out-of-range clip corners are
// adjusted here instead of raising, in contrast to the rectangles of blit and arrayblit.
static ov_obj_t bitmaptools_rotozoom(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum {
        ARG_dest,
        ARG_source,
        ARG_ox,
        ARG_oy,
        ARG_dest_clip0,
        ARG_dest_clip1,
        ARG_px,
        ARG_py,
        ARG_source_clip0,
        ARG_source_clip1,
        ARG_angle,
        ARG_scale,
        ARG_skip_index
    };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_source_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_ox, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_oy, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_dest_clip0, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_dest_clip1, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_px, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_py, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_source_clip0, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_source_clip1, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_angle, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_scale, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_skip_index, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest].u_obj, OV_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmap_arg(args[ARG_source].u_obj, OV_QSTR_source_bitmap);
    check_palette_fits(dest, source);
    // Lets an explicit 0 be told apart from an omitted argument. The fallback is evaluated in
    // either case, which is harmless as it is only a halved width or height.
    auto int_or = [](ov_obj_t o, ov_int_t d) { return o == ov_const_none ? d : ov_obj_get_int(o); };
    // ox and oy default to the middle of dest, px and py to the middle of source. The halving is
    // integer division, so a width of 5 gives 2. These points are not clamped and may lie outside
    // their bitmaps.
    int16_t ox = int16_t(int_or(args[ARG_ox].u_obj, dest->width / 2));
    int16_t oy = int16_t(int_or(args[ARG_oy].u_obj, dest->height / 2));
    int16_t px = int16_t(int_or(args[ARG_px].u_obj, source->width / 2));
    int16_t py = int16_t(int_or(args[ARG_py].u_obj, source->height / 2));
    int16_t dx0, dy0, dx1, dy1, sx0, sy0, sx1, sy1;
    clip_point(args[ARG_dest_clip0].u_obj, 0, 0, &dx0, &dy0);
    clip_point(args[ARG_dest_clip1].u_obj, int16_t(dest->width), int16_t(dest->height), &dx1, &dy1);
    clip_point(args[ARG_source_clip0].u_obj, 0, 0, &sx0, &sy0);
    clip_point(args[ARG_source_clip1].u_obj, int16_t(source->width), int16_t(source->height), &sx1, &sy1);
    // Must follow the four clip_point calls, which can leave corners reversed or outside. Each
    // pair is held to its own bitmap: the first to dest, the second to source.
    clip_corners(dest, &dx0, &dy0, &dx1, &dy1);
    clip_corners(source, &sx0, &sy0, &sx1, &sy1);
    float angle = args[ARG_angle].u_obj == ov_const_none ? 0.0f : ov_obj_get_float(args[ARG_angle].u_obj);
    float scale = args[ARG_scale].u_obj == ov_const_none ? 1.0f : ov_obj_get_float(args[ARG_scale].u_obj);
    // A negative scale is replaced by 1 and raises nothing. Zero is not caught by this test and is
    // passed on as it is.
    if (scale < 0.0f) {
        scale = 1.0f;
    }
    uint32_t skip = 0;
    bool has_skip = skip_arg(args[ARG_skip_index].u_obj, &skip);
    common_hal_bitmaptools_rotozoom(dest, ox, oy, dx0, dy0, dx1, dy1, source, px, py, sx0, sy0, sx1, sy1, angle, scale,
                                    has_skip, skip);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj, 0, bitmaptools_rotozoom);

// Blends two sources into dest. The three bitmaps have to agree in size and depth, so the later
// checks need to look at dest alone.
static ov_obj_t bitmaptools_alphablend(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum {
        ARG_dest,
        ARG_source1,
        ARG_source2,
        ARG_colorspace,
        ARG_factor_1,
        ARG_factor_2,
        ARG_blendmode,
        ARG_skip1,
        ARG_skip2
    };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_source_bitmap_1, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_source_bitmap_2, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_colorspace, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_factor_1, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_factor_2, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_blendmode, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_PTR(&bitmaptools_blendmode_Normal_obj)}},
        {OV_QSTR_skip_source1_index, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_skip_source2_index, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest].u_obj, OV_QSTR_dest_bitmap);
    displayio_bitmap_t *s1 = bitmap_arg(args[ARG_source1].u_obj, OV_QSTR_source_bitmap_1);
    displayio_bitmap_t *s2 = bitmap_arg(args[ARG_source2].u_obj, OV_QSTR_source_bitmap_2);
    int colorspace = ov_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, OV_QSTR_colorspace);
    int blendmode = ov_enum_value(&bitmaptools_blendmode_type, args[ARG_blendmode].u_obj, OV_QSTR_blendmode);
    // Comes before the colorspace switch on purpose: once the depths are equal, testing
    // dest->bits_per_value there vouches for both sources as well.
    if (dest->width != s1->width || dest->width != s2->width || dest->height != s1->height ||
        dest->height != s2->height || dest->bits_per_value != s1->bits_per_value ||
        dest->bits_per_value != s2->bits_per_value) {
        ov_raise_ValueError(OV_MSG("Bitmap size and bits per value must match"));
    }
    // Ties the colorspace to the depth: the four 565 layouts need 16 bits and L8 needs 8.
    // Colorspaces without a case are refused by the default, so supporting another one needs a
    // case here as well as in the blending code.
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
            if (dest->bits_per_value != 16) {
                ov_raise_ValueError(OV_MSG("For RGB colorspaces, input bitmap must have 16 bits per pixel"));
            }
            break;
        case DISPLAYIO_COLORSPACE_L8:
            if (dest->bits_per_value != 8) {
                ov_raise_ValueError(OV_MSG("For L8 colorspace, input bitmap must have 8 bits per pixel"));
            }
            break;
        default: ov_raise_ValueError(OV_MSG("Unsupported colorspace"));
    }
    float f1 = args[ARG_factor_1].u_obj == ov_const_none ? 0.5f : ov_obj_get_float(args[ARG_factor_1].u_obj);
    // The second default depends on the first: factor_1 of 0.25 alone gives 0.75, and neither
    // given yields 0.5 and 0.5. If both are given they need not add up to 1, and giving only
    // factor_2 leaves factor_1 at 0.5. Hence f1 has to be computed first.
    float f2 = args[ARG_factor_2].u_obj == ov_const_none ? 1.0f - f1 : ov_obj_get_float(args[ARG_factor_2].u_obj);
    uint32_t skip1 = 0, skip2 = 0;
    bool has_skip1 = skip_arg(args[ARG_skip1].u_obj, &skip1);
    bool has_skip2 = skip_arg(args[ARG_skip2].u_obj, &skip2);
    common_hal_bitmaptools_alphablend(dest, s1, s2, colorspace, f1, f2, bitmaptools_blendmode_t(blendmode), has_skip1,
                                      skip1, has_skip2, skip2);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj, 0, bitmaptools_alphablend);

// Reduces source to dest at the same size. Mismatches raise TypeError here, whereas alphablend
// raises ValueError for similar ones, so callers that catch one will not catch the other.
static ov_obj_t bitmaptools_dither(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_colorspace, ARG_algorithm };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_dest_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_source_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_source_colorspace, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_algorithm, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_PTR(&bitmaptools_ditheralgorithm_Atkinson_obj)}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = bitmap_arg(args[ARG_dest].u_obj, OV_QSTR_dest_bitmap);
    displayio_bitmap_t *source = bitmap_arg(args[ARG_source].u_obj, OV_QSTR_source_bitmap);
    int colorspace = ov_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, OV_QSTR_source_colorspace);
    int algorithm = ov_enum_value(&bitmaptools_ditheralgorithm_type, args[ARG_algorithm].u_obj, OV_QSTR_algorithm);
    if (dest->width != source->width || dest->height != source->height) {
        ov_raise_TypeError(OV_MSG("bitmap sizes must match"));
    }
    // dest may be 1 bit or 16 bits deep, whatever the source's depth. The source is judged
    // separately below, by its colorspace.
    if (dest->bits_per_value != 16 && dest->bits_per_value != 1) {
        ov_raise_TypeError(OV_MSG("source_bitmap must have value_count of 2 or 65536"));
    }
    // The colorspace describes source only, so it is source's depth that must match: 16 bits for
    // the 565 layouts, 8 for L8. An L8 source with a 16-bit dest is therefore accepted.
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
            if (source->bits_per_value != 16) {
                ov_raise_TypeError(OV_MSG("source_bitmap must have value_count of 65536"));
            }
            break;
        case DISPLAYIO_COLORSPACE_L8:
            if (source->bits_per_value != 8) {
                ov_raise_TypeError(OV_MSG("source_bitmap must have value_count of 8"));
            }
            break;
        default: ov_raise_TypeError(OV_MSG("unsupported colorspace for dither"));
    }
    common_hal_bitmaptools_dither(dest, source, colorspace, algorithm);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj, 0, bitmaptools_dither);

// Loads pixels from a stream into the bitmap. Only the shape of the request is checked here;
// reading, and any error from a short or failing stream, belongs to the common_hal call.
static ov_obj_t bitmaptools_readinto(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum {
        ARG_bitmap,
        ARG_file,
        ARG_bits_per_pixel,
        ARG_element_size,
        ARG_reverse_pixels_in_element,
        ARG_swap_bytes_in_element,
        ARG_reverse_rows
    };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_file, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_bits_per_pixel, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_element_size, OV_ARG_INT, {.u_int = 1}},
        {OV_QSTR_reverse_pixels_in_element, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_swap_bytes_in_element, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_reverse_rows, OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = bitmap_arg(args[ARG_bitmap].u_obj, OV_QSTR_bitmap);
    ov_obj_t file = args[ARG_file].u_obj;
    // Called for its check alone: an object that cannot be read as a stream is refused before the
    // bitmap is touched. The result is dropped, and the file object itself is passed on.
    ov_get_stream_raise(file, OV_STREAM_OP_READ);
    ov_int_t element_size = args[ARG_element_size].u_int;
    if (element_size != 1 && element_size != 2 && element_size != 4) {
        // The cast to int is needed because ov_int_t may be wider than the int that %d takes from
        // a variadic call.
        ov_raise_ValueError_varg(OV_MSG("invalid element_size %d, must be, 1, 2, or 4"), int(element_size));
    }
    ov_int_t bpp = args[ARG_bits_per_pixel].u_int;
    switch (bpp) {
        case 24:
            // A 24-bit pixel takes three bytes, which does not fit evenly into elements of 2 or 4
            // bytes, so it is limited to single bytes. The other depths accept element sizes 1, 2
            // and 4.
            if (element_size != 1) {
                ov_raise_ValueError_varg(OV_MSG("invalid element size %d for bits_per_pixel %d\r\n"), int(element_size),
                                         int(bpp));
            }
            break;
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32: break;
        default:
            ov_raise_ValueError_varg(OV_MSG("invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32"), int(bpp));
    }
    common_hal_bitmaptools_readinto(bitmap, file, int(bpp), int(element_size),
                                    args[ARG_reverse_pixels_in_element].u_bool, args[ARG_swap_bytes_in_element].u_bool,
                                    args[ARG_reverse_rows].u_bool);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj, 0, bitmaptools_readinto);

// The names scripts can reach. A new operation needs its function object listed here, and the two
// enum classes are listed so that callers can name the members alphablend and dither expect.
static const ov_rom_map_elem_t bitmaptools_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_dither), OV_ROM_PTR(&bitmaptools_dither_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&bitmaptools_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_bitmaptools)},
    {OV_ROM_QSTR(OV_QSTR_rotozoom), OV_ROM_PTR(&bitmaptools_rotozoom_obj)},
    {OV_ROM_QSTR(OV_QSTR_arrayblit), OV_ROM_PTR(&bitmaptools_arrayblit_obj)},
    {OV_ROM_QSTR(OV_QSTR_alphablend), OV_ROM_PTR(&bitmaptools_alphablend_obj)},
    {OV_ROM_QSTR(OV_QSTR_blit), OV_ROM_PTR(&bitmaptools_blit_obj)},
    {OV_ROM_QSTR(OV_QSTR_replace_color), OV_ROM_PTR(&bitmaptools_replace_color_obj)},
    {OV_ROM_QSTR(OV_QSTR_fill_region), OV_ROM_PTR(&bitmaptools_fill_region_obj)},
    {OV_ROM_QSTR(OV_QSTR_boundary_fill), OV_ROM_PTR(&bitmaptools_boundary_fill_obj)},
    {OV_ROM_QSTR(OV_QSTR_draw_line), OV_ROM_PTR(&bitmaptools_draw_line_obj)},
    {OV_ROM_QSTR(OV_QSTR_draw_polygon), OV_ROM_PTR(&bitmaptools_draw_polygon_obj)},
    {OV_ROM_QSTR(OV_QSTR_draw_circle), OV_ROM_PTR(&bitmaptools_draw_circle_obj)},
    {OV_ROM_QSTR(OV_QSTR_BlendMode), OV_ROM_PTR(&bitmaptools_blendmode_type)},
    {OV_ROM_QSTR(OV_QSTR_DitherAlgorithm), OV_ROM_PTR(&bitmaptools_ditheralgorithm_type)},
};
static OV_DEFINE_CONST_DICT(bitmaptools_module_globals, bitmaptools_module_globals_table);

// In C++ a const object at namespace scope has internal linkage unless an earlier declaration says
// extern. This line gives the module object external linkage, so that it can be referred to from
// outside this source; it must stay ahead of the definition.
extern const ov_obj_module_t ov_module_bitmaptools;
OV_DEFINE_CONST_MODULE(ov_module_bitmaptools, bitmaptools_module_globals);
OV_REGISTER_MODULE(OV_QSTR_bitmaptools, ov_module_bitmaptools);
