// The internal drive: its static volume and mount entry, the block view with a synthesized MBR
// ahead of the flash blocks, set-up and starter files, delayed write-back, and the write rules.
#include "supervisor/shared/filesystem.h"

#include <string.h>

#include "supervisor/internal_flash.h"
#include "py/errno_numbers.h"
#include "py/ovstate.h"
#include "supervisor/shared/tick.h"

static fs_user_mount_t _fenlock_usermount;
ov_vfs_mount_t _fenlock_vfs;

constexpr uint32_t FLUSH_INTERVAL = 1000;  // supervisor ticks

// The countdown is touched by the tick and the main thread; dirty by both threads under the
// page-cache mutex.
static volatile bool filesystem_dirty;
// Ticks left until the next write-back request. filesystem_tick counts it down; each flush through
// filesystem_background or filesystem_flush starts it afresh.
static volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL;
static volatile bool filesystem_flush_requested;

void sdcardio_init(void) {}

// ---- block view --------------------------------------------------------------------------------

static void build_mbr(uint8_t *buf) {
    memset(buf, 0, 512);
    uint32_t count = supervisor_flash_get_block_count();
    // Offset 446 is where an MBR's partition table starts. Only the first entry is filled; the
    // other three stay zero.
    uint8_t *e = buf + 446;
    uint8_t chs = count ? 0xFF : 0x00;
    e[0] = 0;
    e[1] = e[2] = e[3] = chs;
    e[4] = 6;
    e[5] = e[6] = e[7] = chs;
    // The partition begins at block 1, directly after this sector. Both numbers are stored as 32
    // bits, lowest byte first: a count of 0x1234 becomes 34 12 00 00.
    uint32_t lba = 1;
    for (int i = 0; i < 4; i++) {
        e[8 + i] = uint8_t(lba >> (8 * i));
        e[12 + i] = uint8_t(count >> (8 * i));
    }
    buf[510] = 0x55;
    buf[511] = 0xAA;
}

// The flash store answers 0 or 1; the adapter's convention is 0 or a negative errno.
static int flash_result(uint32_t r) { return r == 0 ? 0 : -TW_EIO; }

static int flash_read_blocks(ov_obj_t self, uint8_t *buf, uint32_t block, uint32_t count) {
    (void)self;
    if (count == 0) {
        return 0;
    }
    // Block 0 of the view is the MBR and block n is flash block n - 1. Reading 3 blocks from 0
    // thus yields the MBR and flash blocks 0 and 1.
    if (block == 0) {
        build_mbr(buf);
        if (count == 1) {
            return 0;
        }
        return flash_result(supervisor_flash_read_blocks(buf + 512, 0, count - 1));
    }
    return flash_result(supervisor_flash_read_blocks(buf, block - 1, count));
}

static int flash_write_blocks(ov_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count) {
    (void)self;
    if (block == 0) {
        // The MBR is synthesized: a write of it alone is accepted and dropped.
        return count <= 1 ? 0 : -TW_EIO;
    }
    // The lock covers both the flag and the write. Otherwise a flush on the other thread could
    // clear the flag in between and leave the new data without a pending write-back.
    supervisor_flash_lock();
    // The tick is enabled only on the change from clean to dirty, so that the single disable in
    // supervisor_flash_flush balances it however many writes came between.
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    int r = flash_result(supervisor_flash_write_blocks(buf, block - 1, count));
    supervisor_flash_unlock();
    return r;
}

static int flash_ioctl(ov_obj_t self, uint32_t cmd, uint32_t arg, uint32_t *out) {
    (void)arg;
    *out = 0;
    ov_vfs_blockdev_t *bdev = (ov_vfs_blockdev_t *)OV_OBJ_TO_PTR(self);
    switch (cmd) {
        case OV_BLOCKDEV_IOCTL_INIT: supervisor_flash_init(); return 0;
        case OV_BLOCKDEV_IOCTL_DEINIT:
        case OV_BLOCKDEV_IOCTL_SYNC: supervisor_flash_flush(); return 0;
        // The added one is the MBR block: a flash of 2000 blocks is presented as 2001.
        case OV_BLOCKDEV_IOCTL_BLOCK_COUNT: *out = supervisor_flash_get_block_count() + 1; return 0;
        case OV_BLOCKDEV_IOCTL_BLOCK_SIZE: *out = (uint32_t)bdev->block_size; return 0;
    }
    return -TW_ENOTSUP;
}

static constexpr ov_blockdev_ops_t flash_blockdev_ops = {flash_read_blocks, flash_write_blocks, flash_ioctl};

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &ov_fat_vfs_type;
    vfs->blockdev.block_size = FLASH_BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    // Selects the first partition, the entry that build_mbr fills in.
    vfs->fatfs.part = 1;
    // The block device passes itself as the handlers' self argument, which is what flash_ioctl
    // casts back to read the block size.
    ov_vfs_blockdev_init_native(&vfs->blockdev, &flash_blockdev_ops, OV_OBJ_FROM_PTR(&vfs->blockdev));
}

