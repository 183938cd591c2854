// VfsFat: the Python-visible FAT volume, its constructor, methods and properties.
#include "extmod/vfs_fat.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/gc.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/filesystem.h"

// Implements the Python methods and properties of a FAT volume on top of a block-device adapter
// and the FAT engine. A volume object holds both: the constructor points the engine's drive
// pointer back at the object, so that sector transfers started by a path call return through
// disk_read and disk_write to its own adapter. Methods fetch the volume through vfs_self, which
// refuses re-entry while a device call is running, then call the engine and turn its result into
// OSError through this table. The table is indexed by FRESULT, so its order must follow that enum:
// result 4 (FR_NO_FILE) gives entry 4, ENOENT.
const uint8_t fresult_to_errno_table[20] = {
    0,          // FR_OK
    TW_EIO,     // FR_DISK_ERR
    TW_EIO,     // FR_INT_ERR
    TW_EBUSY,   // FR_NOT_READY
    TW_ENOENT,  // FR_NO_FILE
    TW_ENOENT,  // FR_NO_PATH
    TW_EINVAL,  // FR_INVALID_NAME
    TW_EACCES,  // FR_DENIED
    TW_EEXIST,  // FR_EXIST
    TW_EINVAL,  // FR_INVALID_OBJECT
    TW_EROFS,   // FR_WRITE_PROTECTED
    TW_ENODEV,  // FR_INVALID_DRIVE
    TW_ENODEV,  // FR_NOT_ENABLED
    TW_ENODEV,  // FR_NO_FILESYSTEM
    TW_EIO,     // FR_MKFS_ABORTED
    TW_EIO,     // FR_TIMEOUT
    TW_EIO,     // FR_LOCKED
    TW_ENOMEM,  // FR_NOT_ENOUGH_CORE
    TW_EMFILE,  // FR_TOO_MANY_OPEN_FILES
    TW_EINVAL,  // FR_INVALID_PARAMETER
};

// The entries are single bytes, so sizeof is also the number of entries (20). A result beyond the
// table is reported as EIO instead of being read past its end.
void ov_raise_OSError_fresult(FRESULT res) {
    ov_raise_OSError(res < sizeof(fresult_to_errno_table) ? fresult_to_errno_table[res] : TW_EIO);
}

// Two sources are asked because neither sees the other's calls: the adapter reports running Python
// device methods, the disk layer counts calls into devices flagged OV_BLOCKDEV_NATIVE.
bool fat_vfs_engine_busy(void) { return ov_vfs_blockdev_python_call_active() || fat_vfs_disk_call_active(); }

void fat_vfs_check_engine_free(void) {
    if (fat_vfs_engine_busy()) {
        ov_raise_OSError(TW_EIO);
    }
}

// The busy check comes before self is even resolved, so a method that starts with vfs_self cannot
// reach the engine from inside a device call. Code that bypasses it must either stay out of the
// engine, as the readonly getter does, or test for busy itself, as fat_vfs_import_stat does.
static fs_user_mount_t *vfs_self(ov_obj_t self_in) {
    fat_vfs_check_engine_free();
    return (fs_user_mount_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &ov_fat_vfs_type));
}

static void check_result(FRESULT res) {
    if (res != FR_OK) {
        ov_raise_OSError_fresult(res);
    }
}

// Both the readonly property and verify_fs_writable use this test, so readonly is True exactly
// when verify_fs_writable would raise EROFS.
bool fat_vfs_python_may_write(fs_user_mount_t *vfs) {
    // A device without writeblocks is read-only: refused here, before the engine accepts a change
    // into its window that could only fail later, when it is written back.
    return filesystem_is_writable_by_python(vfs) && ov_vfs_blockdev_writable(&vfs->blockdev);
}

static void verify_fs_writable(fs_user_mount_t *vfs) {
    if (!fat_vfs_python_may_write(vfs)) {
        ov_raise_OSError(TW_EROFS);
    }
}

