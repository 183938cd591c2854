// The supervisor module: why the program runs, what is connected, autoreload, LED brightness, the
// program of the next run, reload, the previous traceback, settings, the tick counter and the
// status line.
#include <string.h>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/enum.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

// ---- supervisor.RunReason ----
OV_DEFINE_ENUM(supervisor_run_reason, OV_QSTR_supervisor, OV_QSTR_RunReason, SUPERVISOR_RUN_REASON_MEMBERS);

// ---- supervisor.runtime ----
static void runtime_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    (void)self;
    // An attribute handler serves reads and writes alike. A null dest[0] means a read, answered by
    // filling dest[0]; otherwise dest[1] carries the value to store, and setting dest[0] to null
    // reports that the store was done. Returning with dest untouched means the request was not
    // handled.
    bool load = dest[0] == OV_OBJ_NULL;
    switch (attr) {
        case OV_QSTR_autoreload:
            if (load) {
                dest[0] = ov_obj_new_bool(autoreload_is_enabled());
            } else {
                if (ov_obj_is_true(dest[1])) {
                    autoreload_enable();
                } else {
                    autoreload_disable();
                }
                dest[0] = OV_OBJ_NULL;
            }
            return;
        case OV_QSTR_rgb_status_brightness:
            if (load) {
                dest[0] = OV_OBJ_NEW_SMALL_INT(get_status_brightness());
            } else {
                // The range check comes before the narrowing cast, because uint8_t would turn 256
                // into 0 without any error.
                ov_int_t level = ov_arg_validate_int_range(ov_obj_get_int(dest[1]), 0, 255, OV_QSTR_brightness);
                set_status_brightness(uint8_t(level));
                dest[0] = OV_OBJ_NULL;
            }
            return;
        case OV_QSTR_usb_connected:
            // This is a constant false on reads. A store leaves dest as it was, so it counts as
            // not handled, and the other read-only attributes below work the same way.
            if (load) dest[0] = ov_const_false;
            return;
        case OV_QSTR_ble_workflow:
            if (load) {
                dest[0] = ov_const_false;
            } else {
                // Reading gives false, but a store raises instead of being reported as an unknown
                // attribute.
                ov_raise_NotImplementedError(nullptr);
            }
            return;
        case OV_QSTR_safe_mode_reason:
            // Here the read is the side that raises; a store falls through unhandled.
            if (load) ov_raise_NotImplementedError(nullptr);
            return;
        case OV_QSTR_serial_connected:
            if (load) dest[0] = ov_obj_new_bool(serial_connected());
            return;
        case OV_QSTR_serial_bytes_available:
            if (load) dest[0] = ov_obj_new_int_from_uint(serial_bytes_available());
            return;
        case OV_QSTR_run_reason:
            // Maps the numeric reason to the matching member of the RunReason enum, so programs
            // can compare it with supervisor.RunReason values.
            if (load) dest[0] = ov_enum_find(&supervisor_run_reason_type, get_run_reason());
            return;
        case OV_QSTR_display:
            if (load) {
                dest[0] = common_hal_displayio_get_primary_display();
            } else {
                common_hal_displayio_set_primary_display(dest[1]);
                dest[0] = OV_OBJ_NULL;
            }
            return;
        default: return;  // not an attribute: the lookup reports it
    }
}

OV_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, OV_QSTR_Runtime, 0, attr, runtime_attr);
// The runtime object holds nothing but its type pointer. Its attributes are computed on access by
// runtime_attr, which ignores self, so one constant instance is enough.
const ov_obj_base_t common_hal_supervisor_runtime_obj = {&supervisor_runtime_type};

// ---- supervisor.status_bar ----
static void status_bar_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    supervisor_status_bar_obj_t *self = (supervisor_status_bar_obj_t *)OV_OBJ_TO_PTR(self_in);
    // Unknown names leave before dest is touched, which marks them as not found. After this test,
    // an attribute that is not console must be display, and the code below relies on that.
    if (attr != OV_QSTR_console && attr != OV_QSTR_display) return;
    bool console = attr == OV_QSTR_console;
    if (dest[0] == OV_OBJ_NULL) {
        dest[0] = ov_obj_new_bool(console ? self->console : self->display);
        return;
    }
    bool on = ov_obj_is_true(dest[1]);
    if (console) {
        // Stores go through the setter functions instead of writing the fields directly, while
        // reads take the fields as they are.
        shared_module_supervisor_status_bar_set_console(self, on);
    } else {
        shared_module_supervisor_status_bar_set_display(self, on);
    }
    dest[0] = OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, OV_QSTR_StatusBar, 0, attr, status_bar_attr);

// ---- functions ----
static ov_obj_t supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// A 29-bit millisecond counter that starts 65,536 ms before its first wrap.
uint32_t supervisor_ticks_ms_value(void) { return uint32_t((supervisor_ticks_ms64() + 0x1FFF0000u) % (1u << 29)); }
// The value stays below 2^29 = 536,870,912. At tick 0 it is 536,805,376, and at tick 65,536 it is
// 0, so programs meet the wrap about a minute after the counter starts and must compare ticks
// modulo 2^29.
static ov_obj_t supervisor_ticks_ms(void) { return OV_OBJ_NEW_SMALL_INT(ov_int_t(supervisor_ticks_ms_value())); }
static OV_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// A str or None (None: the empty text); anything else is a TypeError naming the argument.
static const char *str_or_none(ov_obj_t obj, qstr arg_name, size_t *len) {
    if (obj == ov_const_none) {
        *len = 0;
        // The null pointer lets the caller tell None from a given str; the length alone could not,
        // since an empty str also has length 0.
        return nullptr;
    }
    if (!ov_obj_is_str(obj)) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), arg_name, (qstr)OV_QSTR_str,
                                (qstr)OV_QSTR_None, ov_obj_get_type_qstr(obj));
    }
    // The length is taken with strlen, so a str with an embedded NUL character counts only up to
    // that character.
    const char *text = ov_obj_str_get_str(obj);
    *len = strlen(text);
    return text;
}

