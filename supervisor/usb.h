// The board's USB device: console and data channels and the mass-storage unit that shows the
// internal drive to the computer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lib/fat/fat.h"
#include "shared-module/usb_cdc/Serial.h"

// Sets the device up once per boot, after boot.py. Failures end the set-up (diagnostic log only).
void usb_init(void);
bool usb_connected(void);
// The console channel's serial record once the set-up built it (boot.py left the console on), else
// null: the console reads and writes through it.
usb_cdc_serial_obj_t *usb_cdc_serial_get_console(void);
void usb_disconnect(void);

// What the disk driver needs from the internal drive and from autoreload. The supervisor installs
// usb_msc_drive_hooks once the drive is mounted; until then the flash block store is served behind
// the same synthesized MBR, always present and writable. Both drive autoreload (USB reason).
typedef struct {
    bool (*present)(void);
    bool (*writable_by_usb)(void);
    bool (*lock)(void);             // take the drive's lock for the host; false when someone else holds it
    uint32_t (*block_count)(void);  // blocks the computer sees, the MBR included
    // Block view: block 0 is the MBR. 0 on success.
    uint32_t (*read_blocks)(uint8_t *dest, uint32_t block, uint32_t count);
    uint32_t (*write_blocks)(const uint8_t *src, uint32_t block, uint32_t count);
    bool (*sync)(void);
    FATFS *(*volume)(void);  // the mounted FAT volume (its window is kept in step), or null
    void (*autoreload_suspend)(void);
    void (*autoreload_resume)(void);
    void (*autoreload_trigger)(void);
} usb_msc_hooks_t;
void usb_msc_set_hooks(const usb_msc_hooks_t *hooks);  // null: back to the flash block store
extern const usb_msc_hooks_t usb_msc_drive_hooks;

// The disk driver's operations (what the mass-storage class calls; tests call them directly).
int usb_msc_disk_status(void);
int usb_msc_disk_read(uint8_t *buffer, uint32_t first, uint32_t count);
int usb_msc_disk_write(const uint8_t *buffer, uint32_t first, uint32_t count);
int usb_msc_disk_ioctl(uint8_t command, void *out);
// Tests: forget the host's lock and pending content write.
void usb_msc_reset_for_tests(void);
