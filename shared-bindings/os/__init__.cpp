// The os module: argument checks; the work is done by the common_hal_os_ functions.
#include "shared-bindings/os/__init__.h"

#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Every path argument is a str.
static const char *path_arg(ov_obj_t o, qstr name) { return ov_obj_str_get_str(ov_arg_validate_type_string(o, name)); }

static ov_obj_t os_uname(void) { return common_hal_os_uname(); }
static OV_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

static ov_obj_t os_chdir(ov_obj_t path_in) {
    // path_arg raises for anything but a str before the operation starts, so the common_hal
    // functions receive a C string; the other path functions here rely on the same check.
    common_hal_os_chdir(path_arg(path_in, OV_QSTR_path));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static ov_obj_t os_getcwd(void) { return common_hal_os_getcwd(); }
static OV_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static ov_obj_t os_getenv(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    // The null default of key is only a placeholder, because a required argument must be supplied.
    // default may be given by position or by keyword and is None when left out.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_default, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The key is no path, but path_arg serves here because it only checks for a str; the name
    // passed along makes an error speak of key.
    const char *key = path_arg(args[ARG_key].u_obj, OV_QSTR_key);
    // The default is handed on without a type check, so it may be any object.
    return common_hal_os_getenv(key, args[ARG_default].u_obj);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv);

static ov_obj_t os_listdir(size_t n_args, const ov_obj_t *args) {
    // listdir() and listdir(None) both fall through to the current directory; any other argument
    // must be a str.
    if (n_args == 1 && args[0] != ov_const_none) {
        return common_hal_os_listdir(path_arg(args[0], OV_QSTR_path));
    }
    // The current directory comes from our own getcwd call and not from the user, so it skips the
    // check in path_arg.
    return common_hal_os_listdir(ov_obj_str_get_str(common_hal_os_getcwd()));
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static ov_obj_t os_mkdir(ov_obj_t path_in) {
    common_hal_os_mkdir(path_arg(path_in, OV_QSTR_path));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static ov_obj_t os_remove(ov_obj_t path_in) {
    common_hal_os_remove(path_arg(path_in, OV_QSTR_path));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static ov_obj_t os_rename(ov_obj_t old_in, ov_obj_t new_in) {
    // C++ leaves the evaluation order of the two arguments open, so when both are wrong, either
    // name may appear in the error. In any case both are checked before the rename begins.
    common_hal_os_rename(path_arg(old_in, OV_QSTR_old_path), path_arg(new_in, OV_QSTR_new_path));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static ov_obj_t os_rmdir(ov_obj_t path_in) {
    common_hal_os_rmdir(path_arg(path_in, OV_QSTR_path));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static ov_obj_t os_stat(ov_obj_t path_in) { return common_hal_os_stat(path_arg(path_in, OV_QSTR_path)); }
static OV_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static ov_obj_t os_statvfs(ov_obj_t path_in) { return common_hal_os_statvfs(path_arg(path_in, OV_QSTR_path)); }
static OV_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static ov_obj_t os_utime(ov_obj_t path_in, ov_obj_t times) {
    // Only the path is checked here; times goes on as it was given, and its form is left to
    // common_hal_os_utime.
    common_hal_os_utime(path_arg(path_in, OV_QSTR_path), times);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static ov_obj_t os_sync(void) {
    common_hal_os_sync();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static ov_obj_t os_urandom(ov_obj_t size_in) {
    // A negative size is refused before the cast to size_t, which would turn -1 into the largest
    // possible length. Zero is allowed and gives empty bytes.
    ov_int_t size = ov_arg_validate_int_min(ov_obj_get_int(size_in), 0, OV_QSTR_size);
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)size);
    // The random bytes are written straight into the string buffer, whose length was set to size
    // above. When the source fails, the function raises, so a partly filled buffer never reaches
    // Python.
    if (!common_hal_os_urandom((uint8_t *)vstr.buf, (ov_uint_t)size)) {
        ov_raise_NotImplementedError(OV_MSG("No hardware random available"));
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}
static OV_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// unlink and remove share one function object, so a change to os_remove affects both names. sep is
// a constant string, not a function.
static const ov_rom_map_elem_t os_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_os)},
    {OV_ROM_QSTR(OV_QSTR_uname), OV_ROM_PTR(&os_uname_obj)},
    {OV_ROM_QSTR(OV_QSTR_chdir), OV_ROM_PTR(&os_chdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_getcwd), OV_ROM_PTR(&os_getcwd_obj)},
    {OV_ROM_QSTR(OV_QSTR_getenv), OV_ROM_PTR(&os_getenv_obj)},
    {OV_ROM_QSTR(OV_QSTR_listdir), OV_ROM_PTR(&os_listdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_mkdir), OV_ROM_PTR(&os_mkdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&os_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_rename), OV_ROM_PTR(&os_rename_obj)},
    {OV_ROM_QSTR(OV_QSTR_rmdir), OV_ROM_PTR(&os_rmdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_stat), OV_ROM_PTR(&os_stat_obj)},
    {OV_ROM_QSTR(OV_QSTR_statvfs), OV_ROM_PTR(&os_statvfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_unlink), OV_ROM_PTR(&os_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_utime), OV_ROM_PTR(&os_utime_obj)},
    {OV_ROM_QSTR(OV_QSTR_sync), OV_ROM_PTR(&os_sync_obj)},
    {OV_ROM_QSTR(OV_QSTR_urandom), OV_ROM_PTR(&os_urandom_obj)},
    {OV_ROM_QSTR(OV_QSTR_sep), OV_ROM_QSTR(OV_QSTR__x2F_)},
};
static OV_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

// Needs no extern line before it, because the header already declares ov_module_os with external
// linkage.
OV_DEFINE_CONST_MODULE(ov_module_os, os_module_globals);
OV_REGISTER_MODULE(OV_QSTR_os, ov_module_os);
