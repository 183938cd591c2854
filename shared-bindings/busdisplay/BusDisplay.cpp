// busdisplay.BusDisplay(display_bus, init_sequence, *, width, height, ...), built in the display slot.
#include "shared-bindings/busdisplay/BusDisplay.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"

// Turns the Python-level self into the native record, going through ov_obj_native_self so that an
// instance of a Python subclass resolves to the display inside it. The accessors below call it
// before they touch any display state.
static busdisplay_busdisplay_obj_t *native_display(ov_obj_t self_in) {
    return (busdisplay_busdisplay_obj_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &busdisplay_busdisplay_type));
}

// Runs in three stages: parse the arguments, check them, then claim the display slot and construct
// in it. The order matters because a check that raises before the claim leaves no half-built
// display occupying the slot.
static ov_obj_t busdisplay_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    (void)type;
    // These values index both allowed_args and the parsed args, so the order here must match the
    // table below entry for entry. Adding an argument means adding it at the same position in
    // both.
    enum {
        ARG_display_bus,
        ARG_init_sequence,
        ARG_width,
        ARG_height,
        ARG_colstart,
        ARG_rowstart,
        ARG_rotation,
        ARG_color_depth,
        ARG_grayscale,
        ARG_pixels_in_byte_share_row,
        ARG_bytes_per_cell,
        ARG_reverse_pixels_in_byte,
        ARG_reverse_bytes_in_word,
        ARG_set_column_command,
        ARG_set_row_command,
        ARG_write_ram_command,
        ARG_backlight_pin,
        ARG_brightness_command,
        ARG_brightness,
        ARG_single_byte_bounds,
        ARG_data_as_commands,
        ARG_auto_refresh,
        ARG_native_frames_per_second,
        ARG_backlight_on_high,
        ARG_SH1107_addressing,
        ARG_backlight_pwm_frequency,
    };
    // Only the first two arguments may be given by position. The default for brightness is
    // OV_OBJ_NULL, not None, which lets the code below tell a left-out argument from one the
    // caller passed.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_display_bus, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_init_sequence, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_width, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_height, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_colstart, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_rowstart, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_rotation, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_color_depth, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 16}},
        {OV_QSTR_grayscale, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_pixels_in_byte_share_row, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_bytes_per_cell, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_reverse_pixels_in_byte, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_reverse_bytes_in_word, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_set_column_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0x2a}},
        {OV_QSTR_set_row_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0x2b}},
        {OV_QSTR_write_ram_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0x2c}},
        {OV_QSTR_backlight_pin, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_brightness_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = NO_BRIGHTNESS_COMMAND}},
        {OV_QSTR_brightness, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_single_byte_bounds, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_data_as_commands, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_auto_refresh, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_native_frames_per_second, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 60}},
        {OV_QSTR_backlight_on_high, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_SH1107_addressing, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_backlight_pwm_frequency, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 50000}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t display_bus = args[ARG_display_bus].u_obj;
    ov_buffer_info_t bufinfo;
    // Accepts whatever object offers a readable buffer. bufinfo.buf points into that object's own
    // storage, and the same pointer is later handed to the constructor.
    ov_get_buffer_raise(args[ARG_init_sequence].u_obj, &bufinfo, OV_BUFFER_READ);
    // Entries are checked against the length here, before the slot is claimed.
    uint16_t init_len = uint16_t(ov_arg_validate_length_max(bufinfo.len, 65535, OV_QSTR_init_sequence));
    // The false selects the sequence form without two-byte lengths. The walk looks only at the
    // bytes and the length, so it needs no display and can run this early.
    displayio_validate_sequence((const uint8_t *)bufinfo.buf, init_len, false, OV_QSTR_init_sequence);
    // Also checked before the slot is claimed, so a pin already in use raises while there is
    // nothing to undo.
    const mcu_pin_obj_t *backlight_pin =
        validate_obj_is_free_pin_or_none(args[ARG_backlight_pin].u_obj, OV_QSTR_backlight_pin);
    // A left-out brightness means full, 1.0. Anything passed explicitly, None included, goes
    // through the float conversion.
    ov_float_t brightness = 1.0f;
    if (args[ARG_brightness].u_obj != OV_OBJ_NULL) {
        brightness = ov_obj_get_float(args[ARG_brightness].u_obj);
    }
    uint16_t rotation = displayio_display_core_validate_rotation(args[ARG_rotation].u_int);
    ov_int_t color_depth = args[ARG_color_depth].u_int;
    // The default color_depth is 16, so passing SH1107_addressing=True alone raises here; the
    // caller has to give color_depth=1 as well.
    if (args[ARG_SH1107_addressing].u_bool && color_depth != 1) {
        ov_raise_ValueError_varg(OV_MSG("%q must be 1 when %q is True"), OV_QSTR_color_depth,
                                 OV_QSTR_SH1107_addressing);
    }
    // Depths the pixel core can pack; anything else would mis-size every buffer.
    if (color_depth != 1 && color_depth != 2 && color_depth != 4 && color_depth != 8 && color_depth != 16 &&
        color_depth != 24 && color_depth != 32) {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_color_depth);
    }
    // 32767 is the largest int16_t, the type that area coordinates are stored in, so the exclusive
    // right and bottom edges of a full-screen area still fit. The lower bound of 1 rules out an
    // empty display.
    ov_int_t width = ov_arg_validate_int_range(args[ARG_width].u_int, 1, 32767, OV_QSTR_width);
    ov_int_t height = ov_arg_validate_int_range(args[ARG_height].u_int, 1, 32767, OV_QSTR_height);
    // Zero is accepted. The upper bound of 1000 keeps a frame period at one millisecond or more.
    ov_int_t fps =
        ov_arg_validate_int_range(args[ARG_native_frames_per_second].u_int, 0, 1000, OV_QSTR_native_frames_per_second);
    // The last check before the claim; from the next statement on, a display slot is in use.
    displayio_display_bus_validate(display_bus);
    // The object lives inside the claimed slot rather than in a fresh heap allocation, so its type
    // pointer has to be set by hand before the object can be used as a Python value.
    busdisplay_busdisplay_obj_t *self = &allocate_display_or_raise()->display;
    self->base.type = &busdisplay_busdisplay_type;
    // brightness_command travels as uint16_t while the other commands are cut to uint8_t, because
    // its "none" value, NO_BRIGHTNESS_COMMAND (0x100), is one more than a byte can hold. Narrowing
    // it would turn "none" into command 0.
    common_hal_busdisplay_busdisplay_construct(
        self, display_bus, uint16_t(width), uint16_t(height), int16_t(args[ARG_colstart].u_int),
        int16_t(args[ARG_rowstart].u_int), rotation, uint16_t(color_depth), args[ARG_grayscale].u_bool,
        args[ARG_pixels_in_byte_share_row].u_bool, uint8_t(args[ARG_bytes_per_cell].u_int),
        args[ARG_reverse_pixels_in_byte].u_bool, args[ARG_reverse_bytes_in_word].u_bool,
        uint8_t(args[ARG_set_column_command].u_int), uint8_t(args[ARG_set_row_command].u_int),
        uint8_t(args[ARG_write_ram_command].u_int), (const uint8_t *)bufinfo.buf, init_len, backlight_pin,
        uint16_t(args[ARG_brightness_command].u_int), brightness, args[ARG_single_byte_bounds].u_bool,
        args[ARG_data_as_commands].u_bool, args[ARG_auto_refresh].u_bool, uint16_t(fps),
        args[ARG_backlight_on_high].u_bool, args[ARG_SH1107_addressing].u_bool,
        uint16_t(args[ARG_backlight_pwm_frequency].u_int));
    return OV_OBJ_FROM_PTR(self);
}

