// epaperdisplay.EPaperDisplay(display_bus, start_sequence, stop_sequence, *, ...), built in the
// display slot.
#include "shared-bindings/epaperdisplay/EPaperDisplay.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/displayio/bus_core.h"

// Seconds that still fit 32-bit milliseconds.
#define MAX_SECONDS 4294967

// Connects script calls on an e-paper display to the driver operations. The constructor parses the
// arguments, checks and converts them into one argument struct, then claims a display slot and
// hands both to the driver's construct function. Methods and properties first resolve their self
// argument to the native object, then call one driver operation and turn its result into a script
// value or an exception. The sequence and seconds helpers are shared by the constructor and
// update_refresh_mode, so both apply the same limits.
static epaperdisplay_epaperdisplay_obj_t *native_display(ov_obj_t self_in) {
    return (epaperdisplay_epaperdisplay_obj_t *)OV_OBJ_TO_PTR(
        ov_obj_native_self(self_in, &epaperdisplay_epaperdisplay_type));
}

// Returns a pointer into the caller's own buffer and stores the length through len. Nothing is
// copied here, so the result is good only while that buffer object stays alive and unchanged. The
// name is used in the errors, so that they point to the right argument.
static const uint8_t *sequence_arg(ov_obj_t obj, bool two_byte, qstr name, uint16_t *len) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(obj, &bufinfo, OV_BUFFER_READ);
    *len = uint16_t(ov_arg_validate_length_max(bufinfo.len, 65535, name));
    // The length is limited to 65535 before it is narrowed to 16 bits; without that, 65536 bytes
    // would turn into a length of 0 and the contents would be checked against the wrong size.
    displayio_validate_sequence((const uint8_t *)bufinfo.buf, *len, two_byte, name);
    return (const uint8_t *)bufinfo.buf;
}

// A null object means that the argument was omitted and selects the default. An explicit None is
// not null and goes to the float conversion like any other value. Defaults pass the same range
// check as given values, from 0 up to MAX_SECONDS: 4294967 s is 4294967000 ms, just below the
// 32-bit limit of 4294967295.
static ov_float_t seconds_arg(ov_obj_t obj, ov_float_t def, qstr name) {
    ov_float_t v = obj == OV_OBJ_NULL ? def : ov_obj_get_float(obj);
    return ov_arg_validate_float_range(v, 0, MAX_SECONDS, name);
}

