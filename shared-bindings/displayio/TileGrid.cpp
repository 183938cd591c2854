// displayio.TileGrid(bitmap, *, pixel_shader, width=1, height=1, tile_width=0, tile_height=0,
// default_tile=0, x=0, y=0): tiles of one bitmap, placed, flipped and indexed.
#include "shared-bindings/displayio/TileGrid.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/__init__.h"

// Lets Python build and edit a grid whose cells each show one tile of a shared bitmap. The
// constructor checks the bitmap, shader and sizes, derives how many tiles the bitmap holds, and
// passes the results to the common_hal layer. Later item assignments rely on that stored tile
// count, which is why a replacement bitmap must match the old one in size. Macros generate the
// simple properties, while the shader, bitmap and item accessors are written out because they
// validate their input. Methods first unwrap the native object, so subclass instances work too.
static bool is_native(ov_obj_t o, const ov_obj_type_t *type) {
    return ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(type)) != OV_OBJ_NULL;
}

// The bitmap's size, or TypeError "unsupported bitmap type".
static void bitmap_size(ov_obj_t bitmap, uint16_t *width, uint16_t *height) {
    // The in-memory bitmap type is tried first and the on-disk type second. Casting to the native
    // base, instead of comparing types, also accepts Python subclasses of either.
    ov_obj_t native = ov_obj_cast_to_native_base(bitmap, OV_OBJ_FROM_PTR(&displayio_bitmap_type));
    if (native != OV_OBJ_NULL) {
        displayio_bitmap_t *b = (displayio_bitmap_t *)OV_OBJ_TO_PTR(native);
        *width = b->width;
        *height = b->height;
        return;
    }
    native = ov_obj_cast_to_native_base(bitmap, OV_OBJ_FROM_PTR(&displayio_ondiskbitmap_type));
    if (native == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("unsupported %q type"), (qstr)OV_QSTR_bitmap);
    }
    displayio_ondiskbitmap_t *b = (displayio_ondiskbitmap_t *)OV_OBJ_TO_PTR(native);
    *width = b->width;
    *height = b->height;
}

// Accepts a Palette or a ColorConverter, or a subclass of one, and raises TypeError for the rest,
// None included. The constructor and the pixel_shader setter share it, so both apply the same
// rule.
static void validate_shader(ov_obj_t shader) {
    if (!is_native(shader, &displayio_palette_type) && !is_native(shader, &displayio_colorconverter_type)) {
        ov_raise_TypeError_varg(OV_MSG("unsupported %q type"), (qstr)OV_QSTR_pixel_shader);
    }
}

