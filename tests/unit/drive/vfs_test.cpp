// The virtual file system and VfsFat from Python: a RAM block device written in Python is formatted,
// mounted at /sd beside the internal drive at /, and programs route paths, open files, list,
// rename and remove through it. The mount and unmount calls are handed to the programs as _mount
// and _umount (the storage module's job on the board).
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fat/fat_disk.h"
#include "py/errno_numbers.h"
#include "supervisor/internal_flash.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "supervisor/shared/filesystem.h"
#include "tw_flash_sim.h"
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"

namespace {

alignas(16) uint8_t heap[768 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

// _mount(vfs, path): a mount entry on the collected heap at the head of the table.
ov_obj_t test_mount(ov_obj_t vfs, ov_obj_t path_in) {
    size_t len;
    const char *path = ov_obj_str_get_data(path_in, &len);
    char *str = (char *)m_malloc(len + 1);
    memcpy(str, path, len + 1);
    ov_vfs_mount_t *m = (ov_vfs_mount_t *)m_malloc(sizeof(ov_vfs_mount_t));
    m->str = str;
    m->len = len;
    m->obj = vfs;
    m->next = (ov_vfs_mount_t *)OV_STATE_VM(vfs_mount_table);
    OV_STATE_VM(vfs_mount_table) = m;
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(test_mount_obj, test_mount);
OV_DEFINE_CONST_FUN_OBJ_1(test_umount_obj, ov_vfs_umount);

// _chdir(path): the current volume becomes the one holding path, which then changes directory.
ov_obj_t test_chdir(ov_obj_t path_in) {
    const char *inside = "/";
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(ov_obj_str_get_str(path_in), &inside);
    OV_STATE_VM(vfs_cur) = vfs;
    if (vfs == OV_VFS_ROOT) {
        return ov_const_none;
    }
    ov_obj_t arg = ov_obj_new_str(inside, strlen(inside));
    return ov_vfs_proxy_call(vfs, qstr_from_str("chdir"), 1, &arg);
}
OV_DEFINE_CONST_FUN_OBJ_1(test_chdir_obj, test_chdir);

// _call(path, method, *args): the proxy call on the volume holding path with the path inside it.
ov_obj_t test_call(size_t n_args, const ov_obj_t *args) {
    const char *inside = "/";
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(ov_obj_str_get_str(args[0]), &inside);
    ov_obj_t call_args[2] = {ov_obj_new_str(inside, strlen(inside)), n_args > 2 ? args[2] : ov_const_none};
    return ov_vfs_proxy_call(vfs, qstr_from_str(ov_obj_str_get_str(args[1])), n_args > 2 ? 2 : 1, call_args);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(test_call_obj, 2, 3, test_call);

// A block device in Python: 512-byte blocks in a bytearray; the block size can be changed.
const char *const ram_device =
    "class RAMDev:\n"
    "    def __init__(self, blocks, bs=512):\n"
    "        self.bs = bs\n"
    "        self.data = bytearray(blocks * bs)\n"
    "    def readblocks(self, n, buf):\n"
    "        s = n * self.bs\n"
    "        buf[:] = self.data[s:s + len(buf)]\n"
    "    def writeblocks(self, n, buf):\n"
    "        s = n * self.bs\n"
    "        self.data[s:s + len(buf)] = buf\n"
    "    def ioctl(self, op, arg):\n"
    "        if op == 4:\n"
    "            return len(self.data) // self.bs\n"
    "        if op == 5:\n"
    "            return self.bs\n"
    "def err(f, *a):\n"
    "    try:\n"
    "        f(*a)\n"
    "        return 'no error'\n"
    "    except OSError as e:\n"
    "        return e.errno\n"
    "    except Exception as e:\n"
    "        return type(e).__name__\n"
    "def card(blocks=256):\n"
    "    dev = RAMDev(blocks)\n"
    "    VfsFat.mkfs(dev)\n"
    "    return VfsFat(dev)\n";

class Vfs : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tw_host_temp_path("tw-vfs");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();

        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 256 * 1024);
        ASSERT_TRUE(filesystem_init(true, false));
        globals_ = OV_OBJ_FROM_PTR(&OV_STATE_VM(dict_main));  // a root: the globals stay alive
        store("VfsFat", OV_OBJ_FROM_PTR(&ov_fat_vfs_type));
        store("_mount", OV_OBJ_FROM_PTR(&test_mount_obj));
        store("_umount", OV_OBJ_FROM_PTR(&test_umount_obj));
        store("_chdir", OV_OBJ_FROM_PTR(&test_chdir_obj));
        store("_call", OV_OBJ_FROM_PTR(&test_call_obj));
        ASSERT_EQ(run(ram_device), "");
    }
    void TearDown() override {
        ov_deinit();
        gc_deinit();
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
    }
    void store(const char *name, ov_obj_t value) {
        ov_obj_dict_store(globals_, OV_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }
    // Runs a program in the shared globals; what it prints, or the exception as "EXC: ...".
    std::string run(const char *source) { return tw_test_run(source, strlen(source), globals_); }
    std::string path_;
    ov_obj_t globals_;
};

TEST_F(Vfs, PathsRouteToTheVolumeThatHoldsThem) {
    EXPECT_EQ(run("sd = card()\n"
                  "_mount(sd, '/sd')\n"
                  "with open('/sd/a.txt', 'w') as f:\n"
                  "    f.write('on the card')\n"
                  "print(open('/sd/a.txt').read())\n"
                  // The drive's own /sd directory is hidden behind the mount; /sdx is the drive's.
                  "print(err(open, '/sd/placeholder.txt'))\n"
                  "open('/sdx.txt', 'w').close()\n"
                  "print(sorted(n for n, *_ in sd.ilistdir('/')))\n"
                  "print(err(open, '/'))\n"
                  // Relative paths go to the current volume, which resolves them itself.
                  "sd.mkdir('/dir')\n"
                  "_chdir('/sd/dir')\n"
                  "with open('rel.txt', 'w') as f:\n"
                  "    f.write('relative')\n"
                  "print(sd.getcwd(), open('/sd/dir/rel.txt').read())\n"
                  // With the root as the current volume, relative paths are looked up from the root.
                  "_chdir('/')\n"
                  "print(open('sdx.txt').read() == '', err(open, ''))\n"),
              "on the card\n2\n['a.txt']\n1\n/dir relative\nTrue 1\n");
}

TEST_F(Vfs, VolumeMethods) {
    EXPECT_EQ(run("sd = card()\n"
                  "_mount(sd, '/sd')\n"
                  "sd.mkdir('/d')\n"
                  "for name, data in [('/sd/f', '12345'), ('/sd/g', 'g')]:\n"
                  "    with open(name, 'w') as f:\n"
                  "        f.write(data)\n"
                  "print(list(sd.ilistdir('/')))\n"
                  "print(sorted(n for n, *_ in sd.ilistdir(b'/')))\n"
                  "print([err(*c) for c in [(sd.rmdir, '/f'), (sd.remove, '/d'), (sd.mkdir, '/d'),\n"
                  "                         (sd.remove, '/none'), (sd.rename, '/f', '/d'),\n"
                  "                         (sd.ilistdir, '/none'), (sd.chdir, '/f')]])\n"
                  // Renaming onto a file replaces it.
                  "sd.rename('/g', '/f')\n"
                  "print(open('/sd/f').read(), err(sd.stat, '/g'))\n"
                  "st = sd.stat('/f')\n"
                  "print(st[0], st[6], len(st))\n"
                  "print(sd.stat('/'), sd.stat('')[7])\n"
                  "sd.utime('/f', (1700000000, 0))\n"
                  "print(sd.stat('/f')[8])\n"
                  "print(err(sd.utime, '/f', [1700000000, 0]), err(sd.utime, '/f', (1,)))\n"
                  "bsize, frsize, blocks, bfree, bavail, *rest = sd.statvfs('/')\n"
                  "print(bsize == frsize, blocks > bfree > 0, bfree == bavail, rest)\n"
                  "sd.label = 'CAF\\u00c9'\n"
                  "print(sd.label, sd.readonly)\n"
                  "sd.rmdir('/d')\n"
                  "sd.remove('/f')\n"
                  "print(sorted(sd.ilistdir('/')))\n"),
              "[('d', 16384, 0, 0), ('f', 32768, 0, 5), ('g', 32768, 0, 1)]\n"
              "[b'd', b'f', b'g']\n"
              "[20, 21, 17, 2, 21, 2, 2]\n"
              "g 2\n32768 1 10\n"
              "(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800) 946684800\n"
              "1700000000\n"
              "TypeError TypeError\n"
              "True True True [0, 0, 0, 0, 255]\n"
              "CAF\u00c9 False\n"
              "[]\n");
}

TEST_F(Vfs, BlankDeviceAndBlockSizes) {
    EXPECT_EQ(run("blank = VfsFat(RAMDev(256))\n"
                  "print(err(blank.stat, '/x'), err(blank.mount, False, False))\n"
                  "blank.mount(False, True)\n"
                  "open_ok = blank.open('/n.txt', 'w')\n"
                  "open_ok.write('formatted')\n"
                  "open_ok.close()\n"
                  "print(blank.open('/n.txt', 'r').read())\n"
                  // The engine works in 512-byte sectors: other block sizes are refused.
                  "print(err(VfsFat, RAMDev(64, 4096)), err(VfsFat))\n"),
              "19 19\nformatted\n22 TypeError\n");
}

TEST_F(Vfs, DeviceProtocols) {
    // The older protocol (count and an optional sync), a device that reports failure, and one that
    // cannot be written.
    EXPECT_EQ(run("src = RAMDev(256)\n"
                  "VfsFat.mkfs(src)\n"
                  "class Old:\n"
                  "    synced = 0\n"
                  "    def __init__(self, data): self.data = data\n"
                  "    def readblocks(self, n, buf): buf[:] = self.data[n * 512:n * 512 + len(buf)]\n"
                  "    def writeblocks(self, n, buf): self.data[n * 512:n * 512 + len(buf)] = buf\n"
                  "    def count(self): return len(self.data) // 512\n"
                  "class OldSync(Old):\n"
                  "    def sync(self): OldSync.synced += 1\n"
                  "for cls in (Old, OldSync):\n"
                  "    v = VfsFat(cls(src.data))\n"
                  "    with v.open('/' + cls.__name__, 'w') as f:\n"
                  "        f.write('x')\n"
                  "print(sorted(n for n, *_ in VfsFat(src).ilistdir()), OldSync.synced > 0)\n"
                  "class Failing(RAMDev):\n"
                  "    def readblocks(self, n, buf):\n"
                  "        return 1\n"
                  "class NoWrite:\n"
                  "    def __init__(self, data): self.data = data\n"
                  "    def readblocks(self, n, buf): buf[:] = self.data[n * 512:n * 512 + len(buf)]\n"
                  "    def count(self): return len(self.data) // 512\n"
                  "ro = VfsFat(NoWrite(src.data))\n"
                  "print(err(VfsFat, Failing(256)), ro.open('/Old', 'r').read(), err(ro.open, '/new', 'w'),\n"
                  "      err(ro.mkdir, '/d'), ro.readonly)\n"),
              "['Old', 'OldSync'] True\n5 x 30 30 True\n");
}

TEST_F(Vfs, ProgramMayNotWriteWhileTheComputerMay) {
    store("drive", OV_OBJ_FROM_PTR(filesystem_fenlock()));
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_EQ(run("print(err(open, '/new.txt', 'w'), err(open, '/code.py', 'a'), err(open, '/code.py', 'r+'),\n"
                  "      open('/code.py').read()[:5])\n"
                  "print(err(drive.mkdir, '/lib/x'), err(drive.remove, '/code.py'), err(drive.rename, '/lib', '/l'),\n"
                  "      drive.readonly)\n"),
              "30 30 30 print\n30 30 30 True\n");
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_EQ(run("open('/new.txt', 'w').close()\nprint(drive.readonly)\n"), "False\n");
    filesystem_set_internal_concurrent_write_protection(false);
}

TEST_F(Vfs, UnmountingAndTheCleanUpAfterARun) {
    EXPECT_EQ(run("sd = card()\n"
                  "_mount(sd, '/sd')\n"
                  "_chdir('/sd')\n"
                  "_umount('/sd')\n"
                  "print(err(_umount, sd), err(_umount, '/sd'))\n"
                  "print(err(open('x.txt', 'w').close))\n"
                  "_mount(sd, '/sd')\n"
                  "_umount(sd)\n"
                  // Unmounting the drive itself leaves no volume for absolute paths.
                  "_umount('/')\n"
                  "print(err(open, '/code.py'))\n"),
              "22 22\nno error\n19\n");
    EXPECT_EQ(OV_STATE_VM(vfs_cur), OV_VFS_ROOT);
    // A program's mount and a removed drive entry are both put right after the run.
    EXPECT_EQ(run("_mount(card(), '/sd')\n"), "");
    ov_vfs_cleanup_after_run();
    EXPECT_EQ(OV_STATE_VM(vfs_mount_table), &_fenlock_vfs);
    EXPECT_EQ(_fenlock_vfs.next, nullptr);
    EXPECT_EQ(OV_STATE_VM(vfs_cur), &_fenlock_vfs);
    EXPECT_EQ(run("print(open('/code.py').read())\n"), "print(\"Hello World!\")\n\n");
}

TEST_F(Vfs, PythonBlockDeviceCannotReenterTheEngine) {
    // A device whose readblocks opens a file: the nested open is refused with EIO, which reaches
    // the outer operation; the engine is usable again afterwards.
    EXPECT_EQ(run("class Nosy(RAMDev):\n"
                  "    nosy = False\n"
                  "    seen = None\n"
                  "    def readblocks(self, n, buf):\n"
                  "        if self.nosy:\n"
                  "            self.nosy = False\n"
                  "            Nosy.seen = [err(open, '/code.py'), err(sd.stat, '/a'), err(sd.ilistdir, '/')]\n"
                  "        super().readblocks(n, buf)\n"
                  "dev = Nosy(256)\n"
                  "VfsFat.mkfs(dev)\n"
                  "sd = VfsFat(dev)\n"
                  "_mount(sd, '/sd')\n"
                  "with open('/sd/a', 'w') as f:\n"
                  "    f.write('a')\n"
                  "dev.nosy = True\n"
                  "with open('/sd/a') as f:\n"
                  "    print(Nosy.seen, f.read())\n"
                  "print(open('/code.py').read()[:5], open('/sd/a').read())\n"
                  // A device that raises leaves the engine usable too.
                  "class Broken(RAMDev):\n"
                  "    def readblocks(self, n, buf):\n"
                  "        raise RuntimeError('device gone')\n"
                  "print(err(VfsFat, Broken(256)), open('/code.py').read()[:5])\n"),
              "[5, 5, 5] a\nprint a\nRuntimeError print\n");
}

TEST_F(Vfs, FullVolumeKeepsWhatFitted) {
    EXPECT_EQ(run("sd = card(128)\n"
                  "_mount(sd, '/sd')\n"
                  "f = open('/sd/big', 'wb')\n"
                  "chunk = bytes(range(256)) * 16\n"
                  "n = 0\n"
                  "try:\n"
                  "    while True:\n"
                  "        f.write(chunk)\n"
                  "        n += 1\n"
                  "except OSError as e:\n"
                  "    print('errno', e.errno)\n"
                  "f.close()\n"
                  "size = sd.stat('/big')[6]\n"
                  "print(size >= n * len(chunk), size > 0)\n"
                  "data = open('/sd/big', 'rb').read()\n"
                  "print(len(data) == size, data[:256] == chunk[:256])\n"),
              "errno 28\nTrue True\nTrue True\n");
}

TEST_F(Vfs, FileObjectsAndTheCollector) {
    // A file dropped without close() is closed (and its data written) when it is collected.
    std::string out =
        run("import gc\n"
            "def write():\n"
            "    f = open('/dropped.txt', 'w')\n"
            "    f.write('kept by the finaliser')\n"
            "write()\n"
            "for i in range(3):\n"
            "    [bytearray(64) for j in range(10)]\n"
            "    gc.collect()\n"
            "print(open('/dropped.txt').read())\n"
            "b = open('/code.py', 'rb')\n"
            "t = open('/code.py')\n"
            "print(repr(b)[:13], repr(t)[:20], repr(b).endswith('>'))\n"
            "print(err(b.write, b'x'), err(t.seek, 0, 7))\n"
            "b.close()\n"
            "t.close()\n");
    EXPECT_EQ(out, "kept by the finaliser\n<io.FileIO 0x <io.TextIOWrapper 0x True\n13 no error\n");
}

TEST_F(Vfs, FilesLeftOpenAreClosedBeforeTheRunEnds) {
    // Open files of a program's mount are closed (their data written) by the clean-up's first
    // step; a file the collector took meanwhile has left the volume's list.
    EXPECT_EQ(run("import gc\n"
                  "sd = card()\n"
                  "_mount(sd, '/sd')\n"
                  "with open('/sd/dropped.txt', 'w') as f:\n"
                  "    f.write('read, then dropped')\n"
                  "def dropped():\n"
                  "    open('/sd/dropped.txt').read(4)\n"
                  "dropped()\n"
                  "for i in range(3):\n"
                  "    [bytearray(64) for j in range(10)]\n"
                  "    gc.collect()\n"
                  "kept = [open('/sd/a.txt', 'w'), open('/sd/b.txt', 'w')]\n"
                  "kept[0].write('a' * 700)\n"
                  "kept[1].write('b' * 3)\n"
                  "closed = open('/sd/c.txt', 'w')\n"
                  "closed.write('c')\n"
                  "closed.close()\n"),
              "");
    ov_vfs_close_program_files();
    EXPECT_EQ(run("print(err(kept[0].write, 'x'), err(kept[1].close))\n"
                  "print([(n, sd.stat('/' + n)[6]) for n in sorted(x[0] for x in sd.ilistdir('/'))])\n"),
              "22 no error\n[('a.txt', 700), ('b.txt', 3), ('c.txt', 1), ('dropped.txt', 18)]\n");
}

// A native device behind the disk layer: results and control codes translated between the
// engine's terms and the adapter's.
struct NativeDev {
    int read_result = 0, write_result = 0, init_result = 0, size_result = -TW_ENOTSUP;
    uint32_t init_value = 0, size = 4096;
    uint32_t last = 0;
    bool busy_seen = false;  // the engine counted busy while the device ran
};
NativeDev native_dev;

int native_read(ov_obj_t, uint8_t *, uint32_t, uint32_t) {
    native_dev.busy_seen = fat_vfs_engine_busy();
    return native_dev.read_result;
}
int native_write(ov_obj_t, const uint8_t *, uint32_t, uint32_t) { return native_dev.write_result; }
int native_ioctl(ov_obj_t, uint32_t cmd, uint32_t, uint32_t *out) {
    native_dev.last = cmd;
    switch (cmd) {
        case OV_BLOCKDEV_IOCTL_INIT: *out = native_dev.init_value; return native_dev.init_result;
        case OV_BLOCKDEV_IOCTL_BLOCK_COUNT: *out = 1234; return 0;
        case OV_BLOCKDEV_IOCTL_BLOCK_SIZE: *out = native_dev.size; return native_dev.size_result;
        default: return -TW_ENOTSUP;
    }
}
const ov_blockdev_ops_t native_ops = {native_read, native_write, native_ioctl};
const ov_blockdev_ops_t native_read_only_ops = {native_read, nullptr, native_ioctl};

TEST_F(Vfs, DiskLayerTranslatesResultsAndCommands) {
    static fs_user_mount_t vol;
    vol = fs_user_mount_t{};
    vol.base.type = &ov_fat_vfs_type;
    vol.fatfs.drv = &vol;
    ov_vfs_blockdev_init_native(&vol.blockdev, &native_ops, ov_const_none);
    native_dev = NativeDev{};
    BYTE buf[512];
    EXPECT_FALSE(fat_vfs_engine_busy());
    EXPECT_EQ(disk_read(&vol, buf, 0, 1), RES_OK);
    // Background work that a waiting device runs (the web workflow) must see the engine busy.
    EXPECT_TRUE(native_dev.busy_seen);
    EXPECT_FALSE(fat_vfs_engine_busy());
    native_dev.read_result = -TW_EIO;
    EXPECT_EQ(disk_read(&vol, buf, 0, 1), RES_ERROR);
    native_dev.write_result = -TW_EROFS;
    EXPECT_EQ(disk_write(&vol, buf, 0, 1), RES_WRPRT);
    native_dev.write_result = -TW_EINVAL;
    EXPECT_EQ(disk_write(&vol, buf, 0, 1), RES_ERROR);
    EXPECT_EQ(disk_read(nullptr, buf, 0, 1), RES_PARERR);
    DWORD n = 0;
    ASSERT_EQ(disk_ioctl(&vol, GET_SECTOR_COUNT, &n), RES_OK);
    EXPECT_EQ(native_dev.last, OV_BLOCKDEV_IOCTL_BLOCK_COUNT);
    EXPECT_EQ(n, 1234u);
    WORD ss = 0;
    ASSERT_EQ(disk_ioctl(&vol, GET_SECTOR_SIZE, &ss), RES_OK);
    EXPECT_EQ(ss, 512);  // no answer: 512
    EXPECT_EQ(vol.blockdev.block_size, 512u);
    native_dev.size_result = 0;
    ASSERT_EQ(disk_ioctl(&vol, GET_SECTOR_SIZE, &ss), RES_OK);
    EXPECT_EQ(ss, 4096);
    EXPECT_EQ(vol.blockdev.block_size, 4096u);
    ASSERT_EQ(disk_ioctl(&vol, CTRL_SYNC, nullptr), RES_OK);  // no answer to sync is still success
    EXPECT_EQ(native_dev.last, OV_BLOCKDEV_IOCTL_SYNC);
    DWORD eb = 0;
    ASSERT_EQ(disk_ioctl(&vol, GET_BLOCK_SIZE, &eb), RES_OK);
    EXPECT_EQ(eb, 1u);
    DSTATUS st = 0xFF;
    ASSERT_EQ(disk_ioctl(&vol, IOCTL_INIT, &st), RES_OK);
    EXPECT_EQ(native_dev.last, OV_BLOCKDEV_IOCTL_INIT);
    EXPECT_EQ(st, 0);
    native_dev.init_value = 1;
    ASSERT_EQ(disk_ioctl(&vol, IOCTL_INIT, &st), RES_OK);
    EXPECT_EQ(st, STA_NOINIT);
    native_dev.init_result = -TW_ENOTSUP;  // no answer counts as ready
    filesystem_set_writable_by_usb(&vol, true);
    filesystem_set_concurrent_write_protection(&vol, true);
    ASSERT_EQ(disk_ioctl(&vol, IOCTL_INIT, &st), RES_OK);
    EXPECT_EQ(st, STA_PROTECT);
    native_dev.last = 0;
    ASSERT_EQ(disk_ioctl(&vol, IOCTL_STATUS, &st), RES_OK);
    EXPECT_EQ(st, STA_PROTECT);
    EXPECT_EQ(native_dev.last, 0u);  // status asks the device nothing
    EXPECT_EQ(disk_ioctl(&vol, (fat_ioctl_t)4, &st), RES_PARERR);
    // A device without a write operation is write-protected.
    vol.blockdev = ov_vfs_blockdev_t{};
    ov_vfs_blockdev_init_native(&vol.blockdev, &native_read_only_ops, ov_const_none);
    EXPECT_FALSE(ov_vfs_blockdev_writable(&vol.blockdev));
    EXPECT_EQ(disk_write(&vol, buf, 0, 1), RES_WRPRT);
}

}  // namespace
