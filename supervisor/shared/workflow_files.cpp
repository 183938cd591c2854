// The workflows' file operations on the FAT volumes.
#include <string.h>

#include "py/gc.h"
#include "py/ovstate.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/workflow.h"

// The volume of a path when it is a FAT volume with a native block device, else null.
static fs_user_mount_t *native_volume(const char *path, const char **inside) {
    fs_user_mount_t *vfs = filesystem_for_path(path, inside);
    if (vfs == nullptr || !filesystem_native_fatfs(vfs)) return nullptr;
    return vfs;
}

// The drive lock for a workflow's change: while it is held the USB host sees the drive as
// write-protected, so the firmware's own write protection (which shields the host's writes) is
// lifted for the duration. False when the USB host holds the drive.
bool supervisor_workflow_lock(fs_user_mount_t *vfs, bool *was_ignoring) {
    if (!filesystem_lock(vfs)) return false;
    *was_ignoring = (vfs->write_policy & OV_BLOCKDEV_IGNORE_WRITE_PROTECT) != 0;
    filesystem_set_ignore_write_protection(vfs, true);
    return true;
}

void supervisor_workflow_unlock(fs_user_mount_t *vfs, bool was_ignoring) {
    filesystem_set_ignore_write_protection(vfs, was_ignoring);
    filesystem_unlock(vfs);
}

FRESULT supervisor_workflow_move(const char *old_path, const char *new_path) {
    const char *old_inside, *new_inside;
    fs_user_mount_t *vfs = native_volume(old_path, &old_inside);
    if (vfs == nullptr) return FR_NO_PATH;
    fs_user_mount_t *new_vfs = native_volume(new_path, &new_inside);
    if (new_vfs != vfs) return FR_NO_PATH;
    bool ignoring;
    if (!supervisor_workflow_lock(vfs, &ignoring)) return FR_WRITE_PROTECTED;
    FRESULT result = f_rename(&vfs->fatfs, old_inside, new_inside);
    supervisor_workflow_unlock(vfs, ignoring);
    return result;
}

FRESULT supervisor_workflow_mkdir(DWORD fattime, const char *path) {
    const char *inside;
    fs_user_mount_t *vfs = native_volume(path, &inside);
    if (vfs == nullptr) return FR_NO_PATH;
    bool ignoring;
    if (!supervisor_workflow_lock(vfs, &ignoring)) return FR_WRITE_PROTECTED;
    FRESULT result;
    FILINFO info;
    if (inside[0] == '\0' || (inside[0] == '/' && inside[1] == '\0') || f_stat(&vfs->fatfs, inside, &info) == FR_OK) {
        result = FR_EXIST;
    } else {
        fat_override_fattime(fattime);
        result = f_mkdir(&vfs->fatfs, inside);
        fat_override_fattime(0);
    }
    supervisor_workflow_unlock(vfs, ignoring);
    return result;
}

FRESULT supervisor_workflow_mkdir_parents(DWORD fattime, char *path) {
    const char *inside;
    fs_user_mount_t *vfs = native_volume(path, &inside);
    if (vfs == nullptr) return FR_NO_PATH;
    bool ignoring;
    if (!supervisor_workflow_lock(vfs, &ignoring)) return FR_WRITE_PROTECTED;
    fat_override_fattime(fattime);
    // The path inside the volume is a tail of `path`: cut it at each "/" in turn.
    char *p = path + (inside - path);
    FRESULT result = FR_OK;
    for (char *slash = strchr(p + 1, '/'); slash != nullptr && (result == FR_OK || result == FR_EXIST);
         slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        result = f_mkdir(&vfs->fatfs, p);
        *slash = '/';
    }
    if (result == FR_OK || result == FR_EXIST) result = f_mkdir(&vfs->fatfs, p);
    fat_override_fattime(0);
    supervisor_workflow_unlock(vfs, ignoring);
    return result;
}

// Deletes what a directory holds, innermost first. Refuses when the C stack is used up, so a deep
// tree cannot overflow it.
static FRESULT delete_directory_contents(FATFS *fs, const char *path) {
    size_t limit = OV_STATE_THREAD(stack_limit);
    if (limit != 0 && ov_stack_usage() >= limit) return FR_INT_ERR;
    for (;;) {
        FF_DIR dir;
        FILINFO entry;
        FRESULT result = f_opendir(fs, &dir, path);
        if (result != FR_OK) return result;
        result = f_readdir(&dir, &entry);
        f_closedir(&dir);
        if (result != FR_OK) return result;
        if (entry.fname[0] == '\0') return FR_OK;
        size_t path_len = strlen(path), name_len = strlen(entry.fname);
        char child[path_len + 1 + name_len + 1];
        memcpy(child, path, path_len);
        child[path_len] = '/';
        memcpy(child + path_len + 1, entry.fname, name_len + 1);
        if (entry.fattrib & AM_DIR) {
            result = delete_directory_contents(fs, child);
            if (result != FR_OK) return result;
        }
        result = f_unlink(fs, child);
        if (result != FR_OK) return result;
    }
}

FRESULT supervisor_workflow_delete_recursive(const char *path) {
    const char *inside;
    fs_user_mount_t *vfs = native_volume(path, &inside);
    if (vfs == nullptr) return FR_NO_PATH;
    bool ignoring;
    if (!supervisor_workflow_lock(vfs, &ignoring)) return FR_WRITE_PROTECTED;
    FILINFO info;
    FRESULT result = f_stat(&vfs->fatfs, inside, &info);
    if (result == FR_OK && (info.fattrib & AM_DIR)) result = delete_directory_contents(&vfs->fatfs, inside);
    if (result == FR_OK) result = f_unlink(&vfs->fatfs, inside);
    supervisor_workflow_unlock(vfs, ignoring);
    return result;
}
