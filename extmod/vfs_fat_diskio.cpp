// The FAT engine's disk layer for VfsFat volumes: the engine's drive pointer is the owning volume.
#include "lib/fat/fat_disk.h"

#include "extmod/vfs_fat.h"
#include "py/errno_numbers.h"
#include "supervisor/shared/filesystem.h"

static int adapter_read(void *dev, BYTE *buf, DWORD block, UINT count) {
    return ov_vfs_blockdev_read(&((fs_user_mount_t *)dev)->blockdev, block, count, buf);
}

static int adapter_write(void *dev, const BYTE *buf, DWORD block, UINT count) {
    return ov_vfs_blockdev_write(&((fs_user_mount_t *)dev)->blockdev, block, count, buf);
}

static bool adapter_ioctl(void *dev, fat_adapter_cmd_t cmd, DWORD arg, int32_t *out) {
    ov_obj_t ret = ov_vfs_blockdev_ioctl(&((fs_user_mount_t *)dev)->blockdev, cmd, arg);
    if (ret == ov_const_none) {
        return false;
    }
    *out = (int32_t)ov_obj_get_int(ret);
    return true;
}

static bool adapter_python_writable(void *dev) {
    return filesystem_is_writable_by_python((fs_user_mount_t *)dev);
}

static void adapter_set_block_size(void *dev, WORD size) {
    ((fs_user_mount_t *)dev)->blockdev.block_size = size;
}

static constexpr fat_disk_adapter_t vfs_fat_adapter = {
    adapter_read, adapter_write, adapter_ioctl, adapter_python_writable, adapter_set_block_size, TW_EROFS,
};

DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    return fat_disk_read(&vfs_fat_adapter, drv, buf, sector, count);
}

DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    return fat_disk_write(&vfs_fat_adapter, drv, buf, sector, count);
}

DRESULT disk_ioctl(void *drv, fat_ioctl_t cmd, void *buf) {
    return fat_disk_ioctl(&vfs_fat_adapter, drv, cmd, buf);
}
