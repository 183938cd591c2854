// The virtual file system's calls: proxy calls onto the volume holding a path, the built-in open
// and unmounting.
#include "extmod/vfs.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/objstr.h"
#include "py/ovstate.h"

// The entry holding the path in a str or bytes object; *path_out is a new object of the same type
// with the path inside the volume, or null for the two markers.
static ov_vfs_mount_t *lookup_path(ov_obj_t path_in, ov_obj_t *path_out) {
    const char *path = ov_obj_str_get_str(path_in);
    const char *p_out;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, &p_out);
    // The markers are the values 0 and 1, not entries, so the inner path is used only when a real
    // mount was found.
    if (vfs != OV_VFS_NONE && vfs != OV_VFS_ROOT) {
        *path_out = ov_obj_new_str_of_type(ov_obj_get_type(path_in), (const uint8_t *)p_out, strlen(p_out));
    } else {
        *path_out = OV_OBJ_NULL;
    }
    return vfs;
}

ov_obj_t ov_vfs_proxy_call(ov_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ov_obj_t *args) {
    // Both markers must be turned away before vfs->obj is read, as neither points to an entry.
    if (vfs == OV_VFS_NONE) {
        ov_raise_OSError(TW_ENODEV);
    }
    if (vfs == OV_VFS_ROOT) {
        ov_raise_OSError(TW_EPERM);
    }
    // Two slots for the looked-up method and its self, then two for arguments.
    ov_obj_t meth[2 + 2];
    ov_load_method(vfs->obj, meth_name, meth);
    // Arguments beyond the second are dropped, which keeps the copy inside meth; the call below
    // limits its count the same way.
    for (size_t i = 0; i < n_args && i < 2; i++) {
        meth[2 + i] = args[i];
    }
    return ov_call_method_n_kw(n_args < 2 ? n_args : 2, 0, meth);
}

static ov_obj_t vfs_open(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_file, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mode, OV_ARG_OBJ, {.u_obj = OV_OBJ_NEW_QSTR(OV_QSTR_r)}},
        {OV_QSTR_buffering, OV_ARG_INT, {.u_int = -1}},
        {OV_QSTR_encoding, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args, pos_args, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t path_in;
    ov_vfs_mount_t *vfs = lookup_path(args[ARG_file].u_obj, &path_in);
    // path_in is null when the lookup gave a marker, but the proxy call raises before it reads the
    // array. buffering and encoding are accepted and not passed on.
    ov_obj_t call_args[2] = {path_in, args[ARG_mode].u_obj};
    return ov_vfs_proxy_call(vfs, OV_QSTR_open, 2, call_args);
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_vfs_open_obj, 0, vfs_open);

ov_obj_t ov_vfs_open(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    return vfs_open(n_args, pos_args, kw_args);
}

ov_obj_t ov_vfs_umount(ov_obj_t mnt) {
    // Stays null when mnt is not a str, which switches the search below to comparing volume
    // objects by identity.
    const char *mnt_str = nullptr;
    size_t mnt_len = 0;
    if (ov_obj_is_str(mnt)) {
        mnt_str = ov_obj_str_get_data(mnt, &mnt_len);
    }
    // link addresses the pointer that leads to the current entry, so the head of the list and a
    // later entry are unlinked by the same assignment.
    ov_vfs_mount_t **link = (ov_vfs_mount_t **)&OV_STATE_VM(vfs_mount_table);
    ov_vfs_mount_t *vfs;
    for (vfs = *link; vfs != nullptr; link = &vfs->next, vfs = vfs->next) {
        // Lengths are compared first, so "/sd" cannot match "/sdcard" and memcmp stays within both
        // strings. The first match ends the search, so a volume mounted twice loses one entry per
        // call.
        if (mnt_str != nullptr ? (vfs->len == mnt_len && memcmp(vfs->str, mnt_str, mnt_len) == 0) : vfs->obj == mnt) {
            break;
        }
    }
    if (vfs == nullptr) {
        ov_raise_OSError(TW_EINVAL);
    }
    *link = vfs->next;
    vfs->next = nullptr;
    // Otherwise the current volume would still be an entry that is no longer in the table.
    if (OV_STATE_VM(vfs_cur) == vfs) {
        OV_STATE_VM(vfs_cur) = OV_VFS_ROOT;
    }
    ov_obj_t meth[2];
    // The volume's own umount runs last, so if it raises, the entry is already gone from the
    // table.
    ov_load_method(vfs->obj, OV_QSTR_umount, meth);
    ov_call_method_n_kw(0, 0, meth);
    return ov_const_none;
}
