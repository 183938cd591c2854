// The internal drive: the FAT volume "FENLOCK" on the external NOR flash, mounted at "/".
#pragma once

#include <stdint.h>

#include "extmod/vfs_fat.h"

bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush(void);
void filesystem_tick(void);
void filesystem_background(void);
bool filesystem_present(void);
fs_user_mount_t *filesystem_fenlock(void);
bool filesystem_native_fatfs(fs_user_mount_t *vfs);
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs);

bool filesystem_lock(fs_user_mount_t *vfs);
void filesystem_unlock(fs_user_mount_t *vfs);
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
void supervisor_flash_flush(void);

// The drive's static mount entry (the table's last entry once the drive is mounted).
extern ov_vfs_mount_t _fenlock_vfs;

// SD cards: nothing to set up on this board.
void sdcardio_init(void);

// Tests: the write-back state.
bool filesystem_is_dirty(void);
uint32_t filesystem_flush_countdown(void);
