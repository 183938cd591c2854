// The storage module: argument checks; the work is done by the common_hal_storage_ functions.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/obj.h"
#include "py/runtime.h"

// Turns Python calls on the storage module into typed C calls, so that paths arrive as C strings
// and flags as bools. Mounting accepts only a VfsFat object, which scripts can create from the
// type published in the module table, and both the object and the path are checked before anything
// is mounted. Unmounting picks its route by the type of its argument. The two USB drive functions
// get a bool back from the layer below and raise RuntimeError when it is false.
static ov_obj_t storage_mount(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_filesystem, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mount_path, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_readonly, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // These are module functions without a self, so the arguments are parsed from the first one
    // on.
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t vfs = ov_arg_validate_type(args[ARG_filesystem].u_obj, &ov_fat_vfs_type, OV_QSTR_filesystem);
    const char *path = ov_obj_str_get_str(ov_arg_validate_type_string(args[ARG_mount_path].u_obj, OV_QSTR_mount_path));
    common_hal_storage_mount(vfs, path, args[ARG_readonly].u_bool);
    return ov_const_none;
}
// The minimum of 0 leaves the check for missing arguments to ov_arg_parse_all, so the required
// ones can also be given by keyword.
static OV_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

static ov_obj_t storage_umount(ov_obj_t mnt_in) {
    // A string is taken as a mount path and anything else as the mounted object itself, so
    // umount("/sd") and umount(vfs) are both possible. The object's type is not checked here.
    if (ov_obj_is_str(mnt_in)) {
        common_hal_storage_umount_path(ov_obj_str_get_str(mnt_in));
    } else {
        common_hal_storage_umount_object(mnt_in);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static ov_obj_t storage_remount(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_mount_path, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_readonly, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_disable_concurrent_write_protection, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *path = ov_obj_str_get_str(ov_arg_validate_type_string(args[ARG_mount_path].u_obj, OV_QSTR_mount_path));
    // With both defaults, remount("/") asks for a writable file system and leaves the protection
    // against concurrent writes on.
    common_hal_storage_remount(path, args[ARG_readonly].u_bool, args[ARG_disable_concurrent_write_protection].u_bool);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

static ov_obj_t storage_getmount(ov_obj_t path_in) {
    // A path that is not a string raises; otherwise the result of the lookup goes back to the
    // script unchanged.
    return common_hal_storage_getmount(ov_obj_str_get_str(ov_arg_validate_type_string(path_in, OV_QSTR_mount_path)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static ov_obj_t storage_erase_filesystem(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_extended };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_extended, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // None and any false value both mean a normal erase.
    bool extended = args[ARG_extended].u_obj != ov_const_none && ov_obj_is_true(args[ARG_extended].u_obj);
    // This is tested before the erase call, so asking for the extended form raises
    // NotImplementedError with the file system still intact.
    if (extended) {
        ov_raise_NotImplementedError_varg(OV_MSG("%q=%q"), OV_QSTR_extended, OV_QSTR_True);
    }
    // Control must not come back from this call, because the function has no value to return after
    // it.
    common_hal_storage_erase_filesystem(false);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

static ov_obj_t storage_disable_usb_drive(void) {
    // A false result means the request was refused, and the exception is how the script learns of
    // it. Nothing is retried here.
    if (!common_hal_storage_disable_usb_drive()) {
        ov_raise_RuntimeError(OV_MSG("Cannot change USB devices now"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

static ov_obj_t storage_enable_usb_drive(void) {
    // Handled like the disable function, with the same message, so a script can treat both
    // refusals alike.
    if (!common_hal_storage_enable_usb_drive()) {
        ov_raise_RuntimeError(OV_MSG("Cannot change USB devices now"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// VfsFat is listed here because mount needs an instance of it.
static const ov_rom_map_elem_t storage_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_storage)},
    {OV_ROM_QSTR(OV_QSTR_mount), OV_ROM_PTR(&storage_mount_obj)},
    {OV_ROM_QSTR(OV_QSTR_umount), OV_ROM_PTR(&storage_umount_obj)},
    {OV_ROM_QSTR(OV_QSTR_remount), OV_ROM_PTR(&storage_remount_obj)},
    {OV_ROM_QSTR(OV_QSTR_getmount), OV_ROM_PTR(&storage_getmount_obj)},
    {OV_ROM_QSTR(OV_QSTR_erase_filesystem), OV_ROM_PTR(&storage_erase_filesystem_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable_usb_drive), OV_ROM_PTR(&storage_disable_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable_usb_drive), OV_ROM_PTR(&storage_enable_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_VfsFat), OV_ROM_PTR(&ov_fat_vfs_type)},
};
static OV_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

OV_DEFINE_CONST_MODULE(ov_module_storage, storage_module_globals);
OV_REGISTER_MODULE(OV_QSTR_storage, ov_module_storage);
