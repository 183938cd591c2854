// The FAT volume type: a block-device adapter and a FAT engine volume, and its file objects.
#pragma once

#include "extmod/vfs.h"
#include "extmod/vfs_blockdev.h"
#include "lib/fat/fat.h"

// Write-policy flags (fs_user_mount_t.write_policy): who may write the volume, the program or the
// USB host (supervisor/shared/filesystem.h applies them).
enum : uint8_t {
    OV_BLOCKDEV_USB_WRITABLE = 0x10,
    OV_BLOCKDEV_CONCURRENT_WRITE_PROTECT = 0x20,
    OV_BLOCKDEV_LOCKED = 0x40,
    OV_BLOCKDEV_IGNORE_WRITE_PROTECT = 0x80,
};

typedef struct _fs_user_mount_t {
    ov_obj_base_t base;
    ov_vfs_blockdev_t blockdev;
    FATFS fatfs;
    uint8_t write_policy;  // OV_BLOCKDEV_USB_WRITABLE ...
    int8_t lock_count;     // nesting of the cooperative lock
    // The open files of this volume, a list the collector does not see: the links are stored
    // inverted, so that a dropped file is still collected (its finaliser unlinks it first).
    uintptr_t open_files;
} fs_user_mount_t;

// An open file of a FAT volume (FileIO or TextIOWrapper).
typedef struct _fat_file_obj_t {
    ov_obj_base_t base;
    FIL fp;
    uintptr_t next_open;  // the volume's next open file, inverted like the list head
} fat_file_obj_t;

extern const ov_obj_type_t ov_fat_vfs_type;
extern const ov_obj_type_t ov_type_vfs_fat_fileio;
extern const ov_obj_type_t ov_type_vfs_fat_textio;
extern const uint8_t fresult_to_errno_table[20];
[[noreturn]] void ov_raise_OSError_fresult(FRESULT res);

// Python may change the volume: the write rules allow it and the device can be written.
bool fat_vfs_python_may_write(fs_user_mount_t *vfs);

// Closes every file still open on the volume (errors are dropped: the caller is the clean-up
// after a run, before the volume's device and the heap go).
void fat_vfs_close_open_files(fs_user_mount_t *vfs);

// VfsFat.open(path, mode).
OV_DECLARE_CONST_FUN_OBJ_3(fat_vfs_open_obj);
ov_import_stat_t fat_vfs_import_stat(void *self, const char *path);

// The FAT engine shares its name buffers between volumes: while a device called from inside the
// engine runs (a Python block device's method, or a native device that runs background work while
// it waits), no path operation may enter the engine again.
bool fat_vfs_engine_busy(void);
// True while a native device called by the engine's disk layer runs.
bool fat_vfs_disk_call_active(void);
// Raises OSError EIO when the engine is busy.
void fat_vfs_check_engine_free(void);
