// The FAT engine's disk layer for VfsFat volumes: the engine's drive pointer is the owning volume,
// whose block-device adapter does the transfers. Results and control codes are translated here,
// the one place between the engine's terms and the adapter's.
#include "lib/fat/fat_disk.h"

#include "extmod/vfs_fat.h"
#include "py/errno_numbers.h"
#include "supervisor/shared/filesystem.h"

static ov_vfs_blockdev_t *blockdev_of(void *drv) {
    return &((fs_user_mount_t *)drv)->blockdev;
}

DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    return ov_vfs_blockdev_read(blockdev_of(drv), sector, count, buf) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    int r = ov_vfs_blockdev_write(blockdev_of(drv), sector, count, buf);
    if (r == 0) {
        return RES_OK;
    }
    return r == -TW_EROFS ? RES_WRPRT : RES_ERROR;
}

// Status after init or on request: not initialised when the device answered anything but
// nothing or 0; else write-protected when Python may not write the volume.
static DSTATUS status(void *drv, bool answered, int32_t answer) {
    if (answered && answer != 0) {
        return STA_NOINIT;
    }
    return filesystem_is_writable_by_python((fs_user_mount_t *)drv) ? 0 : STA_PROTECT;
}

DRESULT disk_ioctl(void *drv, fat_ioctl_t cmd, void *buf) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    ov_vfs_blockdev_t *bdev = blockdev_of(drv);
    int32_t answer = 0;
    switch (cmd) {
        case CTRL_SYNC:
            ov_vfs_blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_SYNC, 0, &answer);
            return RES_OK;
        case GET_SECTOR_COUNT: {
            bool answered = ov_vfs_blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &answer) == 0;
            *(DWORD *)buf = answered ? (DWORD)answer : 0;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            bool answered = ov_vfs_blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &answer) == 0;
            WORD size = answered ? (WORD)answer : 512;
            *(WORD *)buf = size;
            bdev->block_size = size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *(DWORD *)buf = 1;
            return RES_OK;
        case IOCTL_INIT: {
            bool answered = ov_vfs_blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_INIT, 0, &answer) == 0;
            *(DSTATUS *)buf = status(drv, answered, answer);
            return RES_OK;
        }
        case IOCTL_STATUS:
            *(DSTATUS *)buf = status(drv, false, 0);
            return RES_OK;
    }
    return RES_PARERR;
}