// Writes the page cache back. The dirty flag and its tick reference change under the cache mutex,
// and only when the write-back succeeded: a failed write-back keeps the rows dirty and the
// countdown running, so the next attempt comes.
void supervisor_flash_flush(void) {
    supervisor_flash_lock();
    int r = port_internal_flash_flush();
    // Checking the flag keeps a flush of an already clean cache from giving up a tick reference
    // that was not taken.
    if (r == 0 && filesystem_dirty) {
        filesystem_dirty = false;
        supervisor_disable_tick();
    }
    supervisor_flash_unlock();
}

// ---- set-up ------------------------------------------------------------------------------------

static void make_empty_file(FATFS *fs, const char *path, const char *data, UINT len) {
    FIL fp;
    // Failures are silent here: a starter file that cannot be created does not stop the set-up. An
    // existing file is cut to zero length.
    if (f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    if (len) {
        UINT bw;
        f_write(&fp, data, len, &bw);
    }
    f_close(&fp);
}

// Mounts the drive, formats and fills it where that is allowed, and enters it in the mount table
// as the last step. On false the table has not been touched and filesystem_present answers false.
bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_fenlock_usermount;
    vfs->blockdev.flags = 0;
    // With no policy bits set both Python and USB may write. This wipes earlier write rules, so
    // the setters below must be called after this function.
    vfs->write_policy = 0;
    supervisor_flash_init_vfs(vfs);
    _fenlock_vfs.len = 0;
    FRESULT res = f_mount(&vfs->fatfs);
    bool format;
    if (res == FR_NO_FILESYSTEM) {
        // Only a blank chip is formatted here: a flash that holds data but does not mount (a
        // damaged boot sector, a foreign layout) is left untouched for the computer to repair or
        // copy; storage.erase_filesystem() (force_create) starts afresh.
        if (!force_create && (!create_allowed || !supervisor_flash_is_erased())) {
            return false;
        }
        format = true;
    } else {
        // A forced format goes ahead whether or not the mount worked; without force, any other
        // mount error ends the set-up.
        format = force_create;
        if (!format && res != FR_OK) {
            return false;
        }
    }
    if (format) {
        uint8_t working_buf[512];
        if (f_mkfs(&vfs->fatfs, FM_ANY, 0, working_buf, sizeof(working_buf)) != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
        FATFS *fs = &vfs->fatfs;
        if (f_setlabel(fs, "FENLOCK") != FR_OK) {
            return false;
        }
        if (f_mkdir(fs, "/.fseventsd") != FR_OK) {
            return false;
        }
        // Plain files and a marker under these names keep desktop systems from logging file
        // events, indexing the drive or creating trash folders on it.
        make_empty_file(fs, "/.fseventsd/no_log", nullptr, 0);
        make_empty_file(fs, "/.metadata_never_index", nullptr, 0);
        make_empty_file(fs, "/.Trashes", nullptr, 0);
        make_empty_file(fs, "/.Trash-1000", nullptr, 0);
        // Unlike /lib, this directory is optional: if it cannot be made, the placeholder is not
        // created either and the set-up goes on.
        f_mkdir(fs, "/sd");
        static const char placeholder[] = "SD cards mounted at /sd will hide this file from Python.\n";
        make_empty_file(fs, "/sd/placeholder.txt", placeholder, sizeof(placeholder) - 1);
        make_empty_file(fs, "/settings.toml", nullptr, 0);
        static const char code[] = "print(\"Hello World!\")\n";
        make_empty_file(fs, "/code.py", code, sizeof(code) - 1);
        if (f_mkdir(fs, "/lib") != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
    }
    // The length of 1 is what makes filesystem_present true. The entry has no successor, so it
    // becomes the whole mount table, and it is also the current directory's mount.
    _fenlock_vfs.str = "/";
    _fenlock_vfs.len = 1;
    _fenlock_vfs.obj = OV_OBJ_FROM_PTR(vfs);
    _fenlock_vfs.next = nullptr;
    OV_STATE_VM(vfs_mount_table) = &_fenlock_vfs;
    OV_STATE_VM(vfs_cur) = &_fenlock_vfs;
    sdcardio_init();
    return true;
}

// ---- write-back --------------------------------------------------------------------------------

void filesystem_tick(void) {
    // Only raises a flag when the countdown runs out, after 1000 ticks or just under a second; the
    // slow flash work is left to filesystem_background. The countdown restarts at once, so
    // requests keep coming while the tick runs.
    uint32_t n = filesystem_flush_interval_ms;
    if (n == 0) {
        return;
    }
    if (n == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL;
    } else {
        filesystem_flush_interval_ms = n - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = FLUSH_INTERVAL;
        supervisor_flash_flush();
        // Cleared after the flush, so a request raised while it was running does not cause a
        // second one.
        filesystem_flush_requested = false;
    }
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FLUSH_INTERVAL;
    supervisor_flash_flush();
    // Still dirty here means that the write-back failed or new data arrived. The cache then holds
    // rows that are not yet in flash, so it must be kept.
    if (!filesystem_dirty) {
        supervisor_flash_release_cache();
    }
}

bool filesystem_is_dirty(void) { return filesystem_dirty; }

uint32_t filesystem_flush_countdown(void) { return filesystem_flush_interval_ms; }

// ---- queries -----------------------------------------------------------------------------------

bool filesystem_present(void) { return _fenlock_vfs.len > 0; }

fs_user_mount_t *filesystem_fenlock(void) { return filesystem_present() ? &_fenlock_usermount : nullptr; }

bool filesystem_native_fatfs(fs_user_mount_t *vfs) {
    // The type is tested first, because the block device fields mean something only in a FAT
    // mount.
    return vfs->base.type == &ov_fat_vfs_type && (vfs->blockdev.flags & OV_BLOCKDEV_NATIVE) != 0;
}

// Finds the mount that serves a path and the rest of the path inside it. For a mount at "/sd",
// "/sd/a.txt" gives "/a.txt"; the mount at "/" leaves the path whole, as its one character is the
// leading slash. Null means no mount matches, or the root was asked for without a mounted drive.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, path_under_mount);
    if (vfs == OV_VFS_NONE) {
        return nullptr;
    }
    if (vfs == OV_VFS_ROOT) {
        *path_under_mount = path;
        return filesystem_fenlock();
    }
    *path_under_mount = vfs->len == 1 ? path : path + strlen(vfs->str);
    // The cast does not check the object's type; filesystem_native_fatfs tells whether it is a FAT
    // mount on a native block device.
    return (fs_user_mount_t *)OV_OBJ_TO_PTR(vfs->obj);
}

// ---- write rules and the cooperative lock ------------------------------------------------------

static void set_flag(fs_user_mount_t *vfs, uint8_t flag, bool on) {
    if (on) {
        vfs->write_policy |= flag;
    } else {
        vfs->write_policy &= uint8_t(~flag);
    }
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, OV_BLOCKDEV_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, OV_BLOCKDEV_CONCURRENT_WRITE_PROTECT, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, OV_BLOCKDEV_IGNORE_WRITE_PROTECT, ignore);
}

