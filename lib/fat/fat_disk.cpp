// Disk layer over a block-device adapter: translates the engine's control codes and results.
#include "lib/fat/fat_disk.h"

// Carries the engine's sector reads, writes and control requests to a table of device callbacks. A
// null table or device is refused with RES_PARERR before a callback runs; otherwise a read or
// write callback's 0 means success. An absent write callback counts as a read-only device, and
// absent status or block-size hooks are skipped. Control answers go back through the caller's
// buffer, whose width depends on the control code.
DRESULT fat_disk_read(const fat_disk_adapter_t *ad, void *dev, BYTE *buf, LBA_t sector, UINT count) {
    if (!ad || !dev) {
        return RES_PARERR;
    }
    return ad->read(dev, buf, sector, count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT fat_disk_write(const fat_disk_adapter_t *ad, void *dev, const BYTE *buf, LBA_t sector,
                       UINT count) {
    if (!ad || !dev) {
        return RES_PARERR;
    }
    // No write callback gives -erofs, the same value a read-only device returns, so both end as
    // RES_WRPRT below.
    int r = ad->write ? ad->write(dev, buf, sector, count) : -ad->erofs;
    if (r == 0) {
        return RES_OK;
    }
    return r == -ad->erofs ? RES_WRPRT : RES_ERROR;
}

// Status after init or on request: not initialised when the device answered anything but
// nothing or 0; else write-protected when Python may not write the volume.
static DSTATUS adapter_status(const fat_disk_adapter_t *ad, void *dev, bool answered, int32_t out) {
    if (answered && out != 0) {
        return STA_NOINIT;
    }
    if (ad->python_writable && !ad->python_writable(dev)) {
        return STA_PROTECT;
    }
    return 0;
}

DRESULT fat_disk_ioctl(const fat_disk_adapter_t *ad, void *dev, fat_ioctl_t cmd, void *buf) {
    if (!ad || !dev) {
        return RES_PARERR;
    }
    int32_t out = 0;
    switch (cmd) {
        case CTRL_SYNC:
            ad->ioctl(dev, FAT_ADAPTER_SYNC, 0, &out);
            return RES_OK;
        case GET_SECTOR_COUNT: {
            bool answered = ad->ioctl(dev, FAT_ADAPTER_BLOCK_COUNT, 0, &out);
            *(DWORD *)buf = answered ? (DWORD)out : 0;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            bool answered = ad->ioctl(dev, FAT_ADAPTER_BLOCK_SIZE, 0, &out);
            // Without an answer the size is 512. The value settled on is handed back to the
            // device, so both sides count in the same unit.
            WORD size = answered ? (WORD)out : 512;
            *(WORD *)buf = size;
            if (ad->set_block_size) {
                ad->set_block_size(dev, size);
            }
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *(DWORD *)buf = 1;
            return RES_OK;
        case IOCTL_INIT: {
            bool answered = ad->ioctl(dev, FAT_ADAPTER_INIT, 0, &out);
            *(DSTATUS *)buf = adapter_status(ad, dev, answered, out);
            return RES_OK;
        }
        // No request is sent: answered is false, so STA_NOINIT cannot come from here and just the
        // write-protect check remains.
        case IOCTL_STATUS:
            *(DSTATUS *)buf = adapter_status(ad, dev, false, 0);
            return RES_OK;
    }
    return RES_PARERR;
}
