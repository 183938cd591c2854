// The os module's portable side: the current directory, absolute paths, and path operations
// forwarded to the volume that holds the path as ordinary method calls.
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fat/fat_disk.h"
#include "py/errno_numbers.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objlist.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

// ---- absolute paths ----------------------------------------------------------------------------

static const char *cwd(void) {
    if (OV_STATE_VM(cwd_path) == nullptr) {
        char *root = (char *)m_malloc(2);
        root[0] = '/';
        root[1] = '\0';
        OV_STATE_VM(cwd_path) = root;
    }
    return OV_STATE_VM(cwd_path);
}

// Is there a component ".." ("/.." followed by "/" or the end)?
static bool has_dotdot(const char *s) {
    for (const char *p = strstr(s, "/.."); p != nullptr; p = strstr(p + 1, "/..")) {
        if (p[3] == '/' || p[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Drops "." components and resolves ".." ones in place; a ".." at the root stays at the root.
// Empty components (a doubled slash) are kept. s starts with "/".
static void normalise(char *s) {
    size_t n = strlen(s);
    size_t out = 0;
    size_t i = 0;
    while (i < n) {
        size_t j = i + 1;
        while (j < n && s[j] != '/') {
            j++;
        }
        size_t clen = j - i - 1;
        if (clen == 1 && s[i + 1] == '.') {
            // "." : dropped with its separator
        } else if (clen == 2 && s[i + 1] == '.' && s[i + 2] == '.') {
            // back to the "/" that starts the previous component
            if (out > 0) {
                do {
                    out--;
                } while (out > 0 && s[out] != '/');
            }
        } else {
            memmove(s + out, s + i, j - i);
            out += j - i;
        }
        i = j;
    }
    if (out == 0) {
        s[out++] = '/';
    }
    s[out] = '\0';
}

const char *common_hal_os_path_abspath(const char *path) {
    const char *base = path[0] == '/' ? "" : cwd();
    size_t blen = strlen(base);
    size_t plen = strlen(path);
    bool sep = blen > 0 && base[blen - 1] != '/';
    char *joined = (char *)m_malloc(blen + sep + plen + 1);
    memcpy(joined, base, blen);
    if (sep) {
        joined[blen] = '/';
    }
    memcpy(joined + blen + sep, path, plen + 1);
    if (has_dotdot(joined)) {
        normalise(joined);
    }
    return joined;
}

// ---- lookup and proxy calls --------------------------------------------------------------------

// The mount entry for an absolute path and the path inside it as a new str (null for the markers).
// The directory form strips trailing "/" characters first, never the last one.
static ov_vfs_mount_t *lookup(const char *path, ov_obj_t *path_out, bool dir) {
    const char *p = path;
    size_t len = strlen(path);
    if (dir && len > 1 && path[len - 1] == '/') {
        while (len > 1 && path[len - 1] == '/') {
            len--;
        }
        char *copy = (char *)m_malloc(len + 1);
        memcpy(copy, path, len);
        copy[len] = '\0';
        p = copy;
    }
    const char *inside;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(p, &inside);
    *path_out = OV_OBJ_NULL;
    if (vfs != OV_VFS_ROOT && vfs != OV_VFS_NONE) {
        // inside points into the middle of p's block, which does not keep it alive: p is held
        // where the collector sees it until the new str has its copy.
        const char *volatile keep = p;
        *path_out = ov_obj_new_str(inside, strlen(inside));
        (void)keep;
    }
    return vfs;
}

// The entry mounted at "/" (the internal drive once it is mounted), or the root marker.
static ov_vfs_mount_t *root_volume(void) {
    for (ov_vfs_mount_t *m = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return OV_VFS_ROOT;
}

static ov_obj_t root_str(void) { return OV_OBJ_NEW_QSTR(OV_QSTR__x2F_); }

// ---- operations --------------------------------------------------------------------------------

void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    OV_STATE_VM(cwd_path) = (char *)abs;
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, true);
    OV_STATE_VM(vfs_cur) = vfs;
    if (vfs == OV_VFS_ROOT) {
        ov_vfs_mount_t *root = root_volume();
        if (root != OV_VFS_ROOT) {
            ov_obj_t arg = root_str();
            ov_vfs_proxy_call(root, OV_QSTR_chdir, 1, &arg);
        }
        return;
    }
    ov_vfs_proxy_call(vfs, OV_QSTR_chdir, 1, &inside);
}

ov_obj_t common_hal_os_getcwd(void) {
    const char *c = OV_STATE_VM(cwd_path);
    if (c == nullptr) {
        return root_str();
    }
    return ov_obj_new_str(c, strlen(c));
}

ov_obj_t common_hal_os_getenv(const char *key, ov_obj_t default_val) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    bool quoted;
    if (settings_get_vstr(key, &vstr, &quoted) != SETTINGS_OK) {
        vstr_clear(&vstr);
        return default_val;
    }
    return ov_obj_new_str_from_vstr(&vstr);
}

ov_obj_t common_hal_os_listdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, true);
    if (vfs == OV_VFS_ROOT) {
        vfs = root_volume();
        inside = root_str();
    }
    ov_obj_t iter = ov_vfs_proxy_call(vfs, OV_QSTR_ilistdir, 1, &inside);
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    ov_obj_t entry;
    while ((entry = ov_iternext(iter)) != OV_OBJ_NULL) {
        ov_obj_list_append(list, ov_obj_subscr(entry, OV_OBJ_NEW_SMALL_INT(0), OV_OBJ_SENTINEL));
        background_callback_run_all();
    }
    return list;
}

