// The FAT volume type: a block-device adapter and a FAT engine volume.
#pragma once

#include "extmod/vfs.h"
#include "extmod/vfs_blockdev.h"
#include "lib/fat/fat.h"

typedef struct _fs_user_mount_t {
    ov_obj_base_t base;
    ov_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;  // nesting of the cooperative lock
} fs_user_mount_t;

extern const ov_obj_type_t ov_fat_vfs_type;
extern const uint8_t fresult_to_errno_table[20];
[[noreturn]] void ov_raise_OSError_fresult(FRESULT res);
