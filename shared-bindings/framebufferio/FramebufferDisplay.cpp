// framebufferio.FramebufferDisplay(framebuffer, *, rotation=0, auto_refresh=True), built in the
// display slot.
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"

// Turns Python calls on a framebuffer display into calls on the common_hal functions, which do the
// drawing and hold the state. The constructor parses its arguments, claims a display slot and has
// the driver fill it in. After that the working methods and properties resolve self to the native
// struct through native_display, convert the arguments, make one call and convert the result back.
// Getters and setters are paired into property objects that share one locals table with the plain
// methods.
static framebufferio_framebufferdisplay_obj_t *native_display(ov_obj_t self_in) {
    return (framebufferio_framebufferdisplay_obj_t *)OV_OBJ_TO_PTR(
        ov_obj_native_self(self_in, &framebufferio_framebufferdisplay_type));
}

// The order matters here: arguments are parsed and the rotation is checked before a slot is asked
// for, so a failure in either leaves no slot claimed. The type argument is ignored because the
// slot object gets the fixed display type.
static ov_obj_t framebufferdisplay_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                            const ov_obj_t *all_args) {
    (void)type;
    // These names index args, so their order must match the rows of allowed_args; a new argument
    // has to be added at the same place in both.
    enum { ARG_framebuffer, ARG_rotation, ARG_auto_refresh };
    // The framebuffer has no usable default and must be given, while rotation and auto_refresh are
    // accepted by keyword only.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_framebuffer, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_rotation, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_auto_refresh, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = true}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    uint16_t rotation = displayio_display_core_validate_rotation(args[ARG_rotation].u_int);
    // The object lives in a display slot rather than on the heap, so its storage is claimed here
    // and not allocated per call.
    framebufferio_framebufferdisplay_obj_t *self = &allocate_display_or_raise()->framebuffer_display;
    // The slot carries its type before the driver starts to fill it in, so construct works on an
    // object that can already be identified.
    self->base.type = &framebufferio_framebufferdisplay_type;
    common_hal_framebufferio_framebufferdisplay_construct(self, args[ARG_framebuffer].u_obj, rotation,
                                                          args[ARG_auto_refresh].u_bool);
    return OV_OBJ_FROM_PTR(self);
}

// Ends in an AttributeError whatever the arguments. It still takes a group so that a call of the
// form show(x) reaches the message naming root_group instead of failing on a missing name or a
// wrong argument count.
static ov_obj_t framebufferdisplay_show(ov_obj_t self_in, ov_obj_t group) {
    (void)self_in, (void)group;
    ov_raise_AttributeError(OV_MSG(".show(x) removed. Use .root_group = x"));
}
static OV_DEFINE_CONST_FUN_OBJ_2(framebufferdisplay_show_obj, framebufferdisplay_show);

// Self is pos_args[0], and the full argument list, self included, goes on to the shared parser.
// The driver's bool result is handed back to the script.
static ov_obj_t framebufferdisplay_refresh(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(pos_args[0]);
    // Both are left unset here and are filled in by displayio_refresh_args, so that call has to
    // come before the refresh.
    uint32_t target_ms, maximum_ms;
    displayio_refresh_args(n_args, pos_args, kw_args, &target_ms, &maximum_ms);
    return ov_obj_new_bool(common_hal_framebufferio_framebufferdisplay_refresh(self, target_ms, maximum_ms));
}
// The 1 is the least number of positional arguments and counts self, so refresh() with nothing
// else is a valid call.
static OV_DEFINE_CONST_FUN_OBJ_KW(framebufferdisplay_refresh_obj, 1, framebufferdisplay_refresh);