void common_hal_os_mkdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, true);
    if (vfs == OV_VFS_ROOT || (vfs != OV_VFS_NONE && strcmp(ov_obj_str_get_str(inside), "/") == 0)) {
        ov_raise_OSError(TW_EEXIST);
    }
    ov_vfs_proxy_call(vfs, OV_QSTR_mkdir, 1, &inside);
}

void common_hal_os_remove(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, false);
    ov_vfs_proxy_call(vfs, OV_QSTR_remove, 1, &inside);
}

// Does absolute path b name something inside directory a (both normalised)? Components compare
// as the FAT engine names them: empty ones skipped, a..z equal to A..Z.
static bool path_inside(const char *a, const char *b) {
    for (;;) {
        while (*a == '/') {
            a++;
        }
        while (*b == '/') {
            b++;
        }
        if (*a == '\0') {
            return *b != '\0';
        }
        while (*a != '\0' && *a != '/' && *b != '\0' && *b != '/' && unichar_toupper(*a) == unichar_toupper(*b)) {
            a++;
            b++;
        }
        if ((*a != '\0' && *a != '/') || (*b != '\0' && *b != '/')) {
            return false;
        }
    }
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    ov_obj_t args[2];
    ov_vfs_mount_t *old_vfs = lookup(old_path, &args[0], false);
    ov_vfs_mount_t *new_vfs = lookup(new_path, &args[1], false);
    if (old_vfs != new_vfs) {
        ov_raise_OSError(TW_EPERM);
    }
    // A directory never moves into its own subtree. Decided from the path names (joined with the
    // current directory), so a volume whose ".." entries are damaged cannot be talked into it.
    char *old_abs = (char *)common_hal_os_path_abspath(old_path);
    char *new_abs = (char *)common_hal_os_path_abspath(new_path);
    normalise(old_abs);
    normalise(new_abs);
    if (old_abs[1] != '\0' && path_inside(old_abs, new_abs)) {
        ov_raise_OSError(TW_EINVAL);
    }
    ov_vfs_proxy_call(old_vfs, OV_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, true);
    ov_vfs_proxy_call(vfs, OV_QSTR_rmdir, 1, &inside);
}

ov_obj_t common_hal_os_stat(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, false);
    if (vfs == OV_VFS_ROOT) {
        ov_obj_t items[10];
        items[0] = OV_OBJ_NEW_SMALL_INT(0x4000);
        for (size_t i = 1; i < 10; i++) {
            items[i] = OV_OBJ_NEW_SMALL_INT(0);
        }
        return ov_obj_new_tuple(10, items);
    }
    return ov_vfs_proxy_call(vfs, OV_QSTR_stat, 1, &inside);
}

ov_obj_t common_hal_os_statvfs(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t inside;
    ov_vfs_mount_t *vfs = lookup(abs, &inside, false);
    if (vfs == OV_VFS_ROOT) {
        vfs = root_volume();
        if (vfs == OV_VFS_ROOT) {
            ov_obj_t items[10];
            for (size_t i = 0; i < 9; i++) {
                items[i] = OV_OBJ_NEW_SMALL_INT(0);
            }
            items[9] = OV_OBJ_NEW_SMALL_INT(96);
            return ov_obj_new_tuple(10, items);
        }
        inside = root_str();
    }
    return ov_vfs_proxy_call(vfs, OV_QSTR_statvfs, 1, &inside);
}

void common_hal_os_utime(const char *path, ov_obj_t times) {
    const char *abs = common_hal_os_path_abspath(path);
    ov_obj_t args[2];
    ov_vfs_mount_t *vfs = lookup(abs, &args[0], false);
    args[1] = times;
    ov_vfs_proxy_call(vfs, OV_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (ov_vfs_mount_t *m = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (ov_obj_is_type(m->obj, &ov_fat_vfs_type)) {
            fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(m->obj);
            disk_ioctl(vfs, CTRL_SYNC, nullptr);
        }
    }
}
