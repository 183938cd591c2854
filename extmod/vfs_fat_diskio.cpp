// The FAT engine's disk layer for VfsFat volumes: the engine's drive pointer is the owning volume,
// whose block-device adapter does the transfers. Results and control codes are translated here,
// the one place between the engine's terms and the adapter's.
#include "lib/fat/fat_disk.h"

#include "extmod/vfs_fat.h"
#include "py/errno_numbers.h"
#include "supervisor/shared/filesystem.h"

static ov_vfs_blockdev_t *blockdev_of(void *drv) { return &((fs_user_mount_t *)drv)->blockdev; }

// Native device calls in progress from inside the engine. A native device may run background
// work while it waits, and that work must not enter the engine again. (Python device methods are
// counted by the adapter; the USB disk calls the adapter directly and is not counted here.)
static int native_disk_calls;

bool fat_vfs_disk_call_active(void) { return native_disk_calls > 0; }

static void native_enter(ov_vfs_blockdev_t *bdev) {
    if (bdev->flags & OV_BLOCKDEV_NATIVE) {
        native_disk_calls++;
    }
}

static int native_leave(ov_vfs_blockdev_t *bdev, int result) {
    if (bdev->flags & OV_BLOCKDEV_NATIVE) {
        native_disk_calls--;
    }
    return result;
}

static int blockdev_read(ov_vfs_blockdev_t *bdev, LBA_t sector, UINT count, BYTE *buf) {
    native_enter(bdev);
    return native_leave(bdev, ov_vfs_blockdev_read(bdev, sector, count, buf));
}

static int blockdev_ioctl(ov_vfs_blockdev_t *bdev, uint32_t cmd, int32_t *answer) {
    native_enter(bdev);
    return native_leave(bdev, ov_vfs_blockdev_ioctl(bdev, cmd, 0, answer));
}

DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    return blockdev_read(blockdev_of(drv), sector, count, buf) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    ov_vfs_blockdev_t *bdev = blockdev_of(drv);
    native_enter(bdev);
    int r = native_leave(bdev, ov_vfs_blockdev_write(bdev, sector, count, buf));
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
        case CTRL_SYNC: blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_SYNC, &answer); return RES_OK;
        case GET_SECTOR_COUNT: {
            bool answered = blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_BLOCK_COUNT, &answer) == 0;
            *(DWORD *)buf = answered ? (DWORD)answer : 0;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            bool answered = blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, &answer) == 0;
            WORD size = answered ? (WORD)answer : 512;
            *(WORD *)buf = size;
            bdev->block_size = size;
            return RES_OK;
        }
        case GET_BLOCK_SIZE: *(DWORD *)buf = 1; return RES_OK;
        case IOCTL_INIT: {
            bool answered = blockdev_ioctl(bdev, OV_BLOCKDEV_IOCTL_INIT, &answer) == 0;
            *(DSTATUS *)buf = status(drv, answered, answer);
            return RES_OK;
        }
        case IOCTL_STATUS: *(DSTATUS *)buf = status(drv, false, 0); return RES_OK;
    }
    return RES_PARERR;
}