// ---- construction and formatting ---------------------------------------------------------------

static ov_obj_t fat_vfs_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    // Checked before anything is allocated, since f_mount below enters the engine.
    fat_vfs_check_engine_free();
    fs_user_mount_t *vfs = ov_obj_malloc(fs_user_mount_t, &ov_fat_vfs_type);
    vfs->blockdev.flags = OV_BLOCKDEV_FREE_OBJ;
    vfs->blockdev.block_size = 512;
    // The disk layer casts this pointer back to fs_user_mount_t to find the adapter. It must be
    // set before f_mount, which reads the device through it.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
    ov_vfs_blockdev_init(&vfs->blockdev, args[0]);
    // The engine works in 512-byte sectors only: a device with other blocks is refused here rather
    // than handed buffers of the wrong size.
    if (vfs->blockdev.flags & OV_BLOCKDEV_HAS_IOCTL) {
        int32_t size = 0;
        // Only a definite answer other than 512 is refused, for example 4096. A device that gives
        // no answer or fails the command is accepted and taken to have 512-byte blocks.
        if (ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &size) == 0 && size != 512) {
            ov_raise_OSError(TW_EINVAL);
        }
    }
    FRESULT res = f_mount(&vfs->fatfs);
    // An unformatted device still yields a volume object. The flag records the state, so that
    // mount() can format it or refuse it, and mkfs() can build its volume through this same
    // constructor. Other mount errors raise here.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= OV_BLOCKDEV_NO_FILESYSTEM;
    } else {
        check_result(res);
    }
    return OV_OBJ_FROM_PTR(vfs);
}

static FRESULT format_volume(fs_user_mount_t *vfs) {
    uint8_t work[512];
    // FM_SFD puts the file system on the device without a partition table. When the engine aborts
    // that FAT12/FAT16 attempt, as it does for a volume too large for those types, FAT32 is tried,
    // this time without FM_SFD and so inside a partition.
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work));
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32, 0, work, sizeof(work));
    }
    return res;
}

