// Path lookup over the mount table.
#include <string.h>

#include "extmod/vfs.h"
#include "py/ovstate.h"

// Finds the mount that serves a path and the path as seen inside it; the first match in table
// order wins. A relative path goes to the current volume, or is matched from the root when that is
// current.
void automount_sd_card(void) {}

ov_vfs_mount_t *ov_vfs_lookup_path(const char *path, const char **path_out) {
    const char *p = path;
    bool absolute = false;
    if (*p == '/') {
        p++;
        absolute = true;
    } else {
        ov_vfs_mount_t *cur = (ov_vfs_mount_t *)OV_STATE_VM(vfs_cur);
        if (cur != OV_VFS_ROOT) {
            *path_out = path;
            return cur;
        }
    }
    if (*p == '\0') {
        return OV_VFS_ROOT;
    }
    automount_sd_card();
    for (ov_vfs_mount_t *vfs = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        size_t len = vfs->len;
        if (len == 0) {
            continue;  // still being set up
        }
        if (len == 1) {
            *path_out = absolute ? p - 1 : p;
            return vfs;
        }
        // For "/sd" (len 3), "sd/a.py" matches and leaves "/a.py", while "sdx" fails on the
        // character after the match.
        if (strncmp(p, vfs->str + 1, len - 1) == 0) {
            char next = p[len - 1];
            if (next == '/') {
                *path_out = p + len - 1;
                return vfs;
            }
            if (next == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return OV_VFS_NONE;
}
