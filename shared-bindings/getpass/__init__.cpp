// The getpass module: getpass(prompt=None, stream=None).
#include "shared-bindings/getpass/__init__.h"

#include "py/argcheck.h"
#include "py/runtime.h"

// Parses the two optional arguments of getpass and hands them to the shared module, which prints
// the prompt and reads the line. For both arguments a Python None becomes a null object, which the
// reader takes as its cue to use the default prompt or the console.
static ov_obj_t getpass_getpass(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    // The None defaults make a left-out argument and an explicit None look the same to the code
    // below.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_prompt, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_stream, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t prompt = OV_OBJ_NULL;
    if (args[ARG_prompt].u_obj != ov_const_none) {
        // Only a given prompt is checked for being a string; an empty one is kept and so differs
        // from None.
        prompt = ov_arg_validate_type_string(args[ARG_prompt].u_obj, OV_QSTR_prompt);
    }
    ov_obj_t stream = args[ARG_stream].u_obj == ov_const_none ? OV_OBJ_NULL : args[ARG_stream].u_obj;
    return shared_module_getpass_getpass(prompt, stream);
}
// The 0 lets getpass() be called with no arguments at all.
static OV_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const ov_rom_map_elem_t getpass_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_getpass)},
    {OV_ROM_QSTR(OV_QSTR_getpass), OV_ROM_PTR(&getpass_getpass_obj)},
};
static OV_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

extern const ov_obj_module_t ov_module_getpass;
OV_DEFINE_CONST_MODULE(ov_module_getpass, getpass_module_globals);
OV_REGISTER_MODULE(OV_QSTR_getpass, ov_module_getpass);
