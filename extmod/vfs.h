// The virtual file system: the mount table and the mapping of absolute paths onto volumes.
//
// The table is a singly linked list headed by the interpreter state's vfs_mount_table (a
// collector root); the newest mount is found first. vfs_cur is the current volume or OV_VFS_ROOT.
#pragma once

#include <stddef.h>

#include "py/obj.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/services.h"  // ov_import_stat_t, ov_vfs_import_stat, ov_vfs_open_obj

typedef struct _ov_vfs_mount_t {
    const char *str;  // absolute mount path, "/" for the root volume
    size_t len;       // strlen(str); 0 while the entry is being set up
    ov_obj_t obj;     // the volume object
    struct _ov_vfs_mount_t *next;
} ov_vfs_mount_t;

// Lookup markers: the virtual root above every mount, and "no mount holds the path".
#define OV_VFS_ROOT ((ov_vfs_mount_t *)0)
#define OV_VFS_NONE ((ov_vfs_mount_t *)1)

// Published in a volume type's protocol slot so that import tests paths without a Python call.
typedef struct {
    uint16_t name;  // protocol identifier
    ov_import_stat_t (*import_stat)(void *self, const char *path);
} ov_vfs_proto_t;

// Protocol identifier of ov_vfs_proto_t.
#define OV_VFS_PROTO_NAME (0x5646)

// The entry holding path (path_out: the path inside it), OV_VFS_ROOT or OV_VFS_NONE.
ov_vfs_mount_t *ov_vfs_lookup_path(const char *path, const char **path_out);
// Called on every absolute lookup; nothing to do on this board.
void automount_sd_card(void);

// Does path name a directory, a file, or nothing (import and the code-file search use it).
ov_import_stat_t ov_vfs_import_stat(const char *path);

// Calls the method meth_name of the volume holding a path with n_args (at most 2) arguments.
// OV_VFS_NONE raises OSError ENODEV, OV_VFS_ROOT OSError EPERM.
ov_obj_t ov_vfs_proxy_call(ov_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ov_obj_t *args);

// The built-in open(file, mode="r", buffering=-1, encoding=None): the volume's open(path, mode).
ov_obj_t ov_vfs_open(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args);
OV_DECLARE_CONST_FUN_OBJ_KW(ov_vfs_open_obj);

// Removes the entry mounted at mnt (a str) or holding the volume mnt, then calls the volume's
// umount(). The current volume becomes the root when it was that entry. Not mounted: EINVAL.
ov_obj_t ov_vfs_umount(ov_obj_t mnt);

// At the end of a run, while its devices still work: closes the files left open on the volumes
// the program mounted (their data reaches the device) and syncs those volumes.
void ov_vfs_close_program_files(void);

// After a program run: unmounts every entry on the collected heap, puts the internal drive's
// entry back when a program unmounted it, and makes the last entry the current volume.
void ov_vfs_cleanup_after_run(void);
