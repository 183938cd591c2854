// The storage module's work: the mount table changes made by programs, the write rules of a
// mounted volume, and erasing the internal drive.
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/errno_numbers.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"
#include "supervisor/usb.h"

// Is path a directory (through the mounted volumes)? Any error counts as no.
static bool is_directory(const char *path) {
    // A raise inside the block jumps back here with a nonzero value, so a path that does not exist
    // gives false instead of an exception in the program.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    bool dir = false;
    ov_obj_t st = common_hal_os_stat(path);
    if (st != OV_OBJ_NULL && st != ov_const_none) {
        // Item 0 of the stat result is the mode, and 0x4000 is its directory bit: 0x41ED passes,
        // 0x81A4 does not.
        ov_obj_t mode = ov_obj_subscr(st, OV_OBJ_NEW_SMALL_INT(0), OV_OBJ_SENTINEL);
        dir = (ov_obj_get_int(mode) & 0x4000) != 0;
    }
    nlr_pop();
    return dir;
}

// The checks and the volume's own mount method run before the entry is linked, so a raise on the
// way leaves the mount table as it was.
void common_hal_storage_mount(ov_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *path = common_hal_os_path_abspath(mount_path);
    ov_vfs_mount_t *entry = m_new_obj(ov_vfs_mount_t);
    entry->str = path;
    entry->len = strlen(path);
    entry->obj = vfs_obj;
    entry->next = nullptr;

    // The root is exempt, since no parent volume need hold a directory for it.
    if (strcmp(path, "/") != 0 && !is_directory(path)) {
        ov_raise_RuntimeError(OV_MSG("Mount point directory missing"));
    }
    const char *inside;
    ov_vfs_mount_t *existing = ov_vfs_lookup_path(path, &inside);
    // An entry with a one-character mount path is the root volume, which may hold mount points; a
    // path that resolves to another volume is refused.
    if (existing != OV_VFS_ROOT && existing != OV_VFS_NONE && existing->len != 1) {
        ov_raise_OSError(TW_EPERM);
    }

    ov_obj_t args[2] = {ov_obj_new_bool(readonly), ov_const_false};
    ov_obj_t meth[2 + 2];
    // The method load fills the first two slots, so the arguments go into slots 2 and 3.
    ov_load_method(vfs_obj, OV_QSTR_mount, meth);
    meth[2] = args[0];
    meth[3] = args[1];
    ov_call_method_n_kw(2, 0, meth);

    fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(vfs_obj);
    // The two sides swap roles: readonly for programs makes the volume writable over USB, and the
    // reverse.
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);

    // The entry goes to the head of the list, so getmount meets the newest mount first.
    entry->next = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table);
    OV_STATE_VM(vfs_mount_table) = entry;
}

void common_hal_storage_umount_path(const char *mount_path) {
    const char *path = common_hal_os_path_abspath(mount_path);
    // The unmount call takes a path as a string object or, as in the next function, the volume
    // object itself.
    ov_vfs_umount(ov_obj_new_str(path, strlen(path)));
}

void common_hal_storage_umount_object(ov_obj_t vfs_obj) { ov_vfs_umount(vfs_obj); }

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    const char *path = common_hal_os_path_abspath(mount_path);
    const char *inside = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path(path, &inside);
    // Only a whole volume: its mount point (the path inside it is empty or its root) or "/".
    bool whole = vfs != nullptr &&
                 (strcmp(path, "/") == 0 || (inside != path && (inside[0] == '\0' || strcmp(inside, "/") == 0)));
    // With a volume at "/sd", the path "/sd" is accepted, while "/sd/lib" leaves "/lib" inside the
    // volume and is refused.
    if (!whole) {
        ov_raise_OSError(TW_EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    blockdev_unlock(vfs);
}

ov_obj_t common_hal_storage_getmount(const char *mount_path) {
    const char *path = common_hal_os_path_abspath(mount_path);
    size_t len = strlen(path);
    for (ov_vfs_mount_t *m = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The lengths are compared first, so "/sd" does not match an entry for "/sdcard".
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return m->obj;
        }
    }
    ov_raise_OSError(TW_EINVAL);
}

void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    // The host is disconnected before the drive is rebuilt, so it does not go on using the old
    // contents; the pause gives it time to notice.
    usb_disconnect();
    ov_hal_delay_ms(1000);
    filesystem_init(false, true);
    // The next start runs normally (this only matters after safe mode); the drive is written back
    // before the reset.
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    filesystem_flush();
    reset_cpu();
}

bool common_hal_storage_disable_usb_drive(void) { return false; }

bool common_hal_storage_enable_usb_drive(void) { return false; }
