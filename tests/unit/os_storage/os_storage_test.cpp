// The os and storage modules on a freshly formatted drive, driven by Python programs: absolute
// paths, the path operations and their errors, a second volume (a RAM block device written in
// Python) mounted at /sd, settings through getenv, random bytes, the write rules set by remount,
// and erasing the drive.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "extmod/vfs.h"
#include "supervisor/internal_flash.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/filesystem.h"
#include "tw_flash_sim.h"
#include "tw_standin.h"
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"

namespace {

// Both arrays are static and handed over again at each interpreter start, so no Python object or
// heap pointer may be kept from one start to the next.
alignas(16) uint8_t heap[512 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

// A RAM block device of 128 blocks, formatted, and its volume (the card of the tests).
const char *const kCard =
    "import os, storage\n"
    "class RAMDisk:\n"
    "    def __init__(self, n):\n"
    "        self.data = bytearray(n * 512)\n"
    "    def readblocks(self, block, buf):\n"
    "        buf[:] = self.data[block * 512:block * 512 + len(buf)]\n"
    "    def writeblocks(self, block, buf):\n"
    "        self.data[block * 512:block * 512 + len(buf)] = buf\n"
    "    def ioctl(self, op, arg):\n"
    "        if op == 4:\n"
    "            return len(self.data) // 512\n"
    "        if op == 5:\n"
    "            return 512\n"
    "        return 0\n"
    "disk = RAMDisk(128)\n"
    "storage.VfsFat.mkfs(disk)\n"
    "card = storage.VfsFat(disk)\n"
    "def err(f, *a):\n"
    "    try:\n"
    "        f(*a)\n"
    "    except Exception as e:\n"
    "        return type(e).__name__ + ' ' + str(e)\n"
    "    return 'no error'\n";

// Each test gets its own flash image, drive and interpreter. Within a test, calls of run share
// them: globals are fresh each time, but files, mounts and the current directory carry over until
// something resets them.
class OsStorage : public ::testing::Test {
protected:
    // The flash image is opened before the flash layer starts, and the interpreter runs before the
    // drive is set up. The erase test repeats the last three steps in the same order. A failed
    // ASSERT here makes gtest skip the test body.
    void SetUp() override {
        path_ = tw_host_temp_path("tw-os");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        start_interpreter();
        ASSERT_TRUE(filesystem_init(true, false));
        // The write rules the supervisor sets for a run: the computer may not write while Python does.
        filesystem_set_internal_writable_by_usb(false);
        // These two flags are the starting point for the remount test, which changes them from
        // Python.
        filesystem_set_internal_concurrent_write_protection(true);
    }
    // Goes down from the top: the interpreter first, then the flush while the flash layer can
    // still take the data, then that layer, and the image file last.
    void TearDown() override {
        ov_deinit();
        gc_deinit();
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
    }
    // Kept apart from SetUp because the erase test needs a second start on the same memory, after
    // its first program was abandoned halfway.
    void start_interpreter() { tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 256 * 1024); }
    // Runs a program in fresh globals; what it prints, or the exception as "EXC: ...".
    std::string run(const std::string &source) { return tw_test_run(source.data(), source.size()); }
    // Kept from SetUp so that TearDown can delete the image file.
    std::string path_;
};

// Calls the path function directly, with no Python program. A relative path is joined to the
// current directory, then each ".." removes the component before it and stops at the root: "/sd"
// and "../x" join to "/sd/../x", which gives "/x". A "." goes away only when the path also has a
// ".." component, so "a/./b" keeps it while "a/./b/.." becomes "/a". A trailing slash survives, as
// in "/a/b/../" to "/a/".
TEST_F(OsStorage, AbsolutePaths) {
    struct {
        const char *cwd;  // null: none recorded
        const char *path;
        const char *abs;
    } cases[] = {
        {nullptr, "x", "/x"},
        {nullptr, "", "/"},
        {"/", "/a/b", "/a/b"},
        {"/sd", "x", "/sd/x"},
        {"/sd/", "x", "/sd/x"},
        {"/sd", "", "/sd/"},
        {"/sd", "../x", "/x"},
        {"/sd/d", "..", "/sd"},
        {"/", "..", "/"},
        {"/", "/../../x", "/x"},
        {"/", "/a/b/../../..", "/"},
        {"/", "a/./b", "/a/./b"},  // without "..", the volume resolves "."
        {"/", "a/./b/..", "/a"},
        {"/", "/a//b/../c", "/a//c"},  // empty components stay
        {"/", "/a/..b/c", "/a/..b/c"},
        {"/", "/a/b/..", "/a"},
        {"/", "/a/b/../", "/a/"},
    };
    for (auto &c : cases) {
        if (c.cwd == nullptr) {
            // With no directory recorded, names resolve from the root: "x" gives "/x" and the
            // empty path gives "/".
            OV_STATE_VM(cwd_path) = nullptr;
        } else {
            // The copy is on the interpreter's heap, so nothing frees it by hand; it goes when the
            // heap does. The extra byte holds the terminating zero.
            char *cwd = (char *)m_malloc(strlen(c.cwd) + 1);
            strcpy(cwd, c.cwd);
            OV_STATE_VM(cwd_path) = cwd;
        }
        EXPECT_STREQ(common_hal_os_path_abspath(c.path), c.abs) << c.cwd << " + " << c.path;
    }
}

// The rows run in order on one drive, so their order matters. The listings of the untouched drive
// come first, and a row that creates files or directories removes them before it ends. Rows that
// follow a change of directory use absolute paths or change directory first. In the stat results,
// 16384 (0x4000) marks a directory and 32768 (0x8000) a regular file, item 6 is the size and item
// 8 the modification time. The error numbers are 2 not found, 17 exists, 20 not a directory and 21
// is a directory.
TEST_F(OsStorage, PathOperationsOnTheDrive) {
    struct {
        const char *program;
        const char *expected;
    } cases[] = {
        {"import os\nprint(sorted(os.listdir('/')))\n",
         "['.Trash-1000', '.Trashes', '.fseventsd', '.metadata_never_index', 'code.py', 'lib', 'sd', "
         "'settings.toml']\n"},
        {"import os\nprint(os.listdir('/lib/') == os.listdir('/lib') == [], os.listdir('/sd'), os.listdir() == "
         "os.listdir(None) == os.listdir('/'))\n",
         "True ['placeholder.txt'] True\n"},
        {"import os\nprint(os.stat('/'), os.stat('/code.py')[0], os.stat('/code.py')[6], os.stat('/lib')[0])\n",
         "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0) 32768 22 16384\n"},
        {"import os\nprint(os.getcwd())\nos.chdir('lib')\nprint(os.getcwd())\nos.chdir('..')\nprint(os.getcwd())\n",
         "/\n/lib\n/\n"},
        // The requested directory is recorded even when the volume refuses it.
        {"import os\ntry:\n    os.chdir('/nope')\nexcept OSError as e:\n    print(e.errno, os.getcwd())\n",
         "2 /nope\n"},
        // After chdir, relative names go to the current directory for open and os alike.
        {"import os\nos.chdir('/lib')\nwith open('m.py', 'w') as f:\n    f.write('X = 1\\n')\n"
         "print(os.listdir(), os.stat('m.py')[6], os.listdir('/lib'))\nos.rename('m.py', 'n.py')\n"
         "print(os.listdir('/lib'))\nos.remove('/lib/n.py')\nprint(os.listdir())\n",
         "['m.py'] 6 ['m.py']\n['n.py']\n[]\n"},
        {"import os\nos.mkdir('/d/')\nos.mkdir('/d/e')\nprint(os.listdir('/d'))\nos.rmdir('/d/e/')\nos.rmdir('/d')\n"
         "print('d' in os.listdir('/'))\n",
         "['e']\nFalse\n"},
        {"import os\nfor p in ['/', '/lib', '/sd']:\n    try:\n        os.mkdir(p)\n    except OSError as e:\n"
         "        print(p, e.errno)\n",
         "/ 17\n/lib 17\n/sd 17\n"},
        {"import os\nfor f, p in [(os.remove, '/nope'), (os.rmdir, '/nope'), (os.remove, '/lib'), (os.rmdir, "
         "'/code.py'),"
         " (os.listdir, '/nope'), (os.stat, '/nope')]:\n    try:\n        f(p)\n    except OSError as e:\n"
         "        print(e.errno)\n",
         "2\n2\n21\n20\n2\n2\n"},
        {"import os\nfor f in [os.stat, os.listdir, os.remove, os.mkdir, os.chdir]:\n    try:\n        f(b'/x')\n"
         "    except TypeError:\n        print('TypeError')\n",
         "TypeError\nTypeError\nTypeError\nTypeError\nTypeError\n"},
        {"import os\ns = os.statvfs('/')\nprint(len(s), s[0] == s[1], s[2] > s[3] > 0, s[9])\n", "10 True True 255\n"},
        {"import os\nos.utime('/code.py', (946684800 + 86400, 0))\nprint(os.stat('/code.py')[8])\n", "946771200\n"},
        {"import os\nu = os.uname()\nprint(u.sysname, u.nodename, u.machine, u.release == u[2], "
         "u.version.startswith(u.release + ' on '))\n",
         "nrf5340 nrf5340 nRF7002 DK with nrf5340 True True\n"},
        {"import os\nprint(os.sep, len(os.urandom(0)), len(os.urandom(33)), os.urandom(16) != os.urandom(16))\n",
         "/ 0 33 True\n"},
        {"import os\nos.sync()\nprint(os.unlink is os.remove)\n", "True\n"},
    };
    for (auto &c : cases) {
        // An exception the program does not catch comes back as "EXC: ..." text, so it shows up as
        // a mismatch with the program printed beside it.
        EXPECT_EQ(run(c.program), c.expected) << c.program;
    }
}

// If only the recorded directory were reset, open would still create here.txt in /lib while getcwd
// said "/". Listing both directories after the cleanup tells the two cases apart.
TEST_F(OsStorage, EachRunStartsAtTheRoot) {
    // Must hold before going on: if the program had never left the root, the check after the
    // cleanup would prove nothing.
    ASSERT_EQ(run("import os\nos.chdir('/lib')\nprint(os.getcwd())\n"), "/lib\n");
    ov_vfs_cleanup_after_run();
    // Both the recorded directory and the drive's own one are back at the root: a relative name
    // means the same to os and to open.
    EXPECT_EQ(run("import os\nopen('here.txt', 'w').close()\nprint(os.getcwd(), 'here.txt' in os.listdir('/'),"
                  " os.listdir('/lib'))\n"),
              "/ True []\n");
}

TEST_F(OsStorage, UrandomWithoutARandomSource) {
    // The switch lies outside the interpreter, so restarting that would not undo it. The check
    // below is an EXPECT, not an ASSERT, so that the line turning the source back on is reached
    // even after a mismatch.
    tw_entropy_set_failing(true);
    EXPECT_EQ(run("import os\nos.urandom(4)\n"), "EXC: NotImplementedError('No hardware random available',)");
    tw_entropy_set_failing(false);
}

TEST_F(OsStorage, GetenvReadsTheSettingsFile) {
    ASSERT_EQ(run("with open('/settings.toml', 'w') as f:\n"
                  "    f.write('# comment\\nNAME = \"a\\\\u00E9 b\"\\nNUM = 0x20\\nFLAG = true\\nBAD = \"open\\n"
                  "[section]\\nLATER = 1\\n')\n"),
              "");
    // BAD has an opening quote and no closing one, so it counts as missing and the default is
    // returned. Without a default, a missing key gives None.
    struct {
        const char *expr;
        const char *value;
    } cases[] = {
        {"os.getenv('NAME') == 'a\\u00e9 b'", "True"},  // unquoted and unescaped
        {"os.getenv('NUM')", "'0x20'"},                 // other values as written
        {"os.getenv('FLAG')", "'true'"},
        {"os.getenv('BAD', 'dflt')", "'dflt'"},
        {"os.getenv('LATER')", "None"},  // keys after a section are not read
        {"os.getenv('MISSING', 7)", "7"},
        {"os.getenv(key='MISSING', default='k')", "'k'"},
    };
    for (auto &c : cases) {
        // repr keeps the types apart: '0x20' with quotes is a string, while 7 without them is the
        // default passed through unchanged.
        EXPECT_EQ(run(std::string("import os\nprint(repr(") + c.expr + "))\n"), std::string(c.value) + "\n") << c.expr;
    }
    // rfind from position 0 can match only at the start of the text, so this checks the exception
    // type and leaves the message open.
    EXPECT_EQ(run("import os\nos.getenv(5)\n").rfind("EXC: TypeError", 0), 0u);
}

TEST_F(OsStorage, ASecondVolumeAtSd) {
    // The card is 128 blocks of 512 bytes, 64 KiB taken from the 512 KiB Python heap. Its contents
    // live in disk.data, so they survive an unmount and appear again when the same card is mounted
    // later.
    std::string out =
        run(std::string(kCard) +
            "storage.mount(card, '/sd')\n"
            "print(storage.getmount('/sd') is card, os.listdir('/sd'))\n"
            "with open('/sd/a.txt', 'w') as f:\n"
            "    f.write('on the card')\n"
            "os.mkdir('/sd/dir')\n"
            "print(sorted(os.listdir('/sd')), os.stat('/sd')[0], os.stat('/sd/a.txt')[6])\n"
            "print(os.statvfs('/sd')[2] < os.statvfs('/')[2])\n"
            // paths of the drive are not shadowed except under /sd
            "print(os.stat('/code.py')[6], err(os.stat, '/sd/placeholder.txt'))\n"
            "os.chdir('/sd')\n"
            "print(os.getcwd(), sorted(os.listdir()), open('a.txt').read())\n"
            "os.chdir('dir')\n"
            "open('b.txt', 'w').close()\n"
            "print(os.getcwd(), os.listdir(), os.listdir('/sd/dir'))\n"
            "os.chdir('/')\n"
            "print(err(os.rename, '/sd/a.txt', '/a.txt'), err(os.rename, '/code.py', '/sd/code.py'))\n"
            "os.rename('/sd/a.txt', '/sd/dir/c.txt')\n"
            "print(sorted(os.listdir('/sd/dir')))\n"
            "print(err(storage.mount, card, '/sd'), err(storage.mount, storage.VfsFat(disk), '/sd/dir'))\n"
            "print(err(storage.mount, card, '/nowhere'))\n"
            "print(err(storage.mount, disk, '/sd'))\n"
            "storage.umount('/sd')\n"
            "print(os.listdir('/sd'), err(storage.umount, '/sd'), err(storage.getmount, '/sd'))\n"
            "storage.mount(card, '/sd', readonly=True)\n"
            "print(sorted(os.listdir('/sd')), err(os.mkdir, '/sd/x'), card.readonly)\n"
            "os.chdir('/sd')\n"
            "storage.umount(card)\n"
            "print(err(storage.umount, card), os.listdir('/sd'))\n");
    // The drive has its own /sd with placeholder.txt: hidden while the card is mounted, back after
    // each unmount. Error 1 answers a rename between volumes, in either direction, and a mount on
    // /sd or /sd/dir while the card is there. Error 22 answers unmounting or looking up what is
    // not mounted, and 30 a write to a read-only mount. The read-only listing shows only 'dir'
    // because a.txt was moved to dir/c.txt earlier.
    EXPECT_EQ(out,
              "True []\n"
              "['a.txt', 'dir'] 16384 11\n"
              "True\n"
              "22 OSError [Errno 2] No such file/directory\n"
              "/sd ['a.txt', 'dir'] on the card\n"
              "/sd/dir ['b.txt'] ['b.txt']\n"
              "OSError [Errno 1] Operation not permitted OSError [Errno 1] Operation not permitted\n"
              "['b.txt', 'c.txt']\n"
              "OSError [Errno 1] Operation not permitted OSError [Errno 1] Operation not permitted\n"
              "RuntimeError Mount point directory missing\n"
              "TypeError filesystem must be of type VfsFat, not RAMDisk\n"
              "['placeholder.txt'] OSError [Errno 22] Invalid argument OSError [Errno 22] Invalid argument\n"
              "['dir'] OSError [Errno 30] Read-only filesystem True\n"
              "OSError [Errno 22] Invalid argument ['placeholder.txt']\n");
}

// With every ".." entry of the card pointing at its root (damage a walk up the links cannot see
// through), a directory still never moves into its own subtree: the path names decide.
TEST_F(OsStorage, MoveIntoItsOwnSubtreeRefusedFromThePathNames) {
    // The card is unmounted before its bytes are edited and then mounted through a new VfsFat, so
    // no state of the old volume object can hide the damage. FAT directory entries are 32 bytes:
    // an 11-byte padded name, the attributes at 11 (0x10 is a directory), and the first cluster in
    // bytes 20-21 and 26-27, where zero in a ".." entry means the root. Directories a, b and c
    // have one such entry each, hence the 3.
    std::string out = run(std::string(kCard) +
                          "storage.mount(card, '/sd')\n"
                          "os.mkdir('/sd/a')\n"
                          "os.mkdir('/sd/a/b')\n"
                          "os.mkdir('/sd/a/b/c')\n"
                          "with open('/sd/a/b/c/f.txt', 'w') as f:\n"
                          "    f.write('kept')\n"
                          "storage.umount('/sd')\n"
                          "d = disk.data\n"
                          "n = 0\n"
                          "for off in range(0, len(d), 32):\n"
                          "    if d[off:off + 11] == b'..         ' and d[off + 11] & 0x10:\n"
                          "        d[off + 20] = d[off + 21] = d[off + 26] = d[off + 27] = 0\n"
                          "        n += 1\n"
                          "print(n)\n"
                          "storage.mount(storage.VfsFat(disk), '/sd')\n"
                          "os.chdir('/sd/a/b')\n"
                          "print(err(os.rename, '/sd/a', 'c/d'), err(os.rename, '/sd/a', '/sd/A/b/c/d'))\n"
                          "print(err(os.rename, '/sd/a/b', '../b/c/x'), err(os.rename, '/sd/a', './c/./d'))\n"
                          "os.chdir('/')\n"
                          "print(os.listdir('/sd'), os.listdir('/sd/a/b/c'), open('/sd/a/b/c/f.txt').read())\n"
                          "os.rename('/sd/a/b/c', '/sd/c')\n"
                          "os.rename('/sd/a', '/sd/ab')\n"
                          "print(sorted(os.listdir('/sd')))\n");
    // From /sd/a/b, 'c/d' means /sd/a/b/c/d, which is below /sd/a, so the move is refused. The
    // other three reach the same answer through upper case, "..", and "." components. The last two
    // renames must work: c moves up out of the subtree, and /sd/ab merely begins with the same
    // letters as /sd/a, so a plain prefix comparison would wrongly refuse it.
    EXPECT_EQ(out,
              "3\n"
              "OSError [Errno 22] Invalid argument OSError [Errno 22] Invalid argument\n"
              "OSError [Errno 22] Invalid argument OSError [Errno 22] Invalid argument\n"
              "['a'] ['f.txt'] kept\n"
              "['ab', 'c']\n");
}

TEST_F(OsStorage, RemountDecidesWhoMayWriteTheDrive) {
    std::string out =
        run("import os, storage\n"
            "def err(f, *a):\n"
            "    try:\n"
            "        f(*a)\n"
            "    except OSError as e:\n"
            "        return e.errno\n"
            "    return 'ok'\n"
            "storage.remount('/', readonly=True)\n"
            "print(storage.getmount('/').readonly, err(open, '/new.txt', 'w'), err(os.mkdir, '/d'),"
            " err(os.remove, '/code.py'), err(os.rename, '/code.py', '/x.py'), open('/code.py').read() != '')\n"
            "storage.remount('/', readonly=False)\n"
            "print(storage.getmount('/').readonly, err(open, '/new.txt', 'w'), err(os.mkdir, '/d'))\n"
            "print(err(storage.remount, '/lib'), err(storage.remount, '/lib', True))\n"
            "storage.remount('/', True, disable_concurrent_write_protection=True)\n"
            "print(err(os.rmdir, '/d'))\n");
    // Read-only stops the four changes with error 30, but reading still works. /lib is a
    // directory, not a mount point, so remount gives 22 with or without the flag. In the last step
    // the drive is remounted read-only with the protection disabled, and rmdir succeeds all the
    // same.
    EXPECT_EQ(out, "True 30 30 30 30 True\nFalse ok ok\n22 22\nok\n");
    // The computer's side of the same flags: writable by USB while the program may not write.
    run("import storage\nstorage.remount('/', readonly=True)\n");
    // While the protection is on, one side writes at a time: readonly=True hands the drive to the
    // computer and readonly=False hands it back to the program.
    EXPECT_TRUE(filesystem_is_writable_by_usb(filesystem_fenlock()));
    EXPECT_FALSE(filesystem_is_writable_by_python(filesystem_fenlock()));
    run("import storage\nstorage.remount('/', readonly=False)\n");
    EXPECT_FALSE(filesystem_is_writable_by_usb(filesystem_fenlock()));
    EXPECT_TRUE(filesystem_is_writable_by_python(filesystem_fenlock()));
}

TEST_F(OsStorage, UsbDriveCallsRefuse) {
    // The program catches RuntimeError alone, so a call that returned normally would print nothing
    // and one that raised another type would end the run; both miss the expected two lines.
    EXPECT_EQ(run("import storage\nfor f in [storage.disable_usb_drive, storage.enable_usb_drive]:\n    try:\n"
                  "        f()\n    except RuntimeError as e:\n        print(e)\n"),
              "Cannot change USB devices now\nCannot change USB devices now\n");
}

// At namespace scope because the handler receives only an int and has no other way to find the
// jump target.
jmp_buf rebooted;
// Takes the place of the restart and must not return to its caller. The jump is valid only while
// the test that called setjmp is still running, so the handler is removed as soon as control is
// back.
[[noreturn]] void catch_reboot(int) { longjmp(rebooted, 1); }

TEST_F(OsStorage, EraseFilesystemRestartsWithAFreshDrive) {
    EXPECT_EQ(run("import storage\nstorage.erase_filesystem(extended=True)\n"),
              "EXC: NotImplementedError('extended=True',)");
    // These two entries are what the erase must remove; without them, the final listing would look
    // the same even if nothing had been erased.
    ASSERT_EQ(run("import os\nos.mkdir('/mine')\nopen('/lib/m.py', 'w').close()\n"), "");
    tw_kernel_set_time_scale(50);  // the one-second wait before the erase
    tw_set_reboot_handler(catch_reboot);
    tw_log_set_fd(-1);
    // Assigned only after the jump has landed. A plain local changed between setjmp and longjmp
    // would have an indeterminate value afterwards.
    bool reset = false;
    static const std::string erase = "import storage\nstorage.erase_filesystem()\n";  // outlives the jump
    // setjmp returns 0 on the direct call and 1 when the handler jumps back. If run returns
    // normally instead, reset stays false and the ASSERT below reports it.
    if (setjmp(rebooted) == 0) {
        run(erase);
    } else {
        reset = true;
        // gtest allows one stdout capture at a time, so the next run could not start its own while
        // this one was open.
        testing::internal::GetCapturedStdout();  // the run never returned to stop capturing
    }
    // The three hooks are restored before the ASSERT, which may leave the function, so a failure
    // here cannot carry them into later tests.
    tw_log_set_fd(2);
    tw_set_reboot_handler(nullptr);
    tw_kernel_set_time_scale(1);
    ASSERT_TRUE(reset) << "erase_filesystem returned";
    // The board starts again: the chip holds the starter set only.
    supervisor_flash_deinit_for_tests();
    // The flash layer is restarted on the image that is still open, so what follows is read from
    // the erased chip and not from state held in memory.
    supervisor_flash_init();
    start_interpreter();
    ASSERT_TRUE(filesystem_init(false, false));
    // The same names as on the untouched drive: /mine and /lib/m.py are gone.
    EXPECT_EQ(run("import os\nprint(sorted(os.listdir('/')), os.listdir('/lib'))\n"),
              "['.Trash-1000', '.Trashes', '.fseventsd', '.metadata_never_index', 'code.py', 'lib', 'sd', "
              "'settings.toml'] []\n");
}

}  // namespace
