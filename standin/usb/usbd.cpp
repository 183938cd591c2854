// The USB device stack stand-in: records what the firmware sets up, and runs the mass-storage
// class (nbd.cpp) once the device is enabled.
#include <errno.h>
#include <string.h>

#include <mutex>

#include "rtos/usb.h"
#include "standin/usb/usb_internal.h"
#include "tw_standin.h"

namespace {
// Keeps the list of disks and the description of the USB device that the firmware builds up step
// by step. The expected order is a configuration, then its classes, then usbd_init, which closes
// the setup, and finally usbd_enable, which starts the disk server if the storage class was
// registered. The server thread looks disks up here while other threads may register them, so the
// list has a lock.
std::mutex registry_lock;
disk_info *disks;
usbd_context *device;

constexpr const char *known_classes[] = {"cdc_acm_0", "cdc_acm_1", "msc_0"};
}  // namespace

int disk_access_register(disk_info *disk) {
    if (!disk || !disk->name || !disk->ops) return -EINVAL;
    std::lock_guard<std::mutex> hold(registry_lock);
    for (disk_info *d = disks; d; d = d->next) {
        // Names must be unique because tw_usb_find_disk returns the first match. The structure
        // itself is linked in, so it must stay alive until it is unregistered.
        if (d == disk || strcmp(d->name, disk->name) == 0) return -EINVAL;
    }
    disk->next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(disk_info *disk) {
    std::lock_guard<std::mutex> hold(registry_lock);
    for (disk_info **p = &disks; *p; p = &(*p)->next) {
        if (*p == disk) {
            *p = disk->next;
            return 0;
        }
    }
    return -EINVAL;
}

disk_info *tw_usb_find_disk(const char *name) {
    std::lock_guard<std::mutex> hold(registry_lock);
    for (disk_info *d = disks; d; d = d->next) {
        if (strcmp(d->name, name) == 0) return d;
    }
    return nullptr;
}

int usbd_add_descriptor(usbd_context *ctx, usbd_desc_node *desc) {
    if (ctx->initialized) return -EALREADY;
    for (usbd_desc_node *d = ctx->descs; d; d = d->next) {
        // One descriptor per type; a second of the same type is refused even if it is another
        // object.
        if (d == desc || d->type == desc->type) return -EALREADY;
    }
    desc->next = ctx->descs;
    ctx->descs = desc;
    return 0;
}

int usbd_add_configuration(usbd_context *ctx, usbd_speed speed, usbd_config_node *cfg) {
    if (speed != USBD_SPEED_FS) return -ENOTSUP;  // the nRF5340's controller is full speed only
    if (ctx->initialized || ctx->fs_config) return -EALREADY;
    ctx->fs_config = cfg;
    cfg->added = true;
    return 0;
}

int usbd_register_class(usbd_context *ctx, const char *name, usbd_speed speed, uint8_t cfg) {
    if (speed != USBD_SPEED_FS || cfg != 1) return -ENOTSUP;
    if (!ctx->fs_config) return -EPERM;
    if (ctx->initialized) return -EBUSY;
    const char *known = nullptr;
    for (const char *k : known_classes) {
        // Keeps the table's own pointer instead of the caller's, so the caller's string need not
        // live on and the duplicate check below can compare pointers.
        if (strcmp(k, name) == 0) known = k;
    }
    if (!known) return -ENOENT;
    for (uint8_t i = 0; i < ctx->n_classes; i++) {
        if (ctx->classes[i] == known) return -EALREADY;
    }
    if (ctx->n_classes == sizeof ctx->classes / sizeof ctx->classes[0]) return -ENOMEM;
    ctx->classes[ctx->n_classes++] = known;
    return 0;
}

int usbd_device_set_code_triple(usbd_context *ctx, usbd_speed speed, uint8_t base_class, uint8_t subclass,
                                uint8_t protocol) {
    if (speed != USBD_SPEED_FS) return -ENOTSUP;
    ctx->class_code = base_class;
    ctx->subclass = subclass;
    ctx->protocol = protocol;
    return 0;
}

int usbd_self_powered(usbd_context *ctx, bool status) {
    ctx->self_powered = status;
    return 0;
}

int usbd_msg_register_cb(usbd_context *ctx, usbd_msg_cb_t cb) {
    ctx->msg_cb = cb;
    return 0;
}

int usbd_init(usbd_context *ctx) {
    if (ctx->initialized) return -EALREADY;
    // From here on, adding descriptors, configurations or classes is refused.
    ctx->initialized = true;
    device = ctx;
    return 0;
}

static bool has_class(const usbd_context *ctx, const char *name) {
    for (uint8_t i = 0; i < ctx->n_classes; i++) {
        if (strcmp(ctx->classes[i], name) == 0) return true;
    }
    return false;
}

int usbd_enable(usbd_context *ctx) {
    if (!ctx->initialized) return -EPERM;
    if (ctx->enabled) return -EALREADY;
    ctx->enabled = true;
    if (has_class(ctx, "msc_0")) tw_usb_msc_start();
    return 0;
}

int usbd_disable(usbd_context *ctx) {
    if (!ctx->enabled) return -EALREADY;
    // Only clears the flag: the disk server keeps running, and a later usbd_enable finds it
    // already started.
    ctx->enabled = false;
    return 0;
}

// The simulated controller has no VBUS detection: the device is enabled at once.
bool usbd_can_detect_vbus(usbd_context *) { return false; }

const usbd_context *tw_usb_device(void) { return device; }

void tw_usb_reset_for_tests(void) {
    // Must come before the lock is taken: the server thread may need registry_lock in
    // tw_usb_find_disk, and joining it with the lock held could wait forever.
    tw_usb_msc_stop();
    std::lock_guard<std::mutex> hold(registry_lock);
    disks = nullptr;
    device = nullptr;
}
