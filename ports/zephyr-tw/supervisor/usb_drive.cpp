// The USB disk over the internal drive: its block view, its write rules and its lock.
#include "supervisor/internal_flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/usb.h"

namespace {

bool drive_present(void) { return filesystem_present(); }
// The null test comes first and && short-circuits, so with no mount the answer is false and the
// write rule is not asked about a null pointer. drive_lock is guarded the same way.
bool drive_writable(void) {
    fs_user_mount_t *vfs = filesystem_fenlock();
    return vfs && filesystem_is_writable_by_usb(vfs);
}
bool drive_lock(void) {
    fs_user_mount_t *vfs = filesystem_fenlock();
    return vfs && blockdev_lock(vfs);
}
// Reports one block more than the flash count: a count of 100 gives 101 blocks, numbered 0 to 100.
uint32_t drive_block_count(void) { return supervisor_flash_get_block_count() + 1; }
uint32_t drive_read(uint8_t *dest, uint32_t block, uint32_t count) {
    return ov_vfs_blockdev_read(&filesystem_fenlock()->blockdev, block, count, dest) == 0 ? 0 : 1;
}
uint32_t drive_write(const uint8_t *src, uint32_t block, uint32_t count) {
    return ov_vfs_blockdev_write(&filesystem_fenlock()->blockdev, block, count, src) == 0 ? 0 : 1;
}
// A write-back that failed keeps the drive dirty: the computer hears of it.
bool drive_sync(void) {
    // The dirty state is read before the unlock, so the answer belongs to this flush and not to
    // later work under the lock.
    supervisor_flash_lock();
    supervisor_flash_flush();
    bool clean = !filesystem_is_dirty();
    supervisor_flash_unlock();
    return clean;
}
FATFS *drive_volume(void) {
    fs_user_mount_t *vfs = filesystem_fenlock();
    return vfs ? &vfs->fatfs : nullptr;
}

void drive_autoreload_suspend(void) { autoreload_suspend(AUTORELOAD_SUSPEND_USB); }
void drive_autoreload_resume(void) { autoreload_resume(AUTORELOAD_SUSPEND_USB); }

}  // namespace

// The entries are matched to fields by position. The first three share one signature, so swapping
// them would still compile.
const usb_msc_hooks_t usb_msc_drive_hooks = {
    drive_present,      drive_writable, drive_lock,   drive_block_count,        drive_read,
    drive_write,        drive_sync,     drive_volume, drive_autoreload_suspend, drive_autoreload_resume,
    autoreload_trigger,
};
