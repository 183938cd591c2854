// An SD card in SPI mode on a busio.SPI bus with its own chip select: initialisation, capacity,
// 512-byte block reads and writes. The bus is taken (250 ms at most) for every operation and
// only while a program runs; a multi-block write (CMD25) stays open between writes to the next
// block and is ended with the stop token before any other command, sync or deinit.
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "extmod/vfs_blockdev.h"
#include "shared-bindings/busio/SPI.h"

typedef struct {
    ov_obj_base_t base;
    busio_spi_obj_t *bus;  // null after deinit
    digitalio_digitalinout_obj_t cs;
    int cdv;  // 512: byte-addressed card, 1: block-addressed
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;
    bool in_cmd25;
    bool persistent_mount;
} sdcardio_sdcard_obj_t;

// Raises OSError with the initialisation's message on failure.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, const mcu_pin_obj_t *cs,
                                          int baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// 0, or a negative errno (EIO, ETIMEDOUT).
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);
// The card as a native block device (VfsFat calls these without Python): 0 or a negative errno.
int sdcardio_sdcard_readblocks(ov_obj_t self, uint8_t *buf, uint32_t block, uint32_t count);
int sdcardio_sdcard_writeblocks(ov_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count);
int sdcardio_sdcard_ioctl(ov_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out);
extern const ov_blockdev_ops_t sdcardio_sdcard_blockdev_ops;
// The SD command checksum (polynomial x^7 + x^3 + 1) over n bytes, shifted left with the end bit.
uint8_t sdcardio_crc7(const uint8_t *data, size_t n);