// Works in three stages: parse and check the arguments, drop the current choice, then store the
// new one. Errors raised in the first stage leave the current choice in place.
static ov_obj_t supervisor_set_next_code_file(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // The order must match allowed_args, since these values index the parsed results.
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_filename, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_working_directory, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_reload_on_success, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_reload_on_error, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_sticky_on_success, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_sticky_on_error, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_sticky_on_reload, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t name_len, dir_len;
    const char *name = str_or_none(args[ARG_filename].u_obj, OV_QSTR_filename, &name_len);
    const char *dir = str_or_none(args[ARG_working_directory].u_obj, OV_QSTR_working_directory, &dir_len);
    // Folds the five flags into one bit set. Zero therefore means that no option was asked for,
    // which the early return below depends on.
    uint8_t options = 0;
    if (args[ARG_reload_on_success].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
    if (args[ARG_reload_on_error].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
    if (args[ARG_sticky_on_success].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
    if (args[ARG_sticky_on_error].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
    if (args[ARG_sticky_on_reload].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
    // Both must exist before the current choice is given up.
    if (name != nullptr && ov_vfs_import_stat(name) == OV_IMPORT_STAT_NO_EXIST) {
        ov_raise_ValueError(OV_MSG("File not found"));
    }
    if (dir != nullptr && ov_vfs_import_stat(dir) == OV_IMPORT_STAT_NO_EXIST) {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_working_directory);
    }
    // From here on the old choice is gone, even if storing the new one fails.
    supervisor_clear_next_code();
    // With neither a name nor an option there is nothing to store, so such a call just clears the
    // choice. With filename None and reload_on_error true, options is not zero and a record with
    // an empty name is stored.
    if (options == 0 && name_len == 0) return ov_const_none;
    // A false result is treated as running out of memory. A null name is replaced by an empty
    // text, but dir is passed on as null when none was given.
    if (!supervisor_set_next_code(name ? name : "", name_len, dir, dir_len, options)) {
        // The size reported is the record plus each text with its terminator. For "next.py"
        // without a directory that is the record size plus 8.
        m_malloc_fail(sizeof(supervisor_next_code_info_t) + name_len + 1 + (dir ? dir_len + 1 : 0));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

static ov_obj_t supervisor_get_previous_traceback(void) {
    const char *text = supervisor_previous_traceback();
    // No stored text and an empty text both give None, so a program needs just one test.
    if (text == nullptr || text[0] == '\0') return ov_const_none;
    return ov_obj_new_str(text, strlen(text));
}
static OV_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Looks the key up and sorts the outcome into three cases: the value, the fallback, or an error.
static ov_obj_t supervisor_get_setting(size_t n_args, const ov_obj_t *args) {
    const char *key = ov_obj_str_get_str(args[0]);
    ov_obj_t value = OV_OBJ_NULL;
    settings_err_t err = settings_get_obj(key, &value);
    if (err == SETTINGS_OK) return value;
    // A settings file that cannot be opened counts the same as a missing key: the caller's default
    // if given, else None. Other failures raise ValueError even when a default was passed, so a
    // malformed entry is not hidden by it.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) return n_args > 1 ? args[1] : ov_const_none;
    ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_value);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

// Both sizes are converted before the terminal is stopped, so an argument that is not an integer
// raises while the old terminal is still running.
static ov_obj_t supervisor_reset_terminal(ov_obj_t x_pixels, ov_obj_t y_pixels) {
    ov_int_t x = ov_obj_get_int(x_pixels);
    ov_int_t y = ov_obj_get_int(y_pixels);
    supervisor_stop_terminal();
    supervisor_start_terminal(x, y);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

static ov_obj_t supervisor_set_usb_identification(size_t n, const ov_obj_t *args, ov_map_t *kw) {
    (void)n;
    (void)args;
    (void)kw;
    // Raises whatever the arguments are. The function object sets no minimum count and takes
    // keywords, so calls reach this error instead of failing on their arguments.
    ov_raise_NotImplementedError(nullptr);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// The runtime and status_bar entries are ready-made objects, not types, so programs use them
// without constructing anything. SafeModeReason is present but holds None, so importing the name
// works while its members do not exist.
static const ov_rom_map_elem_t supervisor_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_supervisor)},
    {OV_ROM_QSTR(OV_QSTR_runtime), OV_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {OV_ROM_QSTR(OV_QSTR_reload), OV_ROM_PTR(&supervisor_reload_obj)},
    {OV_ROM_QSTR(OV_QSTR_RunReason), OV_ROM_PTR(&supervisor_run_reason_type)},
    {OV_ROM_QSTR(OV_QSTR_SafeModeReason), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_set_next_code_file), OV_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {OV_ROM_QSTR(OV_QSTR_ticks_ms), OV_ROM_PTR(&supervisor_ticks_ms_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_previous_traceback), OV_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_setting), OV_ROM_PTR(&supervisor_get_setting_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset_terminal), OV_ROM_PTR(&supervisor_reset_terminal_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_usb_identification), OV_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {OV_ROM_QSTR(OV_QSTR_status_bar), OV_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static OV_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

// Gives the const module object external linkage, which C++ would not do by default.
extern const ov_obj_module_t ov_module_supervisor;
OV_DEFINE_CONST_MODULE(ov_module_supervisor, supervisor_module_globals);
OV_REGISTER_MODULE(OV_QSTR_supervisor, ov_module_supervisor);
