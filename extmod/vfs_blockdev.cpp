// Block-device adapter over Python block devices and native C devices.
#include "extmod/vfs_blockdev.h"

#include "py/errno_numbers.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/runtime.h"

// Gives a file system one read, write and control interface over two kinds of block device.
// Initialisation either takes a native operations table from the device's type or looks up the
// Python methods, and records the choice in flags, which later calls test to pick their route.
// Python calls pass through python_call, which tracks their nesting, and their answers are turned
// into zero or negative error codes. An init function must run before any transfer.
ov_obj_t ov_vfs_blockdev_buffer_obj(uint8_t *buf, size_t len) { return ov_obj_new_bytearray_by_ref(len, buf); }

void ov_vfs_blockdev_init_native(ov_vfs_blockdev_t *self, const ov_blockdev_ops_t *ops, ov_obj_t device) {
    // The flags are added to those already present, so the caller must have initialised the field.
    self->flags |= OV_BLOCKDEV_NATIVE | OV_BLOCKDEV_HAS_IOCTL;
    self->ops = ops;
    self->device = device;
}

void ov_vfs_blockdev_init(ov_vfs_blockdev_t *self, ov_obj_t device) {
    const ov_blockdev_proto_t *proto =
        (const ov_blockdev_proto_t *)OV_OBJ_TYPE_GET_SLOT_OR_NULL(ov_obj_get_type(device), protocol);
    // The name is checked before ops is used, because the protocol slot can also hold another kind
    // of protocol structure.
    if (proto != nullptr && proto->name == OV_BLOCKDEV_PROTO_NAME) {
        ov_vfs_blockdev_init_native(self, proto->ops, device);
        return;
    }
    ov_load_method(device, OV_QSTR_readblocks, self->readblocks);
    // Optional: slot 0 of the result later decides whether the device counts as writable.
    ov_load_method_maybe(device, OV_QSTR_writeblocks, self->writeblocks);
    ov_load_method_maybe(device, OV_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[0] != OV_OBJ_NULL) {
        // The flag also records which part of u was filled, the ioctl method or the older sync and
        // count pair.
        self->flags |= OV_BLOCKDEV_HAS_IOCTL;
    } else {
        ov_load_method_maybe(device, OV_QSTR_sync, self->u.old.sync);
        ov_load_method(device, OV_QSTR_count, self->u.old.count);
    }
}

bool ov_vfs_blockdev_writable(const ov_vfs_blockdev_t *self) {
    if (self->flags & OV_BLOCKDEV_NATIVE) {
        return self->ops->writeblocks != nullptr;
    }
    return self->writeblocks[0] != OV_OBJ_NULL;
}

// A Python device's answer: None or True is success, False an I/O error, 0 or a negative int is
// passed on, a positive int is an invalid answer.
static int blockdev_result(ov_obj_t ret) {
    if (ret == ov_const_none || ret == ov_const_true) {
        return 0;
    }
    // False has to be caught before the integer conversion, since it equals 0 in Python and 0
    // means success.
    if (ret == ov_const_false) {
        return -TW_EIO;
    }
    ov_int_t v = ov_obj_get_int(ret);
    // For example, -5 is returned as -5 and 0 as 0, while 3 becomes -TW_EINVAL.
    return v <= 0 ? (int)v : -TW_EINVAL;
}

// Nesting of calls into Python device methods; a jump callback takes a raising method's level back.
static int python_call_depth;

bool ov_vfs_blockdev_python_call_active(void) { return python_call_depth > 0; }

static void python_call_unwound(void *ctx) {
    (void)ctx;
    python_call_depth--;
}

static ov_obj_t python_call(size_t n_args, ov_obj_t *call) {
    nlr_jump_callback_node_t node;
    // Registered before the count goes up, so a method that raises still has its level taken back.
    // The node lives in this stack frame and must be popped before returning.
    nlr_push_jump_callback(&node, python_call_unwound);
    python_call_depth++;
    ov_obj_t ret = ov_call_method_n_kw(n_args, 0, call);
    // Passing true runs the callback on the normal path too; that is the only place where the
    // count goes down.
    nlr_pop_jump_callback(true);
    return ret;
}

static int blockdev_call(ov_obj_t *call, size_t block, size_t count, uint8_t *buf, size_t block_size) {
    // The bytearray refers to buf without copying, so a Python readblocks fills the caller's
    // memory directly. Two blocks of 512 bytes give a length of 1024.
    ov_obj_t ba = ov_vfs_blockdev_buffer_obj(buf, count * block_size);
    call[2] = ov_obj_new_int_from_uint(block);
    call[3] = ba;
    ov_obj_t ret = python_call(2, call);
    // The argument slots belong to the adapter and outlive the call; clearing them drops its
    // reference to a bytearray over the caller's buffer.
    call[2] = OV_OBJ_NULL;
    call[3] = OV_OBJ_NULL;
    return blockdev_result(ret);
}

int ov_vfs_blockdev_read(ov_vfs_blockdev_t *self, size_t block, size_t count, uint8_t *buf) {
    if (self->flags & OV_BLOCKDEV_NATIVE) {
        return self->ops->readblocks(self->device, buf, (uint32_t)block, (uint32_t)count);
    }
    // block_size sets the buffer length here, and neither init function fills it in, so it must be
    // set before the first transfer to a Python device.
    return blockdev_call(self->readblocks, block, count, buf, self->block_size);
}

int ov_vfs_blockdev_write(ov_vfs_blockdev_t *self, size_t block, size_t count, const uint8_t *buf) {
    if (!ov_vfs_blockdev_writable(self)) {
        return -TW_EROFS;
    }
    if (self->flags & OV_BLOCKDEV_NATIVE) {
        return self->ops->writeblocks(self->device, buf, (uint32_t)block, (uint32_t)count);
    }
    return blockdev_call(self->writeblocks, block, count, (uint8_t *)buf, self->block_size);
}

// A Python device's control answer: None is no answer, anything else its integer value.
static int ioctl_answer(ov_obj_t ret, int32_t *out) {
    if (ret == ov_const_none) {
        return -TW_ENOTSUP;
    }
    *out = (int32_t)ov_obj_get_int(ret);
    return 0;
}

int ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *self, uint32_t cmd, uint32_t arg, int32_t *out) {
    if (self->flags & OV_BLOCKDEV_NATIVE) {
        // Starts at zero so that *out has a defined value even when the driver writes no answer or
        // fails.
        uint32_t answer = 0;
        int r = self->ops->ioctl(self->device, cmd, arg, &answer);
        *out = (int32_t)answer;
        return r;
    }
    if (self->flags & OV_BLOCKDEV_HAS_IOCTL) {
        self->u.ioctl[2] = OV_OBJ_NEW_SMALL_INT(cmd);
        self->u.ioctl[3] = OV_OBJ_NEW_SMALL_INT(arg);
        ov_obj_t ret = python_call(2, self->u.ioctl);
        self->u.ioctl[2] = OV_OBJ_NULL;
        self->u.ioctl[3] = OV_OBJ_NULL;
        return ioctl_answer(ret, out);
    }
    switch (cmd) {
        case OV_BLOCKDEV_IOCTL_SYNC:
            if (self->u.old.sync[0] != OV_OBJ_NULL) {
                python_call(0, self->u.old.sync);
            }
            break;
        case OV_BLOCKDEV_IOCTL_BLOCK_COUNT: return ioctl_answer(python_call(0, self->u.old.count), out);
    }
    // Reached after a sync as well as for unknown commands: *out is left alone, and the code
    // matches the one for an ioctl that answers None.
    return -TW_ENOTSUP;
}
