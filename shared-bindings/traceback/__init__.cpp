// The traceback module: print_exception and format_exception.
#include "shared-bindings/traceback/__init__.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"

// Both argument tables are indexed with this one enum. Slot 4 holds file for print_exception but
// chain for format_exception, hence the double name, and slot 5 exists only for print_exception.
// Reordering either table means changing the enum and the other table with it.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file_or_chain, ARG_chain };

// exc is positional only (no name). print_exception takes file before chain; format_exception has
// no file, so its table is the other one without that entry.
static const ov_arg_t print_exception_args[] = {
    {0, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}}, {OV_QSTR_value, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_tb, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},          {OV_QSTR_limit, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {OV_QSTR_file, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},    {OV_QSTR_chain, OV_ARG_BOOL, {.u_bool = true}},
};
// One entry shorter than the table above, so a parsed array of this size ends at ARG_file_or_chain
// and must not be read at ARG_chain.
static const ov_arg_t format_exception_args[] = {
    {0, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_value, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_tb, OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_limit, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {OV_QSTR_chain, OV_ARG_BOOL, {.u_bool = true}},
};

// The shared body: checks the arguments, then prints through print.
static void traceback_print(const ov_print_t *print, const ov_arg_val_t *args, bool chain) {
    // With value left out, exc is itself the exception, as in print_exception(e). In the
    // three-argument form print_exception(type(e), e, tb) value wins and exc is not looked at. An
    // explicit None counts as given and so fails the instance check.
    ov_obj_t value = args[ARG_value].u_obj == OV_OBJ_NULL ? args[ARG_exc].u_obj : args[ARG_value].u_obj;
    if (!ov_obj_is_exception_instance(value)) {
        ov_raise_TypeError(OV_MSG("invalid exception"));
    }
    // The printer reads a limit of 0 as "all entries", which is also what None should mean here.
    // An explicit limit=0 asks for none, so it is remembered separately in entries_wanted.
    ov_int_t limit = 0;
    bool entries_wanted = true;
    if (args[ARG_limit].u_obj != ov_const_none) {
        limit = ov_obj_get_int(args[ARG_limit].u_obj);
        entries_wanted = limit != 0;
    }
    // An omitted tb stays OV_OBJ_NULL, which tells the printer to use the exception's own
    // traceback, while None tells it to print no entries. Both pass through untouched; only a real
    // object is type-checked.
    ov_obj_t tb = args[ARG_tb].u_obj;
    if (tb != OV_OBJ_NULL && tb != ov_const_none) {
        if (entries_wanted) {
            ov_arg_validate_type(tb, &ov_type_traceback, OV_QSTR_tb);
        } else {
            tb = ov_const_none;  // limit=0 with a traceback given: no entries at all
        }
    }
    shared_module_traceback_print_exception(print, value, tb, limit, chain);
}

static ov_obj_t traceback_print_exception(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    ov_arg_val_t args[OV_ARRAY_SIZE(print_exception_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(print_exception_args), print_exception_args, args);
    ov_obj_t file = args[ARG_file_or_chain].u_obj;
    bool chain = args[ARG_chain].u_bool;
    if (file == ov_const_none) {
        traceback_print(&ov_plat_print, args, chain);
    } else {
        // An object without a write operation is refused here, before any text has gone out.
        ov_get_stream_raise(file, OV_STREAM_OP_WRITE);
        ov_print_t print = {OV_OBJ_TO_PTR(file), ov_stream_write_adaptor};
        traceback_print(&print, args, chain);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

static ov_obj_t traceback_format_exception(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    ov_arg_val_t args[OV_ARRAY_SIZE(format_exception_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(format_exception_args), format_exception_args, args);
    vstr_t vstr;
    ov_print_t print;
    // The printer is tied to vstr, so everything traceback_print emits collects there instead of
    // going to a stream.
    vstr_init_print(&vstr, 0, &print);
    traceback_print(&print, args, args[ARG_file_or_chain].u_bool);
    // The whole text becomes a single string with its line breaks inside, so the returned list has
    // one element however many lines were printed.
    ov_obj_t text = ov_obj_new_str_from_vstr(&vstr);
    return ov_obj_new_list(1, &text);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const ov_rom_map_elem_t traceback_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_traceback)},
    {OV_ROM_QSTR(OV_QSTR_format_exception), OV_ROM_PTR(&traceback_format_exception_obj)},
    {OV_ROM_QSTR(OV_QSTR_print_exception), OV_ROM_PTR(&traceback_print_exception_obj)},
};
static OV_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// first; this declaration makes the module object visible outside the file.
extern const ov_obj_module_t ov_module_traceback;
OV_DEFINE_CONST_MODULE(ov_module_traceback, traceback_module_globals);
OV_REGISTER_MODULE(OV_QSTR_traceback, ov_module_traceback);
