// The storage module: mounting and unmounting volumes, who may write them (the program or the USB
// host), the volume at a mount point, and erasing the internal drive.
#pragma once

#include <stdbool.h>

#include "py/obj.h"

extern const ov_obj_module_t ov_module_storage;

void common_hal_storage_mount(ov_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_path(const char *path);
void common_hal_storage_umount_object(ov_obj_t vfs_obj);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
ov_obj_t common_hal_storage_getmount(const char *path);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
bool common_hal_storage_disable_usb_drive(void);
bool common_hal_storage_enable_usb_drive(void);
