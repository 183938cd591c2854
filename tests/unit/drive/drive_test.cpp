// The internal drive over the simulated flash: starter files on a blank chip, the block view with
// its synthesized MBR, delayed write-back and its bookkeeping, the write rules and the lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "lib/fat/fat_disk.h"
#include "supervisor/internal_flash.h"
#include "py/ovstate.h"
#include "rtos/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/tick.h"
#include "tw_flash_sim.h"
#include "tests/support/host_start.h"

namespace {

// Exercises the internal drive at two levels, so a check can compare what the FAT engine and
// disk_read see with what flash_read finds on the simulated chip. The fixture gives each test its
// own temporary image, and filesystem_init formats and mounts it before files are used. Writes
// wait in a RAM cache until filesystem_flush, supervisor_flash_flush or the tick countdown moves
// them to the chip, so a test flushes before it reads the chip. Drive block numbers are one above
// flash block numbers, because drive block 0 is the synthesized MBR. The settings test stores its
// own settings.toml on such a drive and reads it back by key.
class Drive : public ::testing::Test {
protected:
    // The counters are cleared last, so erases made by supervisor_flash_init do not enter a test's
    // totals. If the chip cannot be opened, the fatal assertion keeps the test body from running.
    void SetUp() override {
        path_ = tw_host_temp_path("tw-drive");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        tw_flash_reset_counters();
    }
    // Injected failures and the power cut are disarmed first, or the flush below could hit one
    // that a test left armed. The flush needs the flash layer still running, and the fault counter
    // is read after it so that the last write-back is covered too.
    void TearDown() override {
        tw_flash_fail(TW_FLASH_OP_ERASE, 0, 0);
        tw_flash_power_cut_at(0);
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        EXPECT_EQ(tw_flash_program_faults(), 0u);
        tw_flash_close();
        unlink(path_.c_str());
    }
    // Reopens the chip as after a reset (the RAM cache is gone).
    void reboot() {
        // The simulated chip stays open, so its contents survive while the layer above starts
        // again. Both callers then run filesystem_init to mount the volume anew.
        supervisor_flash_deinit_for_tests();
        supervisor_flash_init();
    }
    fs_user_mount_t *vfs() { return filesystem_fenlock(); }
    FATFS *fs() { return &filesystem_fenlock()->fatfs; }
    // Returns a set, so the order of directory entries does not matter. An empty name from
    // f_readdir marks the end of the directory. EXPECT is used because a fatal ASSERT cannot stand
    // in a function that returns a value.
    std::set<std::string> listdir(const char *path) {
        std::set<std::string> names;
        FF_DIR d;
        FILINFO fi;
        EXPECT_EQ(f_opendir(fs(), &d, path), FR_OK) << path;
        while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.insert(fi.fname);
        f_closedir(&d);
        return names;
    }
    // Reads at most 256 bytes, so a longer file comes back cut short without an error. The string
    // is built from the byte count, not up to a zero byte.
    std::string contents(const char *path) {
        FIL fp;
        EXPECT_EQ(f_open(fs(), &fp, path, FA_READ), FR_OK) << path;
        char buf[256];
        UINT br = 0;
        f_read(&fp, buf, sizeof buf, &br);
        f_close(&fp);
        return std::string(buf, br);
    }
    std::string path_;
};

TEST_F(Drive, BlankFlashGetsExactlyTheStarterSet) {
    // The first argument permits formatting a blank chip, the second forces a new format. The
    // refused call must leave the chip in a state that the permitted call can still format.
    ASSERT_FALSE(filesystem_init(false, false)) << "a blank chip is not formatted without permission";
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    // Starting the drive also registers it: the same static entry becomes the head of the mount
    // table and the current volume.
    EXPECT_EQ(OV_STATE_VM(vfs_mount_table), &_fenlock_vfs);
    EXPECT_EQ(OV_STATE_VM(vfs_cur), &_fenlock_vfs);
    EXPECT_STREQ(_fenlock_vfs.str, "/");
    // The comparison is exact, so an additional starter file fails here as well as a missing one.
    // A new starter file also changes the file count expected from fsck.fat further down.
    EXPECT_EQ(listdir("/"), (std::set<std::string>{".fseventsd", ".metadata_never_index", ".Trashes", ".Trash-1000",
                                                   "sd", "settings.toml", "code.py", "lib"}));
    EXPECT_EQ(listdir("/.fseventsd"), std::set<std::string>{"no_log"});
    EXPECT_EQ(listdir("/sd"), std::set<std::string>{"placeholder.txt"});
    EXPECT_TRUE(listdir("/lib").empty());
    EXPECT_EQ(contents("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(contents("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");
    EXPECT_EQ(contents("/settings.toml"), "");
    char label[40];
    DWORD vsn;
    ASSERT_EQ(f_getlabel(fs(), label, &vsn), FR_OK);
    EXPECT_STREQ(label, "FENLOCK");

    // Everything is on the chip: a fresh start finds the volume and writes nothing.
    reboot();
    // Reset after the reboot, so that the zero erases expected below cover just the mount, the
    // read and the flush.
    tw_flash_reset_counters();
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_EQ(contents("/code.py"), "print(\"Hello World!\")\n");
    filesystem_flush();
    EXPECT_EQ(tw_flash_total_erases(), 0u);

    // A forced format starts over.
    FIL fp;
    ASSERT_EQ(f_open(fs(), &fp, "/extra.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    f_close(&fp);
    // Force is enough by itself: permission to create is false here and the volume being replaced
    // is intact.
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(listdir("/").count("extra.txt"), 0u);
}

// A flash that holds data but does not mount (here a boot sector without its 0x55 0xAA signature,
// the volume otherwise intact) is not formatted at start-up and nothing is written to it; only the
// forced format (storage.erase_filesystem) starts afresh.
TEST_F(Drive, DamagedVolumeIsNeverFormattedAtStart) {
    ASSERT_TRUE(filesystem_init(true, false));
    FIL fp;
    ASSERT_EQ(f_open(fs(), &fp, "/keep.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&fp, "precious", 8, &bw), FR_OK);
    f_close(&fp);
    // flash_read below goes straight to the chip, so the volume has to leave the RAM cache first.
    filesystem_flush();
    const struct device *dev = board_external_flash();
    // An erase clears a whole page of 4096 bytes, which is eight blocks of 512. The page is
    // therefore read, changed in memory, erased and written back complete; otherwise the seven
    // blocks after the boot sector would be lost as well.
    std::vector<uint8_t> page(4096);
    ASSERT_EQ(flash_read(dev, 0, page.data(), page.size()), 0);
    // The chip holds the bare volume without an MBR, so the signature of its boot sector lies at
    // chip offsets 510 and 511.
    page[510] = 0;
    page[511] = 0;
    ASSERT_EQ(flash_erase(dev, 0, page.size()), 0);
    ASSERT_EQ(flash_write(dev, 0, page.data(), page.size()), 0);
    auto image = [&] {
        std::vector<uint8_t> all(supervisor_flash_get_block_count() * 512);
        EXPECT_EQ(flash_read(dev, 0, all.data(), all.size()), 0);
        return all;
    };
    // Taken after the damage was done, so the later comparison shows only what the start-up
    // attempt changed.
    std::vector<uint8_t> before = image();
    // Drops cached blocks, so the mount has to read the damaged boot sector from the chip.
    reboot();
    tw_flash_reset_counters();
    // Permission to format is given here and the call must still refuse, because that permission
    // covers a blank chip only.
    EXPECT_FALSE(filesystem_init(true, false));
    EXPECT_FALSE(filesystem_present());
    filesystem_flush();
    EXPECT_EQ(tw_flash_total_erases(), 0u);
    // Flash can be programmed without an erase, which the erase counter would miss; comparing
    // every byte catches that too.
    EXPECT_TRUE(image() == before) << "the damaged volume was written";
    // The forced format still starts afresh.
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(listdir("/").count("keep.txt"), 0u);
    EXPECT_EQ(listdir("/").count("code.py"), 1u);
}

// Runs a shell command; its output and exit status.
std::string shell(const std::string &cmd, int *status) {
    std::string out;
    // Error output is merged in, so a tool's complaint or a missing tool shows up in the failure
    // message. The status is the raw value from pclose: 0 means a normal exit with code 0, while
    // on Linux exit code 1 arrives as 256.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

TEST_F(Drive, ToolsOfAComputerAgreeWithTheFormattedFlash) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    // The volume starts at flash block 0 (drive block 1, behind the synthesized MBR): the flash
    // area as written is the bare volume.
    std::string img = path_ + ".img";
    {
        std::vector<uint8_t> all((supervisor_flash_get_block_count()) * 512);
        ASSERT_EQ(flash_read(board_external_flash(), 0, all.data(), all.size()), 0);
        FILE *f = fopen(img.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }
    int st;
    // With -n the tool only checks and leaves the image unchanged, so the mtools commands below
    // read the same bytes.
    std::string out = shell("/usr/sbin/fsck.fat -n " + img, &st);
    // A fresh drive is clean: fsck.fat prints its name, the counts and nothing else.
    std::string rest;
    // Splits the output into lines and collects those that are not expected. The tool's name line,
    // empty lines and the summary containing " files, " are skipped, so a single warning makes
    // rest non-empty. A last line without a newline moves the position to the end, which stops the
    // loop.
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        if (line.rfind("fsck.fat", 0) == 0 || line.empty() || line.find(" files, ") != std::string::npos) {
            continue;
        }
        rest += line + "\n";
    }
    EXPECT_EQ(rest, "") << out;
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("11 files"), std::string::npos) << out;
    out = shell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + img + " ::/", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("FENLOCK"), std::string::npos) << out;
    // mdir prints a short name and its extension in separate columns without the dot, so code.py
    // and settings.toml are searched by their stems.
    for (const char *name :
         {"code", "settings", "lib", "sd", ".fseventsd", ".Trashes", ".Trash-1000", ".metadata_never_index"}) {
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    }
    out = shell("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::/code.py", &st);
    EXPECT_EQ(out, "print(\"Hello World!\")\n");
    unlink(img.c_str());
}

TEST_F(Drive, BlockViewHasASynthesizedMbr) {
    ASSERT_TRUE(filesystem_init(true, false));
    uint32_t count = supervisor_flash_get_block_count();
    uint8_t b0[512], again[512];
    ASSERT_EQ(disk_read(vfs(), b0, 0, 1), RES_OK);
    // Block 0 is made up on each read and not stored, so two reads must agree byte for byte.
    ASSERT_EQ(disk_read(vfs(), again, 0, 1), RES_OK);
    EXPECT_EQ(memcmp(b0, again, 512), 0);
    for (int i = 0; i < 446; i++) ASSERT_EQ(b0[i], 0) << i;
    // First half of the partition entry at offset 446: status 0 for not active, the start address,
    // type 0x06 for FAT16 and the end address. The cylinder, head and sector fields are all 0xFF,
    // which leaves the two LBA fields that follow to locate the volume.
    const uint8_t entry[8] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(b0 + 446, entry, 8), 0);
    uint32_t lba, size;
    // The fields sit at 446 + 8 and 446 + 12, which are not multiples of four, hence memcpy
    // instead of a cast. They are stored little-endian, so the direct comparison relies on a
    // little-endian host.
    memcpy(&lba, b0 + 454, 4);
    memcpy(&size, b0 + 458, 4);
    EXPECT_EQ(lba, 1u);
    EXPECT_EQ(size, count);
    // The other three partition entries, 3 * 16 = 48 bytes from 462 up to the signature at 510,
    // are empty.
    for (int i = 462; i < 510; i++) ASSERT_EQ(b0[i], 0) << i;
    EXPECT_EQ(b0[510], 0x55);
    EXPECT_EQ(b0[511], 0xAA);

    DWORD n = 0;
    ASSERT_EQ(disk_ioctl(vfs(), GET_SECTOR_COUNT, &n), RES_OK);
    EXPECT_EQ(n, count + 1) << "the USB-visible count is the MBR plus the flash blocks";

    // Blocks 1.. are the flash blocks; a read of two from 0 continues with flash block 0.
    uint8_t two[1024], flash0[512];
    ASSERT_EQ(disk_read(vfs(), two, 0, 2), RES_OK);
    // Read through the flash layer and not from the chip, so blocks still waiting in the cache are
    // seen here as they are by disk_read.
    ASSERT_EQ(supervisor_flash_read_blocks(flash0, 0, 1), 0u);
    EXPECT_EQ(memcmp(two, b0, 512), 0);
    EXPECT_EQ(memcmp(two + 512, flash0, 512), 0);

    // Writing block 0 alone is dropped; a write from 0 over more blocks fails and writes nothing.
    uint8_t junk[1024];
    memset(junk, 0x5A, sizeof junk);
    EXPECT_EQ(disk_write(vfs(), junk, 0, 1), RES_OK);
    // If only the MBR part were dropped, the second half of junk would overwrite flash block 0,
    // the boot sector of the volume. The read that follows proves that neither block changed.
    EXPECT_EQ(disk_write(vfs(), junk, 0, 2), RES_ERROR);
    ASSERT_EQ(disk_read(vfs(), two, 0, 2), RES_OK);
    EXPECT_EQ(memcmp(two, b0, 512), 0);
    EXPECT_EQ(memcmp(two + 512, flash0, 512), 0);

    // Past the end fails.
    EXPECT_EQ(disk_read(vfs(), two, count + 1, 1), RES_ERROR);
}

TEST_F(Drive, WriteBackAfterTheCountdownWithOneErasePerPage) {
    ASSERT_TRUE(filesystem_init(true, false));
    uint32_t blk = 100;  // flash blocks 100 and 101 (drive blocks 101, 102) share a page
    uint8_t a[512], b[512], r[512];
    // Gives both blocks known contents on the chip. Going from 0x01 to 0x11 or 0x22 then has to
    // turn 0 bits into 1, which flash does only through an erase, so the rewrite below must erase
    // the page.
    memset(a, 0x01, 512);
    ASSERT_EQ(disk_write(vfs(), a, blk + 1, 1), RES_OK);
    ASSERT_EQ(disk_write(vfs(), a, blk + 2, 1), RES_OK);
    filesystem_flush();
    ASSERT_FALSE(filesystem_is_dirty());
    // Kept as a baseline, because the check is about the one reference the dirty drive adds,
    // however many are held already.
    int ticks_before = supervisor_tick_enable_count();
    tw_flash_reset_counters();

    // Rewriting both: readable at once, on the chip only after the write-back, with one erase.
    memset(a, 0x11, 512);
    memset(b, 0x22, 512);
    ASSERT_EQ(disk_write(vfs(), a, blk + 1, 1), RES_OK);
    ASSERT_EQ(disk_write(vfs(), b, blk + 2, 1), RES_OK);
    EXPECT_TRUE(filesystem_is_dirty());
    EXPECT_EQ(supervisor_tick_enable_count(), ticks_before + 1) << "one tick reference while dirty";
    ASSERT_EQ(disk_read(vfs(), r, blk + 1, 1), RES_OK);
    EXPECT_EQ(memcmp(r, a, 512), 0);

    // The countdown: 999 ticks request nothing, the 1000th asks for the write-back.
    for (int i = 0; i < 999; i++) filesystem_tick();
    filesystem_background();
    EXPECT_TRUE(filesystem_is_dirty());
    filesystem_tick();
    filesystem_background();
    EXPECT_FALSE(filesystem_is_dirty());
    EXPECT_EQ(filesystem_flush_countdown(), 1000u);
    EXPECT_EQ(supervisor_tick_enable_count(), ticks_before);
    // 100 * 512 / 4096 is 12 in whole numbers. Page 12 holds flash blocks 96 to 103 and so both
    // written blocks.
    EXPECT_EQ(tw_flash_erase_count(blk * 512 / 4096), 1u) << "two writes into one page cost one erase";
    EXPECT_EQ(tw_flash_total_erases(), 3u) << "the page and the journal's two pages";
    uint8_t chip[512];
    ASSERT_EQ(flash_read(board_external_flash(), off_t(blk * 512), chip, 512), 0);
    EXPECT_EQ(memcmp(chip, a, 512), 0);
    ASSERT_EQ(flash_read(board_external_flash(), off_t((blk + 1) * 512), chip, 512), 0);
    EXPECT_EQ(memcmp(chip, b, 512), 0);
}

// On the board the countdown runs on the supervisor tick and the write-back in its background work.
TEST_F(Drive, SupervisorTickRunsTheWriteBack) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    uint8_t a[512];
    memset(a, 0x05, 512);
    ASSERT_EQ(disk_write(vfs(), a, 101, 1), RES_OK);
    ASSERT_TRUE(filesystem_is_dirty());
    // Same countdown as above, but driven through supervisor_tick. The write-back is run by
    // background_callback_run_all, so it cannot happen inside the tick itself.
    for (int i = 0; i < 999; i++) supervisor_tick();
    background_callback_run_all();
    EXPECT_TRUE(filesystem_is_dirty());
    supervisor_tick();
    background_callback_run_all();
    EXPECT_FALSE(filesystem_is_dirty());
    uint8_t chip[512];
    // Drive block 101 is flash block 100, at byte 51200 of the chip.
    ASSERT_EQ(flash_read(board_external_flash(), off_t(100 * 512), chip, 512), 0);
    EXPECT_EQ(memcmp(chip, a, 512), 0);
}

TEST_F(Drive, FailedWriteBackKeepsTheDriveDirty) {
    ASSERT_TRUE(filesystem_init(true, false));
    uint8_t a[512];
    memset(a, 0x03, 512);
    ASSERT_EQ(disk_write(vfs(), a, 101, 1), RES_OK);
    filesystem_flush();
    // 0x33 needs bits that are 0 in the flushed 0x03, so this write-back cannot avoid the erase
    // that is about to fail.
    memset(a, 0x33, 512);
    ASSERT_EQ(disk_write(vfs(), a, 101, 1), RES_OK);
    // Taken while the drive is dirty, so an equal count after the failure means the tick reference
    // is still held.
    int ticks = supervisor_tick_enable_count();
    // Arms a single erase failure: the first flush meets it and the second runs through. The chip
    // contents at the end show that the data stayed in the cache between the two.
    tw_flash_fail(TW_FLASH_OP_ERASE, 0, 1);
    supervisor_flash_flush();
    EXPECT_TRUE(filesystem_is_dirty()) << "the rows did not reach the chip";
    EXPECT_EQ(supervisor_tick_enable_count(), ticks) << "the countdown keeps running for the retry";
    supervisor_flash_flush();
    EXPECT_FALSE(filesystem_is_dirty());
    uint8_t chip[512];
    ASSERT_EQ(flash_read(board_external_flash(), off_t(100 * 512), chip, 512), 0);
    EXPECT_EQ(memcmp(chip, a, 512), 0);
}

TEST_F(Drive, WriteRulesAndTheCooperativeLock) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *v = vfs();
    // c, u and i are the three flags set in the loop: concurrent write protection, writable by USB
    // and ignore protection. With c off both sides may write. With c on exactly one may, USB if u
    // is set and Python if not. With i on both may write again, whatever u says.
    struct Case {
        bool c, u, i, python, usb;
    } cases[] = {
        {false, false, false, true, true}, {false, true, false, true, true}, {true, false, false, true, false},
        {true, true, false, false, true},  {true, true, true, true, true},   {true, false, true, true, true},
    };
    for (const Case &k : cases) {
        filesystem_set_concurrent_write_protection(v, k.c);
        filesystem_set_writable_by_usb(v, k.u);
        filesystem_set_ignore_write_protection(v, k.i);
        EXPECT_EQ(filesystem_is_writable_by_python(v), k.python) << k.c << k.u << k.i;
        EXPECT_EQ(filesystem_is_writable_by_usb(v), k.usb) << k.c << k.u << k.i;
    }
    // Python may not write: the engine sees write protection.
    filesystem_set_ignore_write_protection(v, false);
    filesystem_set_concurrent_write_protection(v, true);
    filesystem_set_writable_by_usb(v, true);
    // The volume is mounted again after each change of the flags, before f_mkdir tries to write.
    ASSERT_EQ(f_mount(fs()), FR_OK);
    EXPECT_EQ(f_mkdir(fs(), "/nope"), FR_WRITE_PROTECTED);
    filesystem_set_writable_by_usb(v, false);
    ASSERT_EQ(f_mount(fs()), FR_OK);
    EXPECT_EQ(f_mkdir(fs(), "/yes"), FR_OK);

    // Python's side of the lock counts its holders, while blockdev_lock needs it free. Two locks
    // and one unlock leave one holder, so the USB side is refused until the second unlock. The
    // last pair shows that blockdev_unlock releases it and leaves the lock free for TearDown.
    EXPECT_TRUE(filesystem_lock(v));
    EXPECT_TRUE(filesystem_lock(v));
    filesystem_unlock(v);
    EXPECT_FALSE(blockdev_lock(v)) << "one unlock of two does not release the flag";
    filesystem_unlock(v);
    EXPECT_TRUE(blockdev_lock(v));
    EXPECT_FALSE(filesystem_lock(v)) << "the USB host holds the drive";
    blockdev_unlock(v);
    EXPECT_TRUE(filesystem_lock(v));
    filesystem_unlock(v);
}

TEST_F(Drive, PathToVolume) {
    ASSERT_TRUE(filesystem_init(true, false));
    const char *under = nullptr;
    EXPECT_EQ(filesystem_for_path("/lib/x.py", &under), vfs());
    EXPECT_STREQ(under, "/lib/x.py");
    EXPECT_EQ(filesystem_for_path("/", &under), vfs());
    EXPECT_STREQ(under, "/");
    // A second volume at /sd is found first and gets the path inside it.
    static fs_user_mount_t other;
    // The 3 is the length of "/sd" and must match the string. Only the address of other is
    // compared, so it needs no file system in it.
    ov_vfs_mount_t sd = {"/sd", 3, OV_OBJ_FROM_PTR(&other), &_fenlock_vfs};
    OV_STATE_VM(vfs_mount_table) = &sd;
    // A mount point matches only where the path ends or continues with a slash. "/sdx" starts with
    // "/sd" but goes on with x, so it falls through to the drive at the root. The mount point
    // itself gives "/" as the inside path, not an empty string.
    struct {
        const char *path;
        void *vol;
        const char *inside;
    } table[] = {{"/sd", &other, "/"}, {"/sd/a/b", &other, "/a/b"}, {"/sdx", vfs(), "/sdx"}, {"/s", vfs(), "/s"}};
    for (auto &t : table) {
        ov_vfs_mount_t *m = ov_vfs_lookup_path(t.path, &under);
        // Both markers are ruled out with fatal assertions, because m->obj is read next and
        // neither marker is a real entry.
        ASSERT_NE(m, OV_VFS_NONE) << t.path;
        ASSERT_NE(m, OV_VFS_ROOT) << t.path;
        EXPECT_EQ(OV_OBJ_TO_PTR(m->obj), t.vol) << t.path;
        EXPECT_STREQ(under, t.inside) << t.path;
    }
    // The bare root yields the marker and not the drive's entry, whereas filesystem_for_path above
    // maps the same path to the drive.
    EXPECT_EQ(ov_vfs_lookup_path("/", &under), OV_VFS_ROOT);
    // Relative paths go to the current volume unchanged.
    OV_STATE_VM(vfs_cur) = &sd;
    EXPECT_EQ(ov_vfs_lookup_path("rel", &under), &sd);
    EXPECT_STREQ(under, "rel");
    // sd lives on this function's stack, so the table and the current volume must stop pointing at
    // it before the test returns.
    OV_STATE_VM(vfs_mount_table) = &_fenlock_vfs;
    OV_STATE_VM(vfs_cur) = &_fenlock_vfs;
}

}  // namespace

// ---- settings reader --------------------------------------------------------------------------

#include "supervisor/shared/settings.h"

namespace {

TEST_F(Drive, SettingsTable) {
    ASSERT_TRUE(filesystem_init(true, false));
    // Also parsed by tomllib in settings_toml_check.py: keep its valid lines valid TOML.
    static const char toml[] =
        "# comment line\n"
        "PLAIN = \"hello\"\n"
        "  SPACED\t=   \"a b\"   # trailing comment\n"
        "ACCENT = \"a\\u00E9\"\n"
        "BIG = \"\\U0001F600\"\n"
        "ESC = \"q\\\"b\\\\t\\tn\"\n"
        "EMPTY = \"\"\n"
        "HEX = 0x20\n"
        "NUM = 12   # twelve\n"
        "NEG = -7\n"
        "FLOAT = 1.5\n"
        "FOOBAR = \"long\"\n"
        "FITS = \"12345678901234567890123456789012\"\n"
        "TOO_LONG = \"123456789012345678901234567890123\"\n"
        "BADTAIL = \"x\" y\n"
        "OPEN_QUOTE = \"abc\n"
        "BADHEX = \"\\u00G9\"\n"
        "BADCP = \"\\U00110000\"\n"
        "NOVALUE =\n"
        "WORDS = twelve\n"
        "[section]\n"
        "AFTER = \"hidden\"\n";
    FIL fp;
    ASSERT_EQ(f_open(fs(), &fp, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    // One byte less than the array, so the terminating zero of the literal does not get into the
    // file.
    ASSERT_EQ(f_write(&fp, toml, sizeof toml - 1, &bw), FR_OK);
    f_close(&fp);

    struct StrCase {
        const char *key;
        settings_err_t code;
        const char *value;
    } strs[] = {
        {"PLAIN", SETTINGS_OK, "hello"},
        {"SPACED", SETTINGS_OK, "a b"},
        {"ACCENT", SETTINGS_OK, "a\xC3\xA9"},
        {"BIG", SETTINGS_OK, "\xF0\x9F\x98\x80"},
        {"ESC", SETTINGS_OK, "q\"b\\t\tn"},
        {"EMPTY", SETTINGS_OK, ""},
        {"FITS", SETTINGS_OK, "12345678901234567890123456789012"},
        {"TOO_LONG", SETTINGS_ERR_LENGTH, nullptr},
        {"BADTAIL", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"OPEN_QUOTE", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"BADHEX", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"BADCP", SETTINGS_ERR_UNICODE, nullptr},
        {"NOVALUE", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"HEX", SETTINGS_ERR_BAD_VALUE, nullptr},  // not quoted
        {"FOO", SETTINGS_ERR_NOT_FOUND, nullptr},  // only the start of FOOBAR
        {"AFTER", SETTINGS_ERR_NOT_FOUND, nullptr},
        {"spaced", SETTINGS_ERR_NOT_FOUND, nullptr},
    };
    for (const StrCase &c : strs) {
        // Sized for FITS: 32 characters and the terminating zero fill it exactly, and the 33
        // characters of TOO_LONG do not fit.
        char buf[33];
        testing::internal::CaptureStdout();
        settings_err_t r = settings_get_str(c.key, buf, sizeof buf);
        // The capture ends before the first check, so failure messages of the test itself are not
        // swallowed.
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.code) << c.key;
        if (c.value && r == SETTINGS_OK) {
            EXPECT_STREQ(buf, c.value) << c.key;
        }
        if (c.code == SETTINGS_ERR_LENGTH) {
            EXPECT_NE(printed.find("Internal error"), std::string::npos) << printed;
        }
        // A missing key must stay silent, unlike a malformed value, which is reported with its
        // key.
        if (c.code == SETTINGS_ERR_NOT_FOUND) {
            EXPECT_EQ(printed, "") << c.key;
        }
        if (c.code == SETTINGS_ERR_BAD_VALUE) {
            EXPECT_EQ(printed, std::string("An error occurred while retrieving '") + c.key + "':\r\nInvalid format\n");
        }
    }

    struct IntCase {
        const char *key;
        settings_err_t code;
        ov_int_t value;
    } ints[] = {
        {"HEX", SETTINGS_OK, 32},
        {"NUM", SETTINGS_OK, 12},
        {"NEG", SETTINGS_OK, -7},
        {"FLOAT", SETTINGS_ERR_BAD_VALUE, 0},
        {"WORDS", SETTINGS_ERR_BAD_VALUE, 0},
        {"PLAIN", SETTINGS_ERR_BAD_VALUE, 0},
        {"NOPE", SETTINGS_ERR_NOT_FOUND, 0},
    };
    for (const IntCase &c : ints) {
        // -1 is none of the expected values, so a call that reports success without storing a
        // number fails the comparison.
        ov_int_t v = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(settings_get_int(c.key, &v), c.code) << c.key;
        testing::internal::GetCapturedStdout();
        if (c.code == SETTINGS_OK) {
            EXPECT_EQ(v, c.value) << c.key;
        }
    }

    // The raw text of a value, quoted or not, and the buffer's exact limit.
    char raw[8];
    bool quoted;
    // The file has spaces and a comment after the 12; the raw text must end before them.
    EXPECT_EQ(settings_get_buf_terminated("NUM", raw, sizeof raw, &quoted), SETTINGS_OK);
    EXPECT_STREQ(raw, "12");
    EXPECT_FALSE(quoted);
    // hello has 5 characters and needs a sixth byte for the terminating zero, so a limit of 6 fits
    // and 5 does not.
    EXPECT_EQ(settings_get_buf_terminated("PLAIN", raw, 6, &quoted), SETTINGS_OK);
    EXPECT_EQ(settings_get_buf_terminated("PLAIN", raw, 5, &quoted), SETTINGS_ERR_LENGTH);

    // No file: as a missing key for callers, but its own code.
    ASSERT_EQ(f_unlink(fs(), "/settings.toml"), FR_OK);
    ov_int_t unused;
    EXPECT_EQ(settings_get_int("NUM", &unused), SETTINGS_ERR_OPEN);
}

}  // namespace