// Builds a display in three stages: parse, check and convert into the struct a, then claim the
// slot and construct. Keep any new check that can raise in the middle stage, ahead of the
// allocation.
static ov_obj_t epaperdisplay_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                       const ov_obj_t *all_args) {
    (void)type;
    // These values index the parsed args array, so their order must match allowed_args entry by
    // entry. An argument added to one list must be added at the same position in the other, or
    // every later argument is read from its neighbour.
    enum {
        ARG_display_bus,
        ARG_start_sequence,
        ARG_stop_sequence,
        ARG_width,
        ARG_height,
        ARG_ram_width,
        ARG_ram_height,
        ARG_colstart,
        ARG_rowstart,
        ARG_rotation,
        ARG_set_column_window_command,
        ARG_set_row_window_command,
        ARG_set_current_column_command,
        ARG_set_current_row_command,
        ARG_write_black_ram_command,
        ARG_black_bits_inverted,
        ARG_write_color_ram_command,
        ARG_color_bits_inverted,
        ARG_highlight_color,
        ARG_highlight_color2,
        ARG_refresh_display_command,
        ARG_refresh_time,
        ARG_busy_pin,
        ARG_busy_state,
        ARG_seconds_per_frame,
        ARG_always_toggle_chip_select,
        ARG_grayscale,
        ARG_advanced_color_epaper,
        ARG_spectra6,
        ARG_two_byte_sequence_length,
        ARG_start_up_time,
        ARG_address_little_endian,
    };
    // Optional seconds use OV_OBJ_NULL as their default so that seconds_arg can tell an omitted
    // value apart and fill in its own number. Optional commands default to NO_COMMAND, while the
    // colour RAM command takes None for the same purpose.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_display_bus, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start_sequence, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_stop_sequence, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_width, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_height, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_ram_width, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_ram_height, OV_ARG_INT | OV_ARG_KW_ONLY | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_colstart, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_rowstart, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_rotation, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_set_column_window_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {OV_QSTR_set_row_window_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {OV_QSTR_set_current_column_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {OV_QSTR_set_current_row_command, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {OV_QSTR_write_black_ram_command, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
        {OV_QSTR_black_bits_inverted, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_write_color_ram_command, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_color_bits_inverted, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_highlight_color, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0x000000}},
        {OV_QSTR_highlight_color2, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0x000000}},
        {OV_QSTR_refresh_display_command, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_refresh_time, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_busy_pin, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
        {OV_QSTR_busy_state, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
        {OV_QSTR_seconds_per_frame, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_always_toggle_chip_select, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_grayscale, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_advanced_color_epaper, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_spectra6, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_two_byte_sequence_length, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
        {OV_QSTR_start_up_time, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_address_little_endian, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Zero-initialised, then filled field by field below. The struct lives on this stack frame, so
    // it is valid only for the duration of the construct call.
    epaperdisplay_construct_args_t a = {};
    a.bus = args[ARG_display_bus].u_obj;
    // Must be set before the sequences are read, because it decides which length format they are
    // checked against.
    a.two_byte_sequence_length = args[ARG_two_byte_sequence_length].u_bool;
    a.start_sequence = sequence_arg(args[ARG_start_sequence].u_obj, a.two_byte_sequence_length, OV_QSTR_start_sequence,
                                    &a.start_sequence_len);
    a.stop_sequence = sequence_arg(args[ARG_stop_sequence].u_obj, a.two_byte_sequence_length, OV_QSTR_stop_sequence,
                                   &a.stop_sequence_len);
    // Refuses a pin that is already in use while no display slot is held yet.
    a.busy_pin = validate_obj_is_free_pin_or_none(args[ARG_busy_pin].u_obj, OV_QSTR_busy_pin);
    // The checked result, not the raw argument, is what goes into the struct.
    a.rotation = displayio_display_core_validate_rotation(args[ARG_rotation].u_int);
    // Everything that can be refused is checked before the slot is claimed.
    a.width = uint16_t(ov_arg_validate_int_range(args[ARG_width].u_int, 1, 32767, OV_QSTR_width));
    // The upper limit of 32767 is the largest signed 16-bit value, so the visible size also fits
    // an int16_t.
    a.height = uint16_t(ov_arg_validate_int_range(args[ARG_height].u_int, 1, 32767, OV_QSTR_height));
    // The controller's RAM may be larger than the visible area, and its limit is the whole
    // unsigned 16-bit range. Zero is refused for all four sizes.
    a.ram_width = uint16_t(ov_arg_validate_int_range(args[ARG_ram_width].u_int, 1, 65535, OV_QSTR_ram_width));
    a.ram_height = uint16_t(ov_arg_validate_int_range(args[ARG_ram_height].u_int, 1, 65535, OV_QSTR_ram_height));
    // The three times have separate defaults: 40 s for the refresh, 180 s per frame and 0 s for
    // start-up.
    a.refresh_time = seconds_arg(args[ARG_refresh_time].u_obj, 40, OV_QSTR_refresh_time);
    a.seconds_per_frame = seconds_arg(args[ARG_seconds_per_frame].u_obj, 180, OV_QSTR_seconds_per_frame);
    a.start_up_time = seconds_arg(args[ARG_start_up_time].u_obj, 0, OV_QSTR_start_up_time);
    // None becomes NO_COMMAND, so the driver gets a plain number and need not know about script
    // objects. Any other value must convert to an integer.
    a.write_color_ram_command = args[ARG_write_color_ram_command].u_obj == ov_const_none
                                    ? NO_COMMAND
                                    : uint16_t(ov_obj_get_int(args[ARG_write_color_ram_command].u_obj));
    ov_obj_t refresh = args[ARG_refresh_display_command].u_obj;
    // Holds the sequence made from a plain integer command. It is declared outside the if block
    // because a.refresh_sequence may point to it until construct has run; it is gone once this
    // function returns.
    uint8_t refresh_one[3];
    // The refresh command may be a single integer or a whole sequence. Both end up in sequence
    // form, so the driver has one case to handle.
    if (ov_obj_is_int(refresh)) {
        refresh_one[0] = uint8_t(ov_obj_get_int(refresh));
        refresh_one[1] = 0;
        refresh_one[2] = 0;
        a.refresh_sequence = refresh_one;
        // The made-up sequence is the command followed by a zero data length, which takes one byte
        // or two depending on the format. Command 0x12 gives 12 00 with length 2, or 12 00 00 with
        // length 3.
        a.refresh_sequence_len = a.two_byte_sequence_length ? 3 : 2;
    } else {
        ov_buffer_info_t bufinfo;
        // Tested here first so that an object that is neither an integer nor a buffer gets an
        // error naming this argument. sequence_arg then fetches the buffer again and checks its
        // length and contents.
        if (!ov_get_buffer(refresh, &bufinfo, OV_BUFFER_READ)) {
            ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_refresh_display_command);
        }
        a.refresh_sequence =
            sequence_arg(refresh, a.two_byte_sequence_length, OV_QSTR_refresh_display_command, &a.refresh_sequence_len);
    }
    // The start offsets are signed, unlike the sizes, so negative values can be passed to the
    // driver.
    a.colstart = int16_t(args[ARG_colstart].u_int);
    a.rowstart = int16_t(args[ARG_rowstart].u_int);
    // The command fields need 16 bits because NO_COMMAND is 0x100, which a uint8_t would cut down
    // to 0, a possible command value.
    a.set_column_window_command = uint16_t(args[ARG_set_column_window_command].u_int);
    a.set_row_window_command = uint16_t(args[ARG_set_row_window_command].u_int);
    a.set_current_column_command = uint16_t(args[ARG_set_current_column_command].u_int);
    a.set_current_row_command = uint16_t(args[ARG_set_current_row_command].u_int);
    a.write_black_ram_command = uint16_t(args[ARG_write_black_ram_command].u_int);
    a.black_bits_inverted = args[ARG_black_bits_inverted].u_bool;
    a.color_bits_inverted = args[ARG_color_bits_inverted].u_bool;
    a.highlight_color = uint32_t(args[ARG_highlight_color].u_int);
    a.highlight_color2 = uint32_t(args[ARG_highlight_color2].u_int);
    a.busy_state = args[ARG_busy_state].u_bool;
    a.always_toggle_chip_select = args[ARG_always_toggle_chip_select].u_bool;
    a.grayscale = args[ARG_grayscale].u_bool;
    a.acep = args[ARG_advanced_color_epaper].u_bool;
    a.spectra6 = args[ARG_spectra6].u_bool;
    a.address_little_endian = args[ARG_address_little_endian].u_bool;
    // The bus is the last argument to be checked. After this line the display slot is taken, so an
    // unsuitable bus has to be refused here.
    displayio_display_bus_validate(a.bus);
    // The object is not created on the heap by this function: it is the epaper_display member of
    // the slot returned by the allocator.
    epaperdisplay_epaperdisplay_obj_t *self = &allocate_display_or_raise()->epaper_display;
    // The type pointer is what marks this slot's object as an EPaperDisplay, and it is in place
    // before the driver sees the object.
    self->base.type = &epaperdisplay_epaperdisplay_type;
    common_hal_epaperdisplay_epaperdisplay_construct(self, &a);
    return OV_OBJ_FROM_PTR(self);
}

// Raises on every call, whatever the group, with a message that names root_group as the
// replacement. The missing return is deliberate in effect, as the raise does not come back.
static ov_obj_t epaperdisplay_show(ov_obj_t self_in, ov_obj_t group) {
    (void)self_in, (void)group;
    ov_raise_AttributeError(OV_MSG(".show(x) removed. Use .root_group = x"));
}
static OV_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_show_obj, epaperdisplay_show);

// Changes the start sequence and frame interval of an existing display. Both values are checked
// before the driver call, so a refused argument leaves the display's settings as they were.
static ov_obj_t epaperdisplay_update_refresh_mode(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // There is no entry for self, because the parser is given the arguments from pos_args + 1
    // onwards. The function object demands at least one positional argument, which makes
    // pos_args[0] valid.
    enum { ARG_start_sequence, ARG_seconds_per_frame };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_start_sequence, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_seconds_per_frame, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    };
    epaperdisplay_epaperdisplay_obj_t *self = native_display(pos_args[0]);
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    uint16_t len;
    // The format is taken from the display, not from an argument, so the new sequence must use the
    // same length format that the display was built with.
    const uint8_t *seq =
        sequence_arg(args[ARG_start_sequence].u_obj, self->two_byte_sequence_length, OV_QSTR_start_sequence, &len);
    // Leaving the argument out selects 180 s again; it does not keep the interval now in use.
    ov_float_t seconds = seconds_arg(args[ARG_seconds_per_frame].u_obj, 180, OV_QSTR_seconds_per_frame);
    epaperdisplay_epaperdisplay_change_refresh_mode_parameters(self, seq, len, seconds);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(epaperdisplay_update_refresh_mode_obj, 1, epaperdisplay_update_refresh_mode);

// The driver reports a refused refresh by returning false, and this turns it into a RuntimeError.
// A script can read time_to_refresh first to avoid the exception.
static ov_obj_t epaperdisplay_refresh(ov_obj_t self_in) {
    if (!common_hal_epaperdisplay_epaperdisplay_refresh(native_display(self_in))) {
        ov_raise_RuntimeError(OV_MSG("Refresh too soon"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_refresh_obj, epaperdisplay_refresh);

// Converts the driver's milliseconds to seconds for the time_to_refresh property.
static ov_obj_t epaperdisplay_get_time_to_refresh(ov_obj_t self_in) {
    uint32_t ms = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(native_display(self_in));
    // Zero is kept exact, so a script can compare with 0 to see that no wait is left. Any other
    // value gets 100 ms added: 1500 ms becomes 1600 / 1000 = 1.6 s.
    return ov_obj_new_float(ms == 0 ? 0.0f : ov_float_t(ms + 100) / 1000.0f);
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_time_to_refresh_obj, epaperdisplay_get_time_to_refresh);
DISPLAYIO_PROPERTY_GET(epaperdisplay_time_to_refresh_obj, epaperdisplay_get_time_to_refresh_obj);

// Asks the driver on each read, so a script may poll this property in a loop.
static ov_obj_t epaperdisplay_get_busy(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_epaperdisplay_epaperdisplay_get_busy(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_busy_obj, epaperdisplay_get_busy);
DISPLAYIO_PROPERTY_GET(epaperdisplay_busy_obj, epaperdisplay_get_busy_obj);

static ov_obj_t epaperdisplay_get_width(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_epaperdisplay_epaperdisplay_get_width(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_width_obj, epaperdisplay_get_width);
DISPLAYIO_PROPERTY_GET(epaperdisplay_width_obj, epaperdisplay_get_width_obj);

static ov_obj_t epaperdisplay_get_height(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_epaperdisplay_epaperdisplay_get_height(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_height_obj, epaperdisplay_get_height);
DISPLAYIO_PROPERTY_GET(epaperdisplay_height_obj, epaperdisplay_get_height_obj);

static ov_obj_t epaperdisplay_get_rotation(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_epaperdisplay_epaperdisplay_get_rotation(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_rotation_obj, epaperdisplay_get_rotation);
// The value is only converted to an integer here and passed on. The conversion raises for
// unsuitable objects before the driver is called.
static ov_obj_t epaperdisplay_set_rotation(ov_obj_t self_in, ov_obj_t value) {
    common_hal_epaperdisplay_epaperdisplay_set_rotation(native_display(self_in), int(ov_obj_get_int(value)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_rotation_obj, epaperdisplay_set_rotation);
DISPLAYIO_PROPERTY_GETSET(epaperdisplay_rotation_obj, epaperdisplay_get_rotation_obj, epaperdisplay_set_rotation_obj);

// Returns the bus object as the driver gives it, with no conversion, since it is already a script
// object.
static ov_obj_t epaperdisplay_get_bus(ov_obj_t self_in) {
    return common_hal_epaperdisplay_epaperdisplay_get_bus(native_display(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_bus_obj, epaperdisplay_get_bus);
DISPLAYIO_PROPERTY_GET(epaperdisplay_bus_obj, epaperdisplay_get_bus_obj);

static ov_obj_t epaperdisplay_get_root_group(ov_obj_t self_in) {
    return common_hal_epaperdisplay_epaperdisplay_get_root_group(native_display(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_root_group_obj, epaperdisplay_get_root_group);
// Assigning None passes a null group to the driver, while any other value must resolve to a native
// group. A false result from the driver becomes a ValueError.
static ov_obj_t epaperdisplay_set_root_group(ov_obj_t self_in, ov_obj_t group_in) {
    epaperdisplay_epaperdisplay_obj_t *self = native_display(self_in);
    // None has to be handled before native_group, which is meant for group objects.
    displayio_group_t *group = group_in == ov_const_none ? nullptr : native_group(group_in);
    if (!common_hal_epaperdisplay_epaperdisplay_set_root_group(self, group)) {
        ov_raise_ValueError(OV_MSG("Group already used"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_root_group_obj, epaperdisplay_set_root_group);
// Pairs the getter and setter in one constant property. The properties declared with
// DISPLAYIO_PROPERTY_GET have None in the setter place and so are read-only for scripts.
DISPLAYIO_PROPERTY_GETSET(epaperdisplay_root_group_obj, epaperdisplay_get_root_group_obj,
                          epaperdisplay_set_root_group_obj);

// Function objects in this table are called as methods, whereas property objects are read, and in
// some cases assigned, like plain attributes. The key here, not the C name, is what scripts see.
static const ov_rom_map_elem_t epaperdisplay_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_show), OV_ROM_PTR(&epaperdisplay_show_obj)},
    {OV_ROM_QSTR(OV_QSTR_update_refresh_mode), OV_ROM_PTR(&epaperdisplay_update_refresh_mode_obj)},
    {OV_ROM_QSTR(OV_QSTR_refresh), OV_ROM_PTR(&epaperdisplay_refresh_obj)},
    {OV_ROM_QSTR(OV_QSTR_time_to_refresh), OV_ROM_PTR(&epaperdisplay_time_to_refresh_obj)},
    {OV_ROM_QSTR(OV_QSTR_busy), OV_ROM_PTR(&epaperdisplay_busy_obj)},
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&epaperdisplay_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&epaperdisplay_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_rotation), OV_ROM_PTR(&epaperdisplay_rotation_obj)},
    {OV_ROM_QSTR(OV_QSTR_bus), OV_ROM_PTR(&epaperdisplay_bus_obj)},
    {OV_ROM_QSTR(OV_QSTR_root_group), OV_ROM_PTR(&epaperdisplay_root_group_obj)},
};
static OV_DEFINE_CONST_DICT(epaperdisplay_locals_dict, epaperdisplay_locals_dict_table);

// The special accessors flag goes with the property objects in the locals table: attribute access
// has to run their getters and setters instead of returning the property object.
OV_DEFINE_CONST_OBJ_TYPE(epaperdisplay_epaperdisplay_type, OV_QSTR_EPaperDisplay, OV_TF_SPECIAL_ACCESSORS, make_new,
                         epaperdisplay_make_new, locals_dict, &epaperdisplay_locals_dict);

static const ov_rom_map_elem_t epaperdisplay_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_displayio)},
    {OV_ROM_QSTR(OV_QSTR_EPaperDisplay), OV_ROM_PTR(&epaperdisplay_epaperdisplay_type)},
};
static OV_DEFINE_CONST_DICT(epaperdisplay_module_globals, epaperdisplay_module_globals_table);

// Gives the module object external linkage, which a const definition in C++ would otherwise not
// have.
extern const ov_obj_module_t ov_module_epaperdisplay;
OV_DEFINE_CONST_MODULE(ov_module_epaperdisplay, epaperdisplay_module_globals);
OV_REGISTER_MODULE(OV_QSTR_epaperdisplay, ov_module_epaperdisplay);