static ov_obj_t tilegrid_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum {
        ARG_bitmap,
        ARG_pixel_shader,
        ARG_width,
        ARG_height,
        ARG_tile_width,
        ARG_tile_height,
        ARG_default_tile,
        ARG_x,
        ARG_y
    };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bitmap, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_pixel_shader, OV_ARG_OBJ | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_width, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_height, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_tile_width, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_tile_height, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_default_tile, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_x, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t bitmap = args[ARG_bitmap].u_obj;
    uint16_t bitmap_width, bitmap_height;
    // This raises for an unsupported bitmap, so the sizes are set by the time the divisions below
    // use them.
    bitmap_size(bitmap, &bitmap_width, &bitmap_height);
    ov_obj_t shader = args[ARG_pixel_shader].u_obj;
    validate_shader(shader);
    // Sizes below 1 would divide by zero in indexing and in the exact-division checks.
    ov_int_t width = ov_arg_validate_int_range(args[ARG_width].u_int, 1, 0xFFFF, OV_QSTR_width);
    ov_int_t height = ov_arg_validate_int_range(args[ARG_height].u_int, 1, 0xFFFF, OV_QSTR_height);
    ov_int_t tile_width = args[ARG_tile_width].u_int;
    // Zero, the default, means that one tile spans the whole bitmap width; the height below works
    // the same way. A 64x32 bitmap with no tile size given is therefore a single 64x32 tile.
    if (tile_width == 0) {
        tile_width = bitmap_width;
    }
    ov_int_t tile_height = args[ARG_tile_height].u_int;
    if (tile_height == 0) {
        tile_height = bitmap_height;
    }
    // The range check must follow the substitution above: a bitmap of width 0 leaves tile_width at
    // 0, and the modulo below would then divide by zero. Negative sizes are refused here as well.
    tile_width = ov_arg_validate_int_range(tile_width, 1, 0xFFFF, OV_QSTR_tile_width);
    tile_height = ov_arg_validate_int_range(tile_height, 1, 0xFFFF, OV_QSTR_tile_height);
    // Partial tiles at the right or bottom edge are not allowed. A width of 64 takes tiles 16
    // wide, but 20 is refused because 64 % 20 leaves 4.
    if (bitmap_width % tile_width != 0) {
        ov_raise_ValueError(OV_MSG("Tile width must exactly divide bitmap width"));
    }
    if (bitmap_height % tile_height != 0) {
        ov_raise_ValueError(OV_MSG("Tile height must exactly divide bitmap height"));
    }
    uint32_t bitmap_width_in_tiles = bitmap_width / tile_width;
    uint32_t bitmap_height_in_tiles = bitmap_height / tile_height;
    // A 64x32 bitmap with 16x16 tiles gives 4 * 2 = 8 tiles, numbered 0 to 7. Both factors are at
    // most 65535, so the product fits in 32 bits. The test below caps the count at 0xFFFF to suit
    // 16-bit tile numbers: a 256x256 bitmap with 1x1 tiles has 65536 and is refused.
    uint32_t tiles_in_bitmap = bitmap_width_in_tiles * bitmap_height_in_tiles;
    // A bitmap with no tile at all (zero width or height) has no valid default tile either.
    if (tiles_in_bitmap == 0 || tiles_in_bitmap > 0xFFFF) {
        ov_raise_ValueError_varg(OV_MSG("%q must be %d-%d"), (qstr)OV_QSTR_default_tile, 0, int(tiles_in_bitmap) - 1);
    }
    // This bound depends on the bitmap and tile sizes, so it can be checked only after the tile
    // count is known.
    ov_int_t default_tile =
        ov_arg_validate_int_range(args[ARG_default_tile].u_int, 0, ov_int_t(tiles_in_bitmap) - 1, OV_QSTR_default_tile);
    // Allocation waits until the checks above have passed, so a rejected argument leaves no
    // half-built grid.
    displayio_tilegrid_t *self = ov_obj_malloc(displayio_tilegrid_t, type);
    // The size and tile arguments have been range-checked, so their casts lose nothing. The
    // positions x and y are passed as 16-bit patterns: -5 travels as 65531, which is -5 again when
    // read as int16_t.
    common_hal_displayio_tilegrid_construct(self, bitmap, uint16_t(bitmap_width_in_tiles),
                                            uint16_t(bitmap_height_in_tiles), shader, uint16_t(width), uint16_t(height),
                                            uint16_t(tile_width), uint16_t(tile_height), uint16_t(args[ARG_x].u_int),
                                            uint16_t(args[ARG_y].u_int), uint16_t(default_tile));
    return OV_OBJ_FROM_PTR(self);
}

// Gives the native grid behind self_in, which may be an instance of a Python subclass. Fields such
// as width_in_tiles must be read through this pointer and not from self_in.
static displayio_tilegrid_t *tilegrid_self(ov_obj_t self_in) {
    return (displayio_tilegrid_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &displayio_tilegrid_type));
}

