// Block-device adapter: one interface over Python objects with readblocks/writeblocks/ioctl (or
// the older sync/count) and native devices with C functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/fat/fat_disk.h"
#include "py/obj.h"

enum : uint16_t {
    OV_BLOCKDEV_NATIVE = 0x01,
    OV_BLOCKDEV_FREE_OBJ = 0x02,
    OV_BLOCKDEV_HAS_IOCTL = 0x04,
    OV_BLOCKDEV_NO_FILESYSTEM = 0x08,
    OV_BLOCKDEV_USB_WRITABLE = 0x10,
    OV_BLOCKDEV_CONCURRENT_WRITE_PROTECT = 0x20,
    OV_BLOCKDEV_LOCKED = 0x40,
    OV_BLOCKDEV_IGNORE_WRITE_PROTECT = 0x80,
};

// Adapter control commands: the one numbering is the engine's adapter commands (lib/fat/fat_disk.h);
// these are its names on the Python side (the ioctl method's first argument).
enum : uint8_t {
    OV_BLOCKDEV_IOCTL_INIT = FAT_ADAPTER_INIT,
    OV_BLOCKDEV_IOCTL_DEINIT = FAT_ADAPTER_DEINIT,
    OV_BLOCKDEV_IOCTL_SYNC = FAT_ADAPTER_SYNC,
    OV_BLOCKDEV_IOCTL_BLOCK_COUNT = FAT_ADAPTER_BLOCK_COUNT,
    OV_BLOCKDEV_IOCTL_BLOCK_SIZE = FAT_ADAPTER_BLOCK_SIZE,
    OV_BLOCKDEV_IOCTL_BLOCK_ERASE = FAT_ADAPTER_ERASE_BLOCK,
};

// A native device's operations, called by the adapter without any Python call. Every one gives 0
// or a negative board errno; ioctl (commands OV_BLOCKDEV_IOCTL_*) gives 0 with its answer in *out,
// or a negative errno for "no answer" (an unknown command or a failed sync). writeblocks may be
// null: the device cannot be written.
typedef struct {
    int (*readblocks)(ov_obj_t self, uint8_t *buf, uint32_t block, uint32_t count);
    int (*writeblocks)(ov_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count);
    int (*ioctl)(ov_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out);
} ov_blockdev_ops_t;

// Published in a device type's protocol slot: the adapter then calls its operations directly.
typedef struct {
    uint16_t name;  // OV_BLOCKDEV_PROTO_NAME
    const ov_blockdev_ops_t *ops;
} ov_blockdev_proto_t;

#define OV_BLOCKDEV_PROTO_NAME (0x4244)

typedef struct _ov_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    // Native device (OV_BLOCKDEV_NATIVE): its operations and the object they are called on.
    const ov_blockdev_ops_t *ops;
    ov_obj_t device;
    // Python device: prepared method calls, [0] method, [1] self, [2..] argument slots.
    ov_obj_t readblocks[5];
    ov_obj_t writeblocks[5];  // [0] null: the device cannot be written
    union {
        ov_obj_t ioctl[4];
        struct {
            ov_obj_t sync[2];   // [0] null when missing
            ov_obj_t count[2];
        } old;
    } u;
} ov_vfs_blockdev_t;

// Makes the adapter call a native device's operations.
void ov_vfs_blockdev_init_native(ov_vfs_blockdev_t *self, const ov_blockdev_ops_t *ops, ov_obj_t device);
// Whether the device can be written at all.
bool ov_vfs_blockdev_writable(const ov_vfs_blockdev_t *self);
// Sets the adapter up over device: native when its type publishes block-device operations, else
// through its Python methods.
void ov_vfs_blockdev_init(ov_vfs_blockdev_t *self, ov_obj_t device);
int ov_vfs_blockdev_read(ov_vfs_blockdev_t *self, size_t block, size_t count, uint8_t *buf);
int ov_vfs_blockdev_write(ov_vfs_blockdev_t *self, size_t block, size_t count, const uint8_t *buf);
// The device's answer: an int for native devices that answered, None otherwise; Python devices
// give whatever their method returns.
ov_obj_t ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// True while a Python device method called through the adapter runs.
bool ov_vfs_blockdev_python_call_active(void);

// A bytearray that refers to buf without copying (for readblocks/writeblocks calls).
ov_obj_t ov_vfs_blockdev_buffer_obj(uint8_t *buf, size_t len);
