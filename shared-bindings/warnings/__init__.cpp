// The warnings module: warn and simplefilter.
#include "shared-bindings/warnings/__init__.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/runtime.h"

// Checks the Python arguments of warn and simplefilter and passes them on to the shared warnings
// code, which holds the filter logic. warn needs a str message and takes Warning as the category
// when none is given. simplefilter turns an action name into a warnings_action_t, and that setting
// governs later warn calls.
static ov_obj_t warnings_warn(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_message, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_category, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_PTR(&ov_type_Warning)}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t message = ov_arg_validate_type_string(args[ARG_message].u_obj, OV_QSTR_message);
    ov_obj_t category = args[ARG_category].u_obj;
    // The test for being a type has to come first, because the subclass check expects a type
    // object; passing an instance such as Warning("x") raises TypeError here.
    if (!ov_obj_is_type(category, &ov_type_type) ||
        !ov_obj_is_subclass_fast(category, OV_OBJ_FROM_PTR(&ov_type_Warning))) {
        ov_raise_TypeError_varg(OV_MSG("%q must be a subclass of %q"), OV_QSTR_category, OV_QSTR_Warning);
    }
    shared_module_warnings_warn(category, message);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

static ov_obj_t warnings_simplefilter(ov_obj_t action_in) {
    size_t len;
    const char *action = ov_obj_str_get_data(ov_arg_validate_type_string(action_in, OV_QSTR_action), &len);
    static const struct {
        const char *name;
        warnings_action_t action;
    } actions[] = {{"error", WARNINGS_ERROR}, {"ignore", WARNINGS_IGNORE}, {"always", WARNINGS_ALWAYS}};
    for (const auto &entry : actions) {
        // Lengths are compared before the bytes, so memcmp never runs past the shorter text and a
        // prefix cannot match: "err" has length 3 against 5 for "error". The match is
        // case-sensitive.
        if (strlen(entry.name) == len && memcmp(entry.name, action, len) == 0) {
            shared_module_warnings_simplefilter(entry.action);
            return ov_const_none;
        }
    }
    // Reached only when none of the three names matched; the filter keeps its previous action.
    ov_raise_obj(ov_obj_new_exception(&ov_type_ValueError));
}
static OV_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const ov_rom_map_elem_t warnings_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_warnings)},
    {OV_ROM_QSTR(OV_QSTR_warn), OV_ROM_PTR(&warnings_warn_obj)},
    {OV_ROM_QSTR(OV_QSTR_simplefilter), OV_ROM_PTR(&warnings_simplefilter_obj)},
};
static OV_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

extern const ov_obj_module_t ov_module_warnings;
OV_DEFINE_CONST_MODULE(ov_module_warnings, warnings_module_globals);
OV_REGISTER_MODULE(OV_QSTR_warnings, ov_module_warnings);