// target_frames_per_second None: no pacing; a target must be above 0 (it divides a second).
static void refresh_args(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args, uint32_t *target_ms,
                         uint32_t *maximum_ms) {
    enum { ARG_target_frames_per_second, ARG_minimum_frames_per_second };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_target_frames_per_second, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_minimum_frames_per_second, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // Skips pos_args[0], which is self. Both options are keyword-only, so a further positional
    // argument is refused by the parser.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    *target_ms = NO_FPS_LIMIT;
    if (args[ARG_target_frames_per_second].u_obj != ov_const_none) {
        // Whole-number division rounds the period down: a target of 60 gives 16 ms, 1000 gives 1
        // ms, and anything above 1000 gives 0. The minimum of 1 keeps the divisor from being zero.
        ov_int_t target = ov_arg_validate_int_min(ov_obj_get_int(args[ARG_target_frames_per_second].u_obj), 1,
                                                  OV_QSTR_target_frames_per_second);
        *target_ms = uint32_t(1000 / target);
    }
    // Zero, the default, and negative values switch this limit off instead of raising, unlike the
    // target above. A minimum of 20 gives 50 ms as the longest allowed gap between real frames.
    ov_int_t minimum = args[ARG_minimum_frames_per_second].u_int;
    *maximum_ms = minimum <= 0 ? NO_FPS_LIMIT : uint32_t(1000 / minimum);
}