static ov_obj_t framebufferdisplay_get_auto_refresh(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_framebufferio_framebufferdisplay_get_auto_refresh(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_auto_refresh_obj, framebufferdisplay_get_auto_refresh);
// The value is judged by Python truth, not by type: 0, None or an empty list turn auto refresh
// off, and 1 or a non-empty string turn it on.
static ov_obj_t framebufferdisplay_set_auto_refresh(ov_obj_t self_in, ov_obj_t value) {
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(native_display(self_in), ov_obj_is_true(value));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(framebufferdisplay_set_auto_refresh_obj, framebufferdisplay_set_auto_refresh);
// Joins the two function objects into one attribute, so that reading display.auto_refresh runs the
// getter and assigning to it runs the setter.
DISPLAYIO_PROPERTY_GETSET(framebufferdisplay_auto_refresh_obj, framebufferdisplay_get_auto_refresh_obj,
                          framebufferdisplay_set_auto_refresh_obj);

static ov_obj_t framebufferdisplay_get_brightness(ov_obj_t self_in) {
    ov_float_t brightness = common_hal_framebufferio_framebufferdisplay_get_brightness(native_display(self_in));
    // A negative value is the driver's sign that brightness can't be controlled, so -1 raises
    // while 0 is a real level and is returned as 0.0.
    if (brightness < 0) {
        ov_raise_RuntimeError(OV_MSG("Brightness not adjustable"));
    }
    return ov_obj_new_float(brightness);
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_brightness_obj, framebufferdisplay_get_brightness);
static ov_obj_t framebufferdisplay_set_brightness(ov_obj_t self_in, ov_obj_t value) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(self_in);
    // The range is checked before the driver is called, so 1.5 raises an error about brightness
    // and changes nothing.
    ov_float_t brightness = ov_arg_validate_float_range(ov_obj_get_float(value), 0, 1, OV_QSTR_brightness);
    // False from the driver means there is nothing to adjust; it raises the same error as the
    // getter, so scripts see one message either way.
    if (!common_hal_framebufferio_framebufferdisplay_set_brightness(self, brightness)) {
        ov_raise_RuntimeError(OV_MSG("Brightness not adjustable"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(framebufferdisplay_set_brightness_obj, framebufferdisplay_set_brightness);
DISPLAYIO_PROPERTY_GETSET(framebufferdisplay_brightness_obj, framebufferdisplay_get_brightness_obj,
                          framebufferdisplay_set_brightness_obj);

static ov_obj_t framebufferdisplay_get_width(ov_obj_t self_in) {
    // The driver returns a uint16_t, at most 65535, which fits a small int, so no heap object is
    // needed for it. Height and rotation rely on the same bound.
    return OV_OBJ_NEW_SMALL_INT(common_hal_framebufferio_framebufferdisplay_get_width(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_width_obj, framebufferdisplay_get_width);
DISPLAYIO_PROPERTY_GET(framebufferdisplay_width_obj, framebufferdisplay_get_width_obj);

static ov_obj_t framebufferdisplay_get_height(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_framebufferio_framebufferdisplay_get_height(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_height_obj, framebufferdisplay_get_height);
DISPLAYIO_PROPERTY_GET(framebufferdisplay_height_obj, framebufferdisplay_get_height_obj);

static ov_obj_t framebufferdisplay_get_rotation(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_framebufferio_framebufferdisplay_get_rotation(native_display(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_rotation_obj, framebufferdisplay_get_rotation);
static ov_obj_t framebufferdisplay_set_rotation(ov_obj_t self_in, ov_obj_t value) {
    // The number is passed on as a plain int, whereas the constructor converts its rotation to
    // uint16_t first.
    common_hal_framebufferio_framebufferdisplay_set_rotation(native_display(self_in), int(ov_obj_get_int(value)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(framebufferdisplay_set_rotation_obj, framebufferdisplay_set_rotation);
DISPLAYIO_PROPERTY_GETSET(framebufferdisplay_rotation_obj, framebufferdisplay_get_rotation_obj,
                          framebufferdisplay_set_rotation_obj);

static ov_obj_t framebufferdisplay_get_framebuffer(ov_obj_t self_in) {
    // The driver already returns a Python object, so nothing is converted on the way out.
    return common_hal_framebufferio_framebufferdisplay_get_framebuffer(native_display(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_framebuffer_obj, framebufferdisplay_get_framebuffer);
DISPLAYIO_PROPERTY_GET(framebufferdisplay_framebuffer_obj, framebufferdisplay_get_framebuffer_obj);

static ov_obj_t framebufferdisplay_get_root_group(ov_obj_t self_in) {
    return common_hal_framebufferio_framebufferdisplay_get_root_group(native_display(self_in));
}
static OV_DEFINE_CONST_FUN_OBJ_1(framebufferdisplay_get_root_group_obj, framebufferdisplay_get_root_group);
static ov_obj_t framebufferdisplay_set_root_group(ov_obj_t self_in, ov_obj_t group_in) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(self_in);
    // Assigning None gives a null group, which is how a script takes its content off the display.
    // Other values go through native_group to reach the underlying group struct.
    displayio_group_t *group = group_in == ov_const_none ? nullptr : native_group(group_in);
    common_hal_framebufferio_framebufferdisplay_set_root_group(self, group);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(framebufferdisplay_set_root_group_obj, framebufferdisplay_set_root_group);
DISPLAYIO_PROPERTY_GETSET(framebufferdisplay_root_group_obj, framebufferdisplay_get_root_group_obj,
                          framebufferdisplay_set_root_group_obj);

static ov_obj_t framebufferdisplay_fill_row(ov_obj_t self_in, ov_obj_t y, ov_obj_t buffer) {
    framebufferio_framebufferdisplay_obj_t *self = native_display(self_in);
    // The test is on the exact type, so other writable buffers, such as an array or a memoryview,
    // are refused with a ValueError before the row is touched.
    if (!ov_obj_is_type(buffer, &ov_type_bytearray)) {
        ov_raise_ValueError(OV_MSG("Buffer is not a bytearray."));
    }
    // Still a Python object at this point, y is left for the shared helper to convert; the helper
    // works on the display core, not on the framebuffer display as a whole.
    return displayio_fill_row(&self->core, y, buffer);
}
static OV_DEFINE_CONST_FUN_OBJ_3(framebufferdisplay_fill_row_obj, framebufferdisplay_fill_row);

// Functions and property objects sit side by side here; the kind of object behind a name decides
// whether it is called or read as an attribute.
static const ov_rom_map_elem_t framebufferdisplay_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_show), OV_ROM_PTR(&framebufferdisplay_show_obj)},
    {OV_ROM_QSTR(OV_QSTR_refresh), OV_ROM_PTR(&framebufferdisplay_refresh_obj)},
    {OV_ROM_QSTR(OV_QSTR_fill_row), OV_ROM_PTR(&framebufferdisplay_fill_row_obj)},
    {OV_ROM_QSTR(OV_QSTR_auto_refresh), OV_ROM_PTR(&framebufferdisplay_auto_refresh_obj)},
    {OV_ROM_QSTR(OV_QSTR_brightness), OV_ROM_PTR(&framebufferdisplay_brightness_obj)},
    {OV_ROM_QSTR(OV_QSTR_width), OV_ROM_PTR(&framebufferdisplay_width_obj)},
    {OV_ROM_QSTR(OV_QSTR_height), OV_ROM_PTR(&framebufferdisplay_height_obj)},
    {OV_ROM_QSTR(OV_QSTR_rotation), OV_ROM_PTR(&framebufferdisplay_rotation_obj)},
    {OV_ROM_QSTR(OV_QSTR_framebuffer), OV_ROM_PTR(&framebufferdisplay_framebuffer_obj)},
    {OV_ROM_QSTR(OV_QSTR_root_group), OV_ROM_PTR(&framebufferdisplay_root_group_obj)},
};
static OV_DEFINE_CONST_DICT(framebufferdisplay_locals_dict, framebufferdisplay_locals_dict_table);

// The special accessors flag makes attribute lookup run the property objects in the locals.
// Without it, display.width would not yield the getter's number, and assignments would not reach
// the setters.
OV_DEFINE_CONST_OBJ_TYPE(framebufferio_framebufferdisplay_type, OV_QSTR_FramebufferDisplay, OV_TF_SPECIAL_ACCESSORS,
                         make_new, framebufferdisplay_make_new, locals_dict, &framebufferdisplay_locals_dict);

// The module offers just the class, so displays are made by calling the type, which runs
// framebufferdisplay_make_new.
static const ov_rom_map_elem_t framebufferio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_framebufferio)},
    {OV_ROM_QSTR(OV_QSTR_FramebufferDisplay), OV_ROM_PTR(&framebufferio_framebufferdisplay_type)},
};
static OV_DEFINE_CONST_DICT(framebufferio_module_globals, framebufferio_module_globals_table);

extern const ov_obj_module_t ov_module_framebufferio;
OV_DEFINE_CONST_MODULE(ov_module_framebufferio, framebufferio_module_globals);
OV_REGISTER_MODULE(OV_QSTR_framebufferio, ov_module_framebufferio);
