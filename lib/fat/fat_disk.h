// The FAT engine's disk layer: the three calls through which the engine reaches a block device.
//
// The volume layer above the engine defines disk_read, disk_write and disk_ioctl (for VfsFat volumes:
// extmod/vfs_fat_diskio.cpp, over the block-device adapter); `drv` is the volume record's owner.
// The control codes here are the engine's own numbering. The block-device adapter and the USB disk
// layer number their commands differently, so the engine's codes are a distinct enum type: an
// adapter code cannot be passed here without a cast.
#pragma once

#include "lib/fat/fat.h"

typedef BYTE DSTATUS;
enum : BYTE { STA_NOINIT = 0x01, STA_PROTECT = 0x04 };

typedef enum : BYTE { RES_OK = 0, RES_ERROR = 1, RES_WRPRT = 2, RES_PARERR = 4 } DRESULT;

// Engine control codes (disk_ioctl).
typedef enum : BYTE {
    CTRL_SYNC = 0,         // flush the device's caches
    GET_SECTOR_COUNT = 1,  // DWORD: sectors on the device
    GET_SECTOR_SIZE = 2,   // WORD: bytes per sector
    GET_BLOCK_SIZE = 3,    // DWORD: erase block in sectors
    IOCTL_INIT = 5,        // DSTATUS: initialise, give the status
    IOCTL_STATUS = 6,      // DSTATUS: the status
} fat_ioctl_t;

DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count);
DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count);
DRESULT disk_ioctl(void *drv, fat_ioctl_t cmd, void *buf);
