// The mount table after a program run: the program's mounts go, the internal drive stays (or comes
// back). Apart from the other calls so that only the main loop links the drive through it.
#include "extmod/vfs.h"

#include "extmod/vfs_fat.h"
#include "lib/fat/fat_disk.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "supervisor/shared/filesystem.h"

// Unmounts one entry; an entry whose volume raised in umount() is still taken out of the table.
static void unmount_quietly(ov_vfs_mount_t *vfs) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_vfs_umount(vfs->obj);
        nlr_pop();
        return;
    }
    ov_vfs_mount_t **link = (ov_vfs_mount_t **)&OV_STATE_VM(vfs_mount_table);
    while (*link != nullptr && *link != vfs) {
        link = &(*link)->next;
    }
    if (*link == vfs) {
        *link = vfs->next;
    }
}

// A FAT volume the program mounted: its open files are closed and its device synced; a device
// method that raises ends the work on that volume only.
static void close_volume_files(ov_obj_t obj) {
    if (!ov_obj_is_type(obj, &ov_fat_vfs_type)) {
        return;
    }
    fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(obj);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fat_vfs_close_open_files(vfs);
        disk_ioctl(vfs, CTRL_SYNC, nullptr);
        nlr_pop();
    }
}

void ov_vfs_close_program_files(void) {
    for (ov_vfs_mount_t *vfs = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (gc_ptr_on_heap(vfs)) {
            close_volume_files(vfs->obj);
        }
    }
}

void ov_vfs_cleanup_after_run(void) {
    for (;;) {
        ov_vfs_mount_t *vfs = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table);
        while (vfs != nullptr && !gc_ptr_on_heap(vfs)) {
            vfs = vfs->next;
        }
        if (vfs == nullptr) {
            break;
        }
        unmount_quietly(vfs);
    }
    // A program may have unmounted the internal drive: it is mounted at "/" again for the next run.
    ov_vfs_mount_t **link = (ov_vfs_mount_t **)&OV_STATE_VM(vfs_mount_table);
    ov_vfs_mount_t *last = OV_VFS_ROOT;
    bool drive_linked = false;
    for (; *link != nullptr; link = &(*link)->next) {
        last = *link;
        drive_linked |= last == &_fenlock_vfs;
    }
    if (!drive_linked && filesystem_present()) {
        _fenlock_vfs.next = nullptr;
        *link = &_fenlock_vfs;
        last = &_fenlock_vfs;
    }
    OV_STATE_VM(vfs_cur) = last;
    // The current directory lived on the heap of the run: the next run starts at the root, and so
    // does the drive's own directory, against which relative names are resolved.
    OV_STATE_VM(cwd_path) = nullptr;
    if (filesystem_present()) {
        f_chdir(&filesystem_fenlock()->fatfs, "/");
    }
}