// Generates a getter, a setter and the property object for one flag. The name is pasted into the
// common_hal calls, so common_hal_displayio_tilegrid_get_ and set_ functions with that suffix must
// exist. The setter takes the truth value of what it is given, so 0, None and an empty list count
// as False.
#define TILEGRID_BOOL_PROPERTY(name)                                                              \
    static ov_obj_t tilegrid_get_##name(ov_obj_t self_in) {                                       \
        return ov_obj_new_bool(common_hal_displayio_tilegrid_get_##name(tilegrid_self(self_in))); \
    }                                                                                             \
    static OV_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);             \
    static ov_obj_t tilegrid_set_##name(ov_obj_t self_in, ov_obj_t value) {                       \
        common_hal_displayio_tilegrid_set_##name(tilegrid_self(self_in), ov_obj_is_true(value));  \
        return ov_const_none;                                                                     \
    }                                                                                             \
    static OV_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name);             \
    DISPLAYIO_PROPERTY_GETSET(tilegrid_##name##_obj, tilegrid_get_##name##_obj, tilegrid_set_##name##_obj)

// As the flag macro, but for signed 16-bit numbers. The setter requires something convertible to
// an int and keeps its low 16 bits, without a range check.
#define TILEGRID_INT_PROPERTY(name)                                                                       \
    static ov_obj_t tilegrid_get_##name(ov_obj_t self_in) {                                               \
        return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_##name(tilegrid_self(self_in)));    \
    }                                                                                                     \
    static OV_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);                     \
    static ov_obj_t tilegrid_set_##name(ov_obj_t self_in, ov_obj_t value) {                               \
        common_hal_displayio_tilegrid_set_##name(tilegrid_self(self_in), int16_t(ov_obj_get_int(value))); \
        return ov_const_none;                                                                             \
    }                                                                                                     \
    static OV_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name);                     \
    DISPLAYIO_PROPERTY_GETSET(tilegrid_##name##_obj, tilegrid_get_##name##_obj, tilegrid_set_##name##_obj)

// Generates a getter with no setter, for sizes that are fixed at construction.
#define TILEGRID_READ_PROPERTY(name)                                                                   \
    static ov_obj_t tilegrid_get_##name(ov_obj_t self_in) {                                            \
        return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_##name(tilegrid_self(self_in))); \
    }                                                                                                  \
    static OV_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);                  \
    DISPLAYIO_PROPERTY_GET(tilegrid_##name##_obj, tilegrid_get_##name##_obj)

// Each use defines the tilegrid_<name>_obj that the locals dict table refers to; a new property
// needs both an expansion here and an entry there.
TILEGRID_BOOL_PROPERTY(hidden);
TILEGRID_BOOL_PROPERTY(flip_x);
TILEGRID_BOOL_PROPERTY(flip_y);
TILEGRID_BOOL_PROPERTY(transpose_xy);
TILEGRID_INT_PROPERTY(x);
TILEGRID_INT_PROPERTY(y);
// The sizes are read-only because the tile count and the index arithmetic in tilegrid_subscr
// depend on the values given at construction.
TILEGRID_READ_PROPERTY(width);
TILEGRID_READ_PROPERTY(height);
TILEGRID_READ_PROPERTY(tile_width);
TILEGRID_READ_PROPERTY(tile_height);

static ov_obj_t tilegrid_get_pixel_shader(ov_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_pixel_shader(tilegrid_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_pixel_shader_obj, tilegrid_get_pixel_shader);
static ov_obj_t tilegrid_set_pixel_shader(ov_obj_t self_in, ov_obj_t shader) {
    displayio_tilegrid_t *self = tilegrid_self(self_in);
    // Checking before the store means a failed assignment leaves the current shader in place.
    validate_shader(shader);
    common_hal_displayio_tilegrid_set_pixel_shader(self, shader);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_pixel_shader_obj, tilegrid_set_pixel_shader);
DISPLAYIO_PROPERTY_GETSET(tilegrid_pixel_shader_obj, tilegrid_get_pixel_shader_obj, tilegrid_set_pixel_shader_obj);

static ov_obj_t tilegrid_get_bitmap(ov_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_bitmap(tilegrid_self(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_bitmap_obj, tilegrid_get_bitmap);
static ov_obj_t tilegrid_set_bitmap(ov_obj_t self_in, ov_obj_t bitmap) {
    displayio_tilegrid_t *self = tilegrid_self(self_in);
    uint16_t new_width, new_height;
    bitmap_size(bitmap, &new_width, &new_height);
    // The old bitmap is measured only if it is one of the two known types, because bitmap_size
    // would otherwise raise a TypeError about the old value rather than the new one.
    if (is_native(self->bitmap, &displayio_bitmap_type) || is_native(self->bitmap, &displayio_ondiskbitmap_type)) {
        uint16_t old_width, old_height;
        bitmap_size(self->bitmap, &old_width, &old_height);
        // Equal pixel sizes keep the stored tile counts right, so tile numbers already in the grid
        // still point inside the new bitmap. Replacing a 64x32 bitmap with a 32x64 one fails
        // although the area is the same.
        if (old_width != new_width || old_height != new_height) {
            ov_raise_ValueError(OV_MSG("New bitmap must be same size as old bitmap"));
        }
    }
    common_hal_displayio_tilegrid_set_bitmap(self, bitmap);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_bitmap_obj, tilegrid_set_bitmap);
DISPLAYIO_PROPERTY_GETSET(tilegrid_bitmap_obj, tilegrid_get_bitmap_obj, tilegrid_set_bitmap_obj);

// Tests whether a point lies in the grid. The argument must hold exactly three items, of which the
// first two are used as x and y and the third is ignored.
static ov_obj_t tilegrid_contains(ov_obj_t self_in, ov_obj_t touch_tuple) {
    displayio_tilegrid_t *self = tilegrid_self(self_in);
    ov_obj_t *items;
    ov_obj_get_array_fixed_n(touch_tuple, 3, &items);
    uint16_t x = uint16_t(ov_obj_get_int(items[0]));
    uint16_t y = uint16_t(ov_obj_get_int(items[1]));
    return ov_obj_new_bool(common_hal_displayio_tilegrid_contains(self, x, y));
}
static OV_DEFINE_CONST_FUN_OBJ_2(tilegrid_contains_obj, tilegrid_contains);

// Handles grid[i] and grid[x, y] for reading and writing. A null value means deletion and the
// sentinel means a read; another value is the tile number to store. Deletion and slices raise
// their own errors here instead of returning OV_OBJ_NULL as the palette does.
static ov_obj_t tilegrid_subscr(ov_obj_t self_in, ov_obj_t index_obj, ov_obj_t value_obj) {
    displayio_tilegrid_t *self = tilegrid_self(self_in);
    if (value_obj == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_MSG("'%s' object doesn't support item deletion"), ov_obj_get_type_str(self_in));
    }
    if (ov_obj_is_type(index_obj, &ov_type_slice)) {
        ov_raise_NotImplementedError(OV_MSG("Slices not supported"));
    }
    ov_int_t x, y;
    if (ov_obj_is_small_int(index_obj)) {
        ov_int_t i = OV_OBJ_SMALL_INT_VALUE(index_obj);
        // A single index runs along rows from the top left: in a grid 4 cells wide, index 6 gives
        // x = 2 and y = 1.
        x = i % self->width_in_tiles;
        y = i / self->width_in_tiles;
    } else {
        ov_obj_t *items;
        // An index that is not a small int must be a sequence of exactly two items, column first
        // and row second.
        ov_obj_get_array_fixed_n(index_obj, 2, &items);
        x = ov_obj_get_int(items[0]);
        y = ov_obj_get_int(items[1]);
    }
    // Both index forms meet here. The check runs before the casts to uint16_t, which would turn a
    // negative coordinate into a large positive one. Negative indexes do not count from the end;
    // they raise IndexError.
    if (x < 0 || y < 0 || x >= self->width_in_tiles || y >= self->height_in_tiles) {
        ov_raise_IndexError(OV_MSG("Tile index out of bounds"));
    }
    if (value_obj == OV_OBJ_SENTINEL) {
        return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_tile(self, uint16_t(x), uint16_t(y)));
    }
    // The limit is the number of tiles in the bitmap, not the number of cells in the grid: with 8
    // tiles, values 0 to 7 are accepted however large the grid is.
    ov_int_t tile =
        ov_arg_validate_int_range(ov_obj_get_int(value_obj), 0, ov_int_t(self->tiles_in_bitmap) - 1, OV_QSTR_tile);
    common_hal_displayio_tilegrid_set_tile(self, uint16_t(x), uint16_t(y), uint16_t(tile));
    return ov_const_none;
}

static const ov_rom_map_elem_t tilegrid_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_hidden), OV_ROM_PTR(&tilegrid_hidden_obj)},
    {OV_ROM_QSTR(OV_QSTR_x), OV_ROM_PTR(&tilegrid_x_obj)},
    {OV_ROM_QSTR(OV_QSTR_y), OV_ROM_PTR(&tilegrid_y_obj)},
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&tilegrid_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&tilegrid_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_tile_width), OV_ROM_PTR(&tilegrid_tile_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_tile_height), OV_ROM_PTR(&tilegrid_tile_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_flip_x), OV_ROM_PTR(&tilegrid_flip_x_obj)},
    {OV_ROM_QSTR(OV_QSTR_flip_y), OV_ROM_PTR(&tilegrid_flip_y_obj)},
    {OV_ROM_QSTR(OV_QSTR_transpose_xy), OV_ROM_PTR(&tilegrid_transpose_xy_obj)},
    {OV_ROM_QSTR(OV_QSTR_contains), OV_ROM_PTR(&tilegrid_contains_obj)},
    {OV_ROM_QSTR(OV_QSTR_pixel_shader), OV_ROM_PTR(&tilegrid_pixel_shader_obj)},
    {OV_ROM_QSTR(OV_QSTR_bitmap), OV_ROM_PTR(&tilegrid_bitmap_obj)},
};
static OV_DEFINE_CONST_DICT(tilegrid_locals_dict, tilegrid_locals_dict_table);

// The accessor flag makes the property objects in the locals dict act as attributes, so reads and
// assignments run their getters and setters. No iterator is declared, in contrast to the palette
// type.
OV_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, OV_QSTR_TileGrid, OV_TF_SPECIAL_ACCESSORS, make_new,
                         tilegrid_make_new, subscr, tilegrid_subscr, locals_dict, &tilegrid_locals_dict);