// Exported entry to the static parser above, so that other display bindings read refresh()
// arguments by the same rules and with the same defaults.
void displayio_refresh_args(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args, uint32_t *target_ms,
                            uint32_t *maximum_ms) {
    refresh_args(n_args, pos_args, kw_args, target_ms, maximum_ms);
}

// Passes the two periods in milliseconds to the driver and returns its bool to the script. A
// left-out option arrives there as NO_FPS_LIMIT.
static ov_obj_t busdisplay_refresh(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    busdisplay_busdisplay_obj_t *self = native_display(pos_args[0]);
    uint32_t target_ms, maximum_ms;
    refresh_args(n_args, pos_args, kw_args, &target_ms, &maximum_ms);
    return ov_obj_new_bool(common_hal_busdisplay_busdisplay_refresh(self, target_ms, maximum_ms));
}
// The 1 is the minimum number of positional arguments, which self fills.
static OV_DEFINE_CONST_FUN_OBJ_KW(busdisplay_refresh_obj, 1, busdisplay_refresh);

// Stays in the method table so that a call to show gets a message naming the replacement rather
// than a plain missing-attribute error. The raise doesn't come back, hence no return value.
static ov_obj_t busdisplay_show(ov_obj_t self_in, ov_obj_t group) {
    (void)self_in, (void)group;
    ov_raise_AttributeError(OV_MSG(".show(x) removed. Use .root_group = x"));
}
static OV_DEFINE_CONST_FUN_OBJ_2(busdisplay_show_obj, busdisplay_show);