// Works on the static record directly, so it needs no mounted drive.
void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_fenlock_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_fenlock_usermount, concurrent_write_protection);
}

// With concurrent write protection on and not ignored, exactly one side may write: the
// USB_WRITABLE bit gives that right to USB, and its absence gives it to Python. In the other cases
// this function and filesystem_is_writable_by_usb both return true.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint8_t f = vfs->write_policy;
    return (f & OV_BLOCKDEV_IGNORE_WRITE_PROTECT) || !(f & OV_BLOCKDEV_CONCURRENT_WRITE_PROTECT) ||
           !(f & OV_BLOCKDEV_USB_WRITABLE);
}

bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs) {
    uint8_t f = vfs->write_policy;
    return (f & OV_BLOCKDEV_IGNORE_WRITE_PROTECT) || !(f & OV_BLOCKDEV_CONCURRENT_WRITE_PROTECT) ||
           (f & OV_BLOCKDEV_USB_WRITABLE);
}

// Counted lock: the first call takes the LOCKED bit and further calls only raise the count, each
// needing its own filesystem_unlock. It fails when the bit is set with a count of zero, which
// means that blockdev_lock holds it.
bool filesystem_lock(fs_user_mount_t *vfs) {
    if (vfs->lock_count > 0) {
        vfs->lock_count++;
        return true;
    }
    if (vfs->write_policy & OV_BLOCKDEV_LOCKED) {
        return false;
    }
    vfs->write_policy |= OV_BLOCKDEV_LOCKED;
    vfs->lock_count = 1;
    return true;
}

void filesystem_unlock(fs_user_mount_t *vfs) {
    // An unmatched unlock is ignored, so it cannot release a lock that blockdev_lock took.
    if (vfs->lock_count <= 0) {
        return;
    }
    if (--vfs->lock_count == 0) {
        vfs->write_policy &= uint8_t(~OV_BLOCKDEV_LOCKED);
    }
}

// Uses the same bit without a count, so it cannot be nested and also fails while filesystem_lock
// holds the volume.
bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->write_policy & OV_BLOCKDEV_LOCKED) {
        return false;
    }
    vfs->write_policy |= OV_BLOCKDEV_LOCKED;
    return true;
}

// Clears the bit whoever set it, so only a caller whose blockdev_lock succeeded may use it.
void blockdev_unlock(fs_user_mount_t *vfs) { vfs->write_policy &= uint8_t(~OV_BLOCKDEV_LOCKED); }
