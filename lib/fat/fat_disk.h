// The FAT engine's disk layer: the three calls through which the engine reaches a block device.
//
// The volume layer defines disk_read, disk_write and disk_ioctl; `drv` is the volume record's owner.
// The control codes here are the engine's own numbering. The block-device adapter and the USB disk
// layer number their commands differently, so the engine's codes are a distinct enum type: an
// adapter code cannot be passed here without a cast. fat_disk_* below translate the engine's calls
// onto an adapter (fat_disk_adapter_t) as the volume layer's disk_* functions need it.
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

// Block-device adapter commands, in the adapter's numbering.
typedef enum : BYTE {
    FAT_ADAPTER_INIT = 1,
    FAT_ADAPTER_DEINIT = 2,
    FAT_ADAPTER_SYNC = 3,
    FAT_ADAPTER_BLOCK_COUNT = 4,
    FAT_ADAPTER_BLOCK_SIZE = 5,
    FAT_ADAPTER_ERASE_BLOCK = 6,
} fat_adapter_cmd_t;

// What the disk layer needs from the adapter of one device.
typedef struct {
    // 0 on success, else a negative error number (-erofs: the device cannot be written).
    int (*read)(void *dev, BYTE *buf, DWORD block, UINT count);
    int (*write)(void *dev, const BYTE *buf, DWORD block, UINT count);
    // false when the device answered nothing (None); else true with the integer answer in *out.
    bool (*ioctl)(void *dev, fat_adapter_cmd_t cmd, DWORD arg, int32_t *out);
    bool (*python_writable)(void *dev);       // may Python write this volume
    void (*set_block_size)(void *dev, WORD);  // records the device's block size
    int erofs;                                // the write-protected error number of the target
} fat_disk_adapter_t;

DRESULT fat_disk_read(const fat_disk_adapter_t *ad, void *dev, BYTE *buf, LBA_t sector, UINT count);
DRESULT fat_disk_write(const fat_disk_adapter_t *ad, void *dev, const BYTE *buf, LBA_t sector,
                       UINT count);
DRESULT fat_disk_ioctl(const fat_disk_adapter_t *ad, void *dev, fat_ioctl_t cmd, void *buf);