static ov_obj_t busdisplay_get_auto_refresh(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_busdisplay_busdisplay_get_auto_refresh(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_auto_refresh_obj, busdisplay_get_auto_refresh);
// Takes the truth value of any object, so 0, None and an empty list all turn auto refresh off.
static ov_obj_t busdisplay_set_auto_refresh(ov_obj_t self_in, ov_obj_t value) {
    common_hal_busdisplay_busdisplay_set_auto_refresh(native_display(self_in), ov_obj_is_true(value));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_auto_refresh_obj, busdisplay_set_auto_refresh);
// Joins the getter and setter function objects into one attribute, so scripts read and assign
// display.auto_refresh without a call. The other properties below are built the same way; those
// made with DISPLAYIO_PROPERTY_GET have no setter.
DISPLAYIO_PROPERTY_GETSET(busdisplay_auto_refresh_obj, busdisplay_get_auto_refresh_obj,
                          busdisplay_set_auto_refresh_obj);

// Valid brightness lies between 0 and 1, which leaves negative values free to signal that the
// display has no adjustable brightness. That signal becomes an exception here and never reaches
// the script as a number.
static ov_obj_t busdisplay_get_brightness(ov_obj_t self_in) {
    ov_float_t brightness = common_hal_busdisplay_busdisplay_get_brightness(native_display(self_in));
    if (brightness < 0) {
        ov_raise_RuntimeError(OV_MSG("Brightness not adjustable"));
    }
    return ov_obj_new_float(brightness);
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_brightness_obj, busdisplay_get_brightness);
static ov_obj_t busdisplay_set_brightness(ov_obj_t self_in, ov_obj_t value) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    // The range is checked before the driver is asked, so 1.5 raises the range error even on a
    // display whose brightness can't be changed. The RuntimeError below appears only for a value
    // within range.
    ov_float_t brightness = ov_arg_validate_float_range(ov_obj_get_float(value), 0, 1, OV_QSTR_brightness);
    if (!common_hal_busdisplay_busdisplay_set_brightness(self, brightness)) {
        ov_raise_RuntimeError(OV_MSG("Brightness not adjustable"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_brightness_obj, busdisplay_set_brightness);
DISPLAYIO_PROPERTY_GETSET(busdisplay_brightness_obj, busdisplay_get_brightness_obj, busdisplay_set_brightness_obj);

static ov_obj_t busdisplay_get_width(ov_obj_t self_in) {
    // The width is a uint16_t, which fits in a small int, so reading the property allocates
    // nothing. The same holds for height and rotation.
    return OV_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_width(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_width_obj, busdisplay_get_width);
DISPLAYIO_PROPERTY_GET(busdisplay_width_obj, busdisplay_get_width_obj);

static ov_obj_t busdisplay_get_height(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_height(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_height_obj, busdisplay_get_height);
DISPLAYIO_PROPERTY_GET(busdisplay_height_obj, busdisplay_get_height_obj);

static ov_obj_t busdisplay_get_rotation(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_rotation(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_rotation_obj, busdisplay_get_rotation);
static ov_obj_t busdisplay_set_rotation(ov_obj_t self_in, ov_obj_t value) {
    // Passed as a signed int, not the uint16_t the constructor takes, so a negative value reaches
    // the driver as it was written instead of wrapping to a large positive one.
    common_hal_busdisplay_busdisplay_set_rotation(native_display(self_in), int(ov_obj_get_int(value)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_rotation_obj, busdisplay_set_rotation);
DISPLAYIO_PROPERTY_GETSET(busdisplay_rotation_obj, busdisplay_get_rotation_obj, busdisplay_set_rotation_obj);

static ov_obj_t busdisplay_get_bus(ov_obj_t self_in) {
    return common_hal_busdisplay_busdisplay_get_bus(native_display(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_bus_obj, busdisplay_get_bus);
DISPLAYIO_PROPERTY_GET(busdisplay_bus_obj, busdisplay_get_bus_obj);

static ov_obj_t busdisplay_get_root_group(ov_obj_t self_in) {
    return common_hal_busdisplay_busdisplay_get_root_group(native_display(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_root_group_obj, busdisplay_get_root_group);
// None detaches the current group: it becomes nullptr, the driver's form of "no root group".
// Anything else must resolve through native_group first, so a failed conversion leaves the current
// root group in place.
static ov_obj_t busdisplay_set_root_group(ov_obj_t self_in, ov_obj_t group_in) {
    busdisplay_busdisplay_obj_t *self = native_display(self_in);
    displayio_group_t *group = group_in == ov_const_none ? nullptr : native_group(group_in);
    common_hal_busdisplay_busdisplay_set_root_group(self, group);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_root_group_obj, busdisplay_set_root_group);
DISPLAYIO_PROPERTY_GETSET(busdisplay_root_group_obj, busdisplay_get_root_group_obj, busdisplay_set_root_group_obj);

// Fills user row y of a 16-bit display into buffer (at least width * 2 bytes, rounded up to words).
ov_obj_t displayio_fill_row(displayio_display_core_t *core, ov_obj_t y_in, ov_obj_t buffer) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(buffer, &bufinfo, OV_BUFFER_WRITE);
    // The size and offset arithmetic below counts two bytes per pixel, which holds only at this
    // depth.
    if (core->colorspace.depth != 16) {
        ov_raise_ValueError(OV_MSG("Display must have a 16 bit colorspace."));
    }
    ov_int_t y = ov_obj_get_int(y_in);
    uint16_t width = core->width;
    // Rounds the row up to whole 32-bit words, since the core is handed a uint32_t pointer. A
    // width of 135 takes 270 bytes of pixels but needs a buffer of 272; a width of 240 needs
    // exactly 480.
    uint32_t needed = (uint32_t(width) * 2 + 3) / 4 * 4;
    if (bufinfo.len < needed) {
        ov_raise_ValueError(OV_MSG("Buffer too small"));
    }
    // In pieces of 512 pixels (whole words of the buffer), each with its own small mask.
    for (uint32_t x = 0; x < width; x += 512) {
        // The last piece is cut at the right edge: a width of 1000 gives the pieces 0 to 512 and
        // 512 to 1000.
        uint32_t x2 = x + 512 < width ? x + 512 : width;
        // The second corner is exclusive, so y + 1 makes the area one row high and x2 is the first
        // column not drawn.
        displayio_area_t area = {int16_t(x), int16_t(y), int16_t(x2), int16_t(y + 1), nullptr};
        // One bit per pixel of a full piece takes 16 words, and one more is spare. Declared inside
        // the loop, it starts at zero for each piece and carries nothing over from the one before,
        // and its stack cost stays the same however wide the display is.
        uint32_t mask[512 / 32 + 1] = {};
        // x * 2 is a byte offset, hence the uint8_t cast before adding. Since x moves in steps of
        // 512, each piece starts 1024 bytes after the last and keeps the word alignment of the
        // buffer's start. A piece size that wasn't an even number of pixels would break this.
        displayio_display_core_fill_area(core, &area, mask, (uint32_t *)((uint8_t *)bufinfo.buf + x * 2));
    }
    // Hands back the caller's own buffer object, filled in place, so the result can be used
    // directly in an expression.
    return buffer;
}

// Passes only the display core, which is all the shared routine needs; that is what lets displays
// of other types use it too.
static ov_obj_t busdisplay_fill_row(ov_obj_t self_in, ov_obj_t y, ov_obj_t buffer) {
    return displayio_fill_row(&native_display(self_in)->core, y, buffer);
}
static OV_DEFINE_CONST_FUN_OBJ_3(busdisplay_fill_row_obj, busdisplay_fill_row);

static const ov_rom_map_elem_t busdisplay_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_show), OV_ROM_PTR(&busdisplay_show_obj)},
    {OV_ROM_QSTR(OV_QSTR_refresh), OV_ROM_PTR(&busdisplay_refresh_obj)},
    {OV_ROM_QSTR(OV_QSTR_fill_row), OV_ROM_PTR(&busdisplay_fill_row_obj)},
    {OV_ROM_QSTR(OV_QSTR_auto_refresh), OV_ROM_PTR(&busdisplay_auto_refresh_obj)},
    {OV_ROM_QSTR(OV_QSTR_brightness), OV_ROM_PTR(&busdisplay_brightness_obj)},
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&busdisplay_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&busdisplay_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_rotation), OV_ROM_PTR(&busdisplay_rotation_obj)},
    {OV_ROM_QSTR(OV_QSTR_bus), OV_ROM_PTR(&busdisplay_bus_obj)},
    {OV_ROM_QSTR(OV_QSTR_root_group), OV_ROM_PTR(&busdisplay_root_group_obj)},
};
static OV_DEFINE_CONST_DICT(busdisplay_locals_dict, busdisplay_locals_dict_table);

// Defined without static because the header declares the type extern. native_display and the
// constructor above both refer to it through that declaration, ahead of this definition.
OV_DEFINE_CONST_OBJ_TYPE(busdisplay_busdisplay_type, OV_QSTR_BusDisplay, OV_TF_SPECIAL_ACCESSORS, make_new,
                         busdisplay_make_new, locals_dict, &busdisplay_locals_dict);

static const ov_rom_map_elem_t busdisplay_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_displayio)},
    {OV_ROM_QSTR(OV_QSTR_BusDisplay), OV_ROM_PTR(&busdisplay_busdisplay_type)},
};
static OV_DEFINE_CONST_DICT(busdisplay_module_globals, busdisplay_module_globals_table);

// The extern declaration gives the const module object external linkage, which C++ would otherwise
// deny it, so it has to come before the definition.
extern const ov_obj_module_t ov_module_busdisplay;
OV_DEFINE_CONST_MODULE(ov_module_busdisplay, busdisplay_module_globals);
OV_REGISTER_MODULE(OV_QSTR_busdisplay, ov_module_busdisplay);
