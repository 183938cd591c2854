// The sys module: interpreter facts, the standard streams, sys.exit, and sys.path, its one
// mutable attribute.
//
// sys.path lives in the interpreter state's root words (sys_mutable), not in the constant table:
// a program may replace it with any value or delete it (the word becomes null); import reads the
// same word, so both always agree on what sys.path is.
#include "py/builtin.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/version.h"

// The standard streams. Weak: host programs that replace sys.stdout (and its print adaptor) with
// their own do not link the console's streams; there sys.stdin and sys.stderr read as missing.
extern const ov_obj_base_t ov_sys_stdin_obj __attribute__((weak));
extern const ov_obj_base_t ov_sys_stdout_obj;
extern const ov_obj_base_t ov_sys_stderr_obj __attribute__((weak));

namespace {

// Constant tuples of a fixed length, laid out as ov_obj_tuple_t; an attribute tuple carries its
// field-name pointer in the word after the last item.
template <size_t N>
struct const_tuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[N];
};
template <size_t N>
struct const_attrtuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[N];
    const qstr_short_t *fields;
};

OV_DEFINE_STR_OBJ(sys_version_obj, "3.4.0; Tarnwick " TW_FIRMWARE_VERSION " on " __DATE__);
OV_DEFINE_STR_OBJ(sys_machine_obj, TW_MACHINE_NAME);

const const_tuple_t<3> sys_version_info_obj = {{&ov_type_tuple}, 3, {OV_ROM_INT(3), OV_ROM_INT(4), OV_ROM_INT(0)}};

const const_tuple_t<4> sys_impl_version_obj = {
    {&ov_type_tuple},
    4,
    {OV_ROM_INT(TW_VERSION_MAJOR), OV_ROM_INT(TW_VERSION_MINOR), OV_ROM_INT(TW_VERSION_MICRO), OV_ROM_QSTR(OV_QSTR_)}};

const qstr_short_t sys_impl_fields[] = {OV_QSTR_name, OV_QSTR_version, OV_QSTR__machine, OV_QSTR__orv};

// _orv: the precompiled-file format version in the low byte, its feature flags above.
const const_attrtuple_t<4> sys_implementation_obj = {
    {&ov_type_attrtuple},
    4,
    {OV_ROM_QSTR(OV_QSTR_tarnwick), OV_ROM_PTR(&sys_impl_version_obj), OV_ROM_PTR(&sys_machine_obj),
     OV_ROM_INT(OV_PERSISTENT_VERSION | 0x300)},
    sys_impl_fields};

// sys.maxsize: 2**31 - 1 as a big-int object (it is outside the small-int range).
const mpz_dig_t sys_maxsize_dig[] = {0xFFFF, 0x7FFF};
const ov_obj_int_t sys_maxsize_obj = {{&ov_type_int}, {0, 1, 2, 2, (mpz_dig_t *)sys_maxsize_dig}};

ov_obj_t sys_exit(size_t n_args, const ov_obj_t *args) {
    if (n_args == 0) {
        nlr_raise(ov_obj_new_exception(&ov_type_SystemExit));
    }
    nlr_raise(ov_obj_new_exception_arg1(&ov_type_SystemExit, args[0]));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

const ov_rom_map_elem_t ov_module_sys_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_sys)},
    {OV_ROM_QSTR(OV_QSTR_argv), OV_ROM_PTR(&ov_state_ctx.ov_sys_argv_obj)},
    {OV_ROM_QSTR(OV_QSTR_version), OV_ROM_PTR(&sys_version_obj)},
    {OV_ROM_QSTR(OV_QSTR_version_info), OV_ROM_PTR(&sys_version_info_obj)},
    {OV_ROM_QSTR(OV_QSTR_implementation), OV_ROM_PTR(&sys_implementation_obj)},
    {OV_ROM_QSTR(OV_QSTR_platform), OV_ROM_QSTR(OV_QSTR_Zephyr)},
    {OV_ROM_QSTR(OV_QSTR_byteorder), OV_ROM_QSTR(OV_QSTR_little)},
    {OV_ROM_QSTR(OV_QSTR_maxsize), OV_ROM_PTR(&sys_maxsize_obj)},
    {OV_ROM_QSTR(OV_QSTR_exit), OV_ROM_PTR(&sys_exit_obj)},
    {OV_ROM_QSTR(OV_QSTR_stdin), OV_ROM_PTR(&ov_sys_stdin_obj)},
    {OV_ROM_QSTR(OV_QSTR_stdout), OV_ROM_PTR(&ov_sys_stdout_obj)},
    {OV_ROM_QSTR(OV_QSTR_stderr), OV_ROM_PTR(&ov_sys_stderr_obj)},
    {OV_ROM_QSTR(OV_QSTR_modules), OV_ROM_PTR(&ov_state_ctx.ov_loaded_modules_dict)},
};
OV_DEFINE_CONST_DICT(ov_module_sys_globals, ov_module_sys_globals_table);

const qstr_short_t sys_mutable_keys[OV_SYS_MUTABLE_NUM + 1] = {OV_QSTR_path, 0};

}  // namespace

OV_DEFINE_CONST_MODULE(ov_module_sys, ov_module_sys_globals);
OV_REGISTER_MODULE(OV_QSTR_sys, ov_module_sys);
OV_REGISTER_MODULE(OV_QSTR_usys, ov_module_sys);

bool ov_module_sys_attr(qstr attr, ov_obj_t *dest) {
    return ov_module_generic_attr(attr, dest, sys_mutable_keys, OV_STATE_VM(sys_mutable));
}