static ov_obj_t fat_vfs_mkfs(ov_obj_t bdev_in) {
    // The volume is built only to reach the device through the engine; the caller gets None and
    // creates its own VfsFat afterwards.
    ov_obj_t vfs_obj = fat_vfs_make_new(&ov_fat_vfs_type, 1, 0, &bdev_in);
    check_result(format_volume((fs_user_mount_t *)OV_OBJ_TO_PTR(vfs_obj)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// Wrapped as a static method: it is called as VfsFat.mkfs(device), with no volume as first
// argument.
static const ov_rom_obj_static_class_method_t fat_vfs_mkfs_obj = {{&ov_type_staticmethod},
                                                                  OV_ROM_PTR(&fat_vfs_mkfs_fun_obj)};

// ---- directories -------------------------------------------------------------------------------

namespace {

// State of one directory listing. The generic iterator type works through the function pointers
// stored at the front of the object, so base, iternext and finaliser keep their places ahead of
// the listing's own fields.
struct ilistdir_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_fun_1_t finaliser;
    ov_obj_t vfs;  // keeps the volume alive while the directory is open
    bool is_str;
    bool open;
    FF_DIR dir;
};

}  // namespace

// Serves as the finaliser and is also called at the end of a listing and on errors. The open flag
// makes repeated calls harmless: f_closedir runs at most once for each opened directory.
static ov_obj_t ilistdir_close(ov_obj_t self_in) {
    ilistdir_it_t *self = (ilistdir_it_t *)OV_OBJ_TO_PTR(self_in);
    if (self->open) {
        self->open = false;
        f_closedir(&self->dir);
    }
    return ov_const_none;
}

static ov_obj_t ilistdir_it_iternext(ov_obj_t self_in) {
    ilistdir_it_t *self = (ilistdir_it_t *)OV_OBJ_TO_PTR(self_in);
    // After the end or an error, further next() calls keep giving StopIteration and do not touch
    // the closed directory.
    if (!self->open) {
        return OV_OBJ_STOP_ITERATION;
    }
    // An iterator can be advanced from inside a device method, so each step repeats the busy check
    // that ilistdir made at the start. The listing is closed before raising and cannot be resumed.
    if (fat_vfs_engine_busy()) {
        ilistdir_close(self_in);
        ov_raise_OSError(TW_EIO);
    }
    for (;;) {
        FILINFO fno;
        FRESULT res = f_readdir(&self->dir, &fno);
        if (res != FR_OK) {
            ilistdir_close(self_in);
            ov_raise_OSError_fresult(res);
        }
        const char *fn = fno.fname;
        // The engine marks the end of the directory with an empty name and an FR_OK result.
        if (fn[0] == '\0') {
            ilistdir_close(self_in);
            return OV_OBJ_STOP_ITERATION;
        }
        // Skips exactly "." and "..". Other names with a leading dot, such as ".profile" or "..a",
        // are listed.
        if (fn[0] == '.' && (fn[1] == '\0' || (fn[1] == '.' && fn[2] == '\0'))) {
            continue;
        }
        size_t len = strlen(fn);
        ov_obj_t items[4];
        // Each entry is (name, type, inode, size). Names have the type of the path argument, so a
        // bytes path lists bytes names. 0x4000 and 0x8000 are the POSIX mode bits for directory
        // and regular file; FAT has no inode numbers, hence 0.
        items[0] = self->is_str ? ov_obj_new_str(fn, len) : ov_obj_new_bytes((const uint8_t *)fn, len);
        items[1] = OV_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000);
        items[2] = OV_OBJ_NEW_SMALL_INT(0);
        items[3] = ov_obj_new_int_from_uint((ov_uint_t)(uint32_t)fno.fsize);
        return ov_obj_new_tuple(4, items);
    }
}

static ov_obj_t fat_vfs_ilistdir(size_t n_args, const ov_obj_t *args) {
    fs_user_mount_t *self = vfs_self(args[0]);
    bool is_str = true;
    // Without an argument the empty path is opened, which the engine resolves to the volume's
    // current directory.
    const char *path = "";
    if (n_args == 2) {
        is_str = !ov_obj_is_type(args[1], &ov_type_bytes);
        path = ov_obj_str_get_str(args[1]);
    }
    ilistdir_it_t *it = ov_obj_malloc_with_finaliser(ilistdir_it_t, &ov_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_it_iternext;
    it->finaliser = ilistdir_close;
    it->vfs = OV_OBJ_FROM_PTR(self);
    it->is_str = is_str;
    check_result(f_opendir(&self->fatfs, &it->dir, path));
    // Set only once f_opendir has succeeded, because from here on ilistdir_close has a directory
    // to close.
    it->open = true;
    return OV_OBJ_FROM_PTR(it);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

static ov_obj_t fat_vfs_mkdir(ov_obj_t self_in, ov_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    verify_fs_writable(self);
    check_result(f_mkdir(&self->fatfs, ov_obj_str_get_str(path_in)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// Removes a file (want_dir false) or an empty directory (want_dir true).
static void remove_entry(fs_user_mount_t *self, const char *path, bool want_dir) {
    FILINFO fno;
    check_result(f_stat(&self->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    // f_unlink takes files and empty directories alike, so the kind is compared first: remove() on
    // a directory raises EISDIR, rmdir() on a file raises ENOTDIR.
    if (is_dir != want_dir) {
        ov_raise_OSError(want_dir ? TW_ENOTDIR : TW_EISDIR);
    }
    check_result(f_unlink(&self->fatfs, path));
}

static ov_obj_t fat_vfs_rmdir(ov_obj_t self_in, ov_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    verify_fs_writable(self);
    remove_entry(self, ov_obj_str_get_str(path_in), true);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

static ov_obj_t fat_vfs_remove(ov_obj_t self_in, ov_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    verify_fs_writable(self);
    remove_entry(self, ov_obj_str_get_str(path_in), false);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

static ov_obj_t fat_vfs_rename(ov_obj_t self_in, ov_obj_t old_in, ov_obj_t new_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    verify_fs_writable(self);
    const char *old_path = ov_obj_str_get_str(old_in);
    const char *new_path = ov_obj_str_get_str(new_in);
    FRESULT res = f_rename(&self->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Over an existing file: the destination never goes missing, even through a power cut.
        res = f_replace(&self->fatfs, old_path, new_path);
    }
    // Reached when f_replace also reports that the destination exists. remove_entry is asked for a
    // file, so a destination that is a directory raises EISDIR and stays in place; otherwise the
    // rename is tried again with the name free.
    if (res == FR_EXIST) {
        remove_entry(self, new_path, false);
        res = f_rename(&self->fatfs, old_path, new_path);
    }
    check_result(res);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

static ov_obj_t fat_vfs_chdir(ov_obj_t self_in, ov_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    check_result(f_chdir(&self->fatfs, ov_obj_str_get_str(path_in)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

static ov_obj_t fat_vfs_getcwd(ov_obj_t self_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    // Room for a path of 96 bytes and its terminator.
    char buf[97];
    check_result(f_getcwd(&self->fatfs, buf, sizeof(buf)));
    return ov_obj_new_str(buf, strlen(buf));
}
static OV_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// ---- status ------------------------------------------------------------------------------------

static ov_obj_t stat_tuple(bool is_dir, uint32_t size, uint32_t seconds) {
    // FAT times go into one integer object that fills the last three places (access, modification
    // and change time). The tuple follows the order of os.stat, with size at index 6 and zeros for
    // inode, device, links, uid and gid.
    ov_obj_t t = ov_obj_new_int_from_uint(seconds);
    ov_obj_t items[10] = {
        OV_OBJ_NEW_SMALL_INT(is_dir ? 0x4000 : 0x8000),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        ov_obj_new_int_from_uint(size),
        t,
        t,
        t,
    };
    return ov_obj_new_tuple(10, items);
}

static ov_obj_t fat_vfs_stat(ov_obj_t self_in, ov_obj_t path_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    const char *path = ov_obj_str_get_str(path_in);
    // The root directory has no directory entry of its own for f_stat to read, so it gets a fixed
    // answer: a directory of size 0 dated 2000-01-01.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        return stat_tuple(true, 0, timeutils_seconds_since_1970(2000, 1, 1, 0, 0, 0));
    }
    FILINFO fno;
    FRESULT res = f_stat(&self->fatfs, path, &fno);
    if (res != FR_OK) {
        // When the heap cannot allocate, None is returned instead of raising, since an exception
        // object would need memory. Callers in that state must be ready for None.
        if (!gc_alloc_possible()) {
            return ov_const_none;
        }
        ov_raise_OSError_fresult(res);
    }
    // Unpacks the FAT date and time words: year since 1980 in the top 7 bits, then month and day;
    // hours, minutes and seconds in units of two. For example, fdate 0x5A21 gives 1980 + 45 =
    // 2025, month 1, day 1.
    uint32_t seconds = timeutils_seconds_since_1970(1980 + (fno.fdate >> 9), (fno.fdate >> 5) & 0x0F, fno.fdate & 0x1F,
                                                    fno.ftime >> 11, (fno.ftime >> 5) & 0x3F, 2 * (fno.ftime & 0x1F));
    return stat_tuple((fno.fattrib & AM_DIR) != 0, (uint32_t)fno.fsize, seconds);
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

static ov_obj_t fat_vfs_statvfs(ov_obj_t self_in, ov_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *self = vfs_self(self_in);
    DWORD nclst;
    check_result(f_getfree(&self->fatfs, &nclst));
    // Sizes are counted in clusters: with csize 8 the block size is 8 * 512 = 4096 bytes. The
    // total below is n_fatent - 2 because the first two FAT entries are reserved and stand for no
    // cluster. Free and available are the same number, and 255 is the longest file name.
    ov_uint_t cluster = (ov_uint_t)self->fatfs.csize * 512;
    ov_obj_t items[10] = {
        ov_obj_new_int_from_uint(cluster),
        ov_obj_new_int_from_uint(cluster),
        ov_obj_new_int_from_uint(self->fatfs.n_fatent - 2),
        ov_obj_new_int_from_uint(nclst),
        ov_obj_new_int_from_uint(nclst),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(0),
        OV_OBJ_NEW_SMALL_INT(255),
    };
    return ov_obj_new_tuple(10, items);
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

// ---- mounting ----------------------------------------------------------------------------------

static ov_obj_t fat_vfs_mount(ov_obj_t self_in, ov_obj_t readonly, ov_obj_t mkfs) {
    fs_user_mount_t *self = vfs_self(self_in);
    // A volume mounted readonly for Python is the one the USB host may write, so the argument is
    // passed on as the USB side's permission.
    filesystem_set_writable_by_usb(self, ov_obj_is_true(readonly));
    // The flag dates from the constructor. Without a true mkfs argument the mount fails with
    // ENODEV, and the flag stays set, so a later mount with mkfs can still format the device.
    if (self->blockdev.flags & OV_BLOCKDEV_NO_FILESYSTEM) {
        if (!ov_obj_is_true(mkfs)) {
            ov_raise_OSError_fresult(FR_NO_FILESYSTEM);
        }
        uint8_t work[512];
        check_result(f_mkfs(&self->fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work)));
    }
    self->blockdev.flags &= uint8_t(~OV_BLOCKDEV_NO_FILESYSTEM);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// Does nothing to the volume: files are not closed and the device is not synced here. For volumes
// a program mounted, ov_vfs_close_program_files does both.
static ov_obj_t fat_vfs_umount(ov_obj_t self_in) {
    (void)self_in;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

static ov_obj_t fat_vfs_utime(ov_obj_t self_in, ov_obj_t path_in, ov_obj_t times) {
    fs_user_mount_t *self = vfs_self(self_in);
    if (!ov_obj_is_tuple_compatible(times)) {
        ov_raise_TypeError_varg(OV_MSG("%q must be of type %q, not %q"), OV_QSTR_times, OV_QSTR_tuple,
                                ov_obj_get_type(times)->name);
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(times, &n, &items);
    if (n != 2) {
        ov_raise_TypeError_varg(OV_MSG("%q must be a tuple of two ints"), OV_QSTR_times);
    }
    // The tuple is (access time, modification time) in os.utime, but the first item is what gets
    // stored here. The second is only checked to be an integer.
    ov_int_t mtime = ov_obj_get_int(items[0]);
    (void)ov_obj_get_int(items[1]);
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time((uint32_t)mtime, &tm);
    FILINFO fno;
    // The reverse of the unpacking in fat_vfs_stat. Seconds are halved to fit 5 bits, so an odd
    // second is lost: 59 is stored as 29 and read back as 58.
    fno.fdate = (WORD)(((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday);
    fno.ftime = (WORD)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    check_result(f_utime(&self->fatfs, ov_obj_str_get_str(path_in), &fno));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// ---- properties --------------------------------------------------------------------------------

static ov_obj_t fat_vfs_get_readonly(ov_obj_t self_in) {
    fs_user_mount_t *self = (fs_user_mount_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &ov_fat_vfs_type));
    return ov_obj_new_bool(!fat_vfs_python_may_write(self));
}
static OV_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_readonly_obj, fat_vfs_get_readonly);
// Only the getter is filled in; the setter and deleter are None, so Python code cannot assign
// readonly.
static const ov_obj_property_t fat_vfs_readonly_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&fat_vfs_get_readonly_obj), ov_const_none, ov_const_none}};

static ov_obj_t fat_vfs_get_label(ov_obj_t self_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    char label[FAT_LABEL_BUF];
    DWORD vsn;
    check_result(f_getlabel(&self->fatfs, label, &vsn));
    return ov_obj_new_str(label, strlen(label));
}
static OV_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_label_obj, fat_vfs_get_label);

static ov_obj_t fat_vfs_set_label(ov_obj_t self_in, ov_obj_t label_in) {
    fs_user_mount_t *self = vfs_self(self_in);
    verify_fs_writable(self);
    FRESULT res = f_setlabel(&self->fatfs, ov_obj_str_get_str(label_in));
    // The engine can report write protection even after verify_fs_writable has passed, because the
    // disk layer returns RES_WRPRT when the device itself answers EROFS. That case gets a message
    // of its own.
    if (res == FR_WRITE_PROTECTED) {
        ov_raise_OSError_msg(OV_MSG("Read-only filesystem"));
    }
    check_result(res);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(fat_vfs_set_label_obj, fat_vfs_set_label);
static const ov_obj_property_t fat_vfs_label_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&fat_vfs_get_label_obj), OV_ROM_PTR(&fat_vfs_set_label_obj), ov_const_none}};

// ---- type --------------------------------------------------------------------------------------

ov_import_stat_t fat_vfs_import_stat(void *self, const char *path) {
    // An import lookup made during a device call finds nothing instead of raising, so the import
    // search simply goes on to its next candidate. Engine errors are likewise reported as a
    // missing file.
    if (fat_vfs_engine_busy()) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    fs_user_mount_t *vfs = (fs_user_mount_t *)self;
    FILINFO fno;
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? OV_IMPORT_STAT_DIR : OV_IMPORT_STAT_FILE;
}

// Lets the import code reach fat_vfs_import_stat as a plain C call through the type's protocol
// slot, without looking up a Python method.
static const ov_vfs_proto_t fat_vfs_proto = {OV_VFS_PROTO_NAME, fat_vfs_import_stat};

static const ov_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_mkfs), OV_ROM_PTR(&fat_vfs_mkfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&fat_vfs_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_ilistdir), OV_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_mkdir), OV_ROM_PTR(&fat_vfs_mkdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_rmdir), OV_ROM_PTR(&fat_vfs_rmdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_chdir), OV_ROM_PTR(&fat_vfs_chdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_getcwd), OV_ROM_PTR(&fat_vfs_getcwd_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&fat_vfs_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_rename), OV_ROM_PTR(&fat_vfs_rename_obj)},
    {OV_ROM_QSTR(OV_QSTR_stat), OV_ROM_PTR(&fat_vfs_stat_obj)},
    {OV_ROM_QSTR(OV_QSTR_statvfs), OV_ROM_PTR(&fat_vfs_statvfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_mount), OV_ROM_PTR(&fat_vfs_mount_obj)},
    {OV_ROM_QSTR(OV_QSTR_umount), OV_ROM_PTR(&fat_vfs_umount_obj)},
    {OV_ROM_QSTR(OV_QSTR_utime), OV_ROM_PTR(&fat_vfs_utime_obj)},
    {OV_ROM_QSTR(OV_QSTR_readonly), OV_ROM_PTR(&fat_vfs_readonly_obj)},
    {OV_ROM_QSTR(OV_QSTR_label), OV_ROM_PTR(&fat_vfs_label_obj)},
};
static OV_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_fat_vfs_type, OV_QSTR_VfsFat, OV_TF_SPECIAL_ACCESSORS, make_new, fat_vfs_make_new, protocol,
                         &fat_vfs_proto, locals_dict, &fat_vfs_locals_dict);
