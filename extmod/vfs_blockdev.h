// Block-device adapter: one interface over Python objects with readblocks/writeblocks/ioctl (or
// the older sync/count) and native devices with C functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// Device flags (ov_vfs_blockdev_t.flags): what the adapter knows of its device. Who may write the
// volume is a separate matter, kept in the volume (fs_user_mount_t.write_policy).
enum : uint8_t {
    OV_BLOCKDEV_NATIVE = 0x01,
    OV_BLOCKDEV_FREE_OBJ = 0x02,
    OV_BLOCKDEV_HAS_IOCTL = 0x04,
    OV_BLOCKDEV_NO_FILESYSTEM = 0x08,
};

// Adapter control commands: the one numbering of block-device commands, also the first argument
// of a Python device's ioctl method.
enum : uint8_t {
    OV_BLOCKDEV_IOCTL_INIT = 1,
    OV_BLOCKDEV_IOCTL_DEINIT = 2,
    OV_BLOCKDEV_IOCTL_SYNC = 3,
    OV_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    OV_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    OV_BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

// A native device's operations, called by the adapter without any Python call. Every one gives 0
// or a negative board errno; ioctl (commands OV_BLOCKDEV_IOCTL_*) gives 0 with its answer in *out,
// or a negative errno: -ENOTSUP for a command it does not know, another for a failure. writeblocks may be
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
    uint8_t flags;  // OV_BLOCKDEV_NATIVE ...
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
            ov_obj_t sync[2];  // [0] null when missing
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
// Every call gives 0 or a negative board errno. read and write: -EROFS for a device that cannot
// be written. ioctl: 0 with the device's integer answer in *out, -ENOTSUP when it answered
// nothing (None, or a command it does not know), another negative errno when it failed.
int ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg, int32_t *out);

// True while a Python device method called through the adapter runs.
bool ov_vfs_blockdev_python_call_active(void);

// A bytearray that refers to buf without copying (for readblocks/writeblocks calls).
ov_obj_t ov_vfs_blockdev_buffer_obj(uint8_t *buf, size_t len);
