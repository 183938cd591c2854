// The USB device set-up and the mass-storage disk: the recorded device, the disk driver's rules,
// and the computer's view of the drive through real NBD clients and filesystem tools.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/internal_flash.h"
#include "lib/fat/fat.h"
#include "rtos/usb.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "shared-module/usb_cdc/__init__.h"
#include "supervisor/usb.h"
#include "tw_flash_sim.h"
#include "tw_standin.h"

#include "interp.h"

namespace {

// Bytes in a disk block. The partition starts one block into the export, hence the 512 in the tool
// commands below.
constexpr uint32_t BLOCK = 512;

// Hooks over the default drive with switches and counters.
struct Drive {
    // Answers given by the second and third hook. A test flips them between driver calls to change
    // the rules under a running device.
    bool writable = true, lock_free = true;
    // Counted by the last three hooks. They keep growing within a test, so a test compares them
    // with an earlier value or with each other.
    int suspends = 0, resumes = 0, triggers = 0;
    // The volume whose window has to follow host writes; null while a test has none.
    FATFS *volume = nullptr;
} drive;

// One block more than the flash holds, because block 0 is a partition table made up on each read.
// Host block b is therefore flash block b - 1.
uint32_t view_count() { return supervisor_flash_get_block_count() + 1; }
// Returns 0 on success, like the flash call it wraps. A read of 3 blocks from block 0 yields the
// table followed by flash blocks 0 and 1.
uint32_t view_read(uint8_t *d, uint32_t b, uint32_t n) {
    if (b == 0) {
        uint32_t r = 0;
        memset(d, 0, BLOCK);
        // The first partition entry starts at byte 446 and has its type at offset 4, its first
        // block at 8 and its length at 12. The tests look for this type as (0x06) in the output of
        // mmls.
        d[446 + 4] = 6;
        // The low byte of a four-byte little-endian number; the memset has cleared the other
        // three.
        d[446 + 8] = 1;
        uint32_t c = supervisor_flash_get_block_count();
        memcpy(d + 446 + 12, &c, 4);
        // Partition tools accept the block as a table only with these two closing bytes.
        d[510] = 0x55;
        d[511] = 0xaa;
        if (n > 1) r = supervisor_flash_read_blocks(d + BLOCK, 0, n - 1);
        return r;
    }
    return supervisor_flash_read_blocks(d, b - 1, n);
}
uint32_t view_write(const uint8_t *s, uint32_t b, uint32_t n) {
    // Block 0 has no flash behind it, so a write of just that block succeeds and is dropped. A
    // longer write starting there fails as a whole.
    if (b == 0) return n == 1 ? 0 : 1;
    return supervisor_flash_write_blocks(s, b - 1, n);
}
// Filled by position, so the order has to match the fields of usb_msc_hooks_t. Lambdas without
// captures convert to plain function pointers, which is why their state lives in the global drive.
const usb_msc_hooks_t test_hooks = {
    [] { return true; },
    [] { return drive.writable; },
    [] { return drive.lock_free; },
    view_count,
    view_read,
    view_write,
    [] { return port_internal_flash_flush() == 0; },
    [] { return drive.volume; },
    [] { drive.suspends++; },
    [] { drive.resumes++; },
    [] { drive.triggers++; },
};

// The command goes through the shell, so arguments with special characters must arrive quoted. The
// status is the exit code, or -1 if the command did not exit normally.
std::string run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// fsck.fat -n found nothing to report.
bool fsck_clean(const std::string &out, int rc) {
    (void)out;
    return rc == 0;
}

// command -v exits with 0 only if the shell finds the tool.
bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

class UsbDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/tw-usb-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        ASSERT_TRUE(tw_flash_open((dir_ + "/flash.bin").c_str()));
        supervisor_flash_init();
        // The switches and counters are global and would otherwise carry over from the test
        // before.
        drive = Drive{};
        usb_msc_set_hooks(&test_hooks);
    }
    void TearDown() override {
        // The USB side goes down first, while the hooks and the flash that it calls are still in
        // place.
        tw_usb_reset_for_tests();
        usb_msc_reset_for_tests();
        usb_msc_set_hooks(nullptr);
        if (listen_fd_ >= 0) close(listen_fd_);
        // A test that stopped early at an ASSERT may leave program or read failures switched on;
        // they are cleared before the flush below needs the flash.
        tw_flash_fail(TW_FLASH_OP_PROGRAM, 0, 0);
        tw_flash_fail(TW_FLASH_OP_READ, 0, 0);
        filesystem_flush();
        // Comes after the flush, which still needs the driver, and before the simulated flash
        // closes beneath it.
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        run("rm -rf " + dir_);
    }
    // The device as the supervisor brings it up, with the disk served on a socket.
    void start(bool console = true, bool data = false) {
        socket_ = dir_ + "/disk.sock";
        // The socket is listening before usb_init runs, so a client started right after start()
        // can already connect.
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, socket_.c_str());
        // A failed ASSERT leaves only start(), not the test that called it.
        ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listen_fd_, 4), 0);
        tw_usb_set_disk_socket(listen_fd_);
        // The choice of channels has to be made before usb_init, which builds the device from it.
        common_hal_usb_cdc_enable(console, data);
        usb_init();
        usb_cdc_set_defaults();
    }
    // The single quotes keep the shell from treating the question mark as a pattern.
    std::string uri() const { return "'nbd+unix:///?socket=" + socket_ + "'"; }
    // qemu's view of the partition: the export from byte 512 on.
    std::string partition_json() const {
        // The offset skips the table, so byte 0 of a bare partition image lands on host block 1.
        return "'json:{\"driver\":\"raw\",\"offset\":512,\"file\":{\"driver\":\"nbd\",\"server\":"
               "{\"type\":\"unix\",\"path\":\"" +
               socket_ + "\"}}}'";
    }
    std::string dir_, socket_;
    // Negative while no socket is open, which tells TearDown to skip the close.
    int listen_fd_ = -1;
};

// Each channel keeps its own number whether or not the other exists: with data alone the list has
// cdc_acm_1 and no cdc_acm_0. The disk is present in each case.
TEST_F(UsbDisk, DeviceIsRecordedAsTheComputerSeesIt) {
    struct Case {
        bool console, data;
        std::vector<std::string> classes;
    } cases[] = {{true, false, {"cdc_acm_0", "msc_0"}},
                 {true, true, {"cdc_acm_0", "cdc_acm_1", "msc_0"}},
                 {false, true, {"cdc_acm_1", "msc_0"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "console " << c.console << " data " << c.data);
        start(c.console, c.data);
        const usbd_context *dev = tw_usb_device();
        ASSERT_NE(dev, nullptr);
        std::vector<std::string> classes(dev->classes, dev->classes + dev->n_classes);
        EXPECT_EQ(classes, c.classes);
        // This triple of class, subclass and protocol announces interface associations, which let
        // a host treat the several interfaces of one serial channel as one function.
        EXPECT_EQ(dev->class_code, 0xef);
        EXPECT_EQ(dev->subclass, 0x02);
        EXPECT_EQ(dev->protocol, 0x01);
        EXPECT_FALSE(dev->self_powered);
        EXPECT_TRUE(dev->enabled);
        EXPECT_EQ(dev->vid, 0x2fe3);
        EXPECT_EQ(dev->pid, 0x0100);
        std::string mfr, product;
        bool lang = false;
        // The descriptors form a linked list, so the strings are found by type and not by
        // position.
        for (const usbd_desc_node *d = dev->descs; d; d = d->next) {
            if (d->type == USBD_DUT_STRING_MANUFACTURER) mfr = d->text;
            if (d->type == USBD_DUT_STRING_PRODUCT) product = d->text;
            if (d->type == USBD_DUT_STRING_LANG) lang = true;
        }
        EXPECT_TRUE(lang);
        EXPECT_EQ(mfr, "Nordic Semiconductor");
        EXPECT_EQ(product, "nRF7002 DK");
        EXPECT_STREQ(TW_USB_MSC_VENDOR, "Zephyr");
        EXPECT_STREQ(TW_USB_MSC_PRODUCT, "FlashDisk");
        EXPECT_STREQ(TW_USB_MSC_REVISION, "0.00");
        // The next case builds a new device, so this one is taken down completely, in the order
        // TearDown uses.
        tw_usb_reset_for_tests();
        usb_msc_reset_for_tests();
        close(listen_fd_);
        // Keeps TearDown from closing the same descriptor a second time.
        listen_fd_ = -1;
        // bind fails on a path that already exists, and the next case uses the same path.
        unlink(socket_.c_str());
    }
}

// Bounds, failed blocks, the write rules and the lock, straight through the driver.
TEST_F(UsbDisk, DriverAnswersFailuresAndRefusals) {
    std::vector<uint8_t> buf(2 * BLOCK, 0x5a);
    uint32_t n = view_count();
    EXPECT_EQ(usb_msc_disk_status(), DISK_STATUS_OK);
    EXPECT_EQ(usb_msc_disk_read(buf.data(), n - 1, 1), 0);
    // The first block is valid and the second is not; the whole request is refused.
    EXPECT_EQ(usb_msc_disk_read(buf.data(), n - 1, 2), -5);
    // In 32 bits 0xffffffff + 2 is 1, which would pass a plain comparison with the block count.
    EXPECT_EQ(usb_msc_disk_read(buf.data(), 0xffffffffu, 2), -5);  // no wrap-around
    EXPECT_EQ(usb_msc_disk_write(buf.data(), n - 1, 2), -5);
    EXPECT_EQ(usb_msc_disk_write(buf.data(), n, 1), -5);
    // A block the flash refuses is an I/O error, never a success.
    tw_flash_fail(TW_FLASH_OP_PROGRAM, 0, 1000);
    tw_flash_fail(TW_FLASH_OP_ERASE, 0, 1000);
    std::vector<uint8_t> page(64 * BLOCK, 0x11);
    int w = usb_msc_disk_write(page.data(), 10, 64);
    int s = usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr);
    // The write may fail at once, or stay in the cache and fail only at the sync. Either is
    // accepted, but one of the two has to report it.
    EXPECT_TRUE(w == -5 || s == -5) << "a failed write-back was reported as success";
    tw_flash_fail(TW_FLASH_OP_PROGRAM, 0, 0);
    tw_flash_fail(TW_FLASH_OP_ERASE, 0, 0);
    tw_flash_fail(TW_FLASH_OP_READ, 0, 1000);
    // Without this the read could be answered from memory and never meet the failing flash.
    supervisor_flash_release_cache();
    EXPECT_EQ(usb_msc_disk_read(buf.data(), 500, 1), -5);
    tw_flash_fail(TW_FLASH_OP_READ, 0, 0);
    // Not writable by USB: write-protected status and refused writes.
    drive.writable = false;
    EXPECT_EQ(usb_msc_disk_status(), DISK_STATUS_WR_PROTECT);
    EXPECT_EQ(usb_msc_disk_write(buf.data(), 5, 1), -5);
    drive.writable = true;
    EXPECT_EQ(usb_msc_disk_write(buf.data(), 5, 1), 0);
    // A control code the driver does not serve has its own error, distinct from the -5 of a failed
    // transfer.
    EXPECT_EQ(usb_msc_disk_ioctl(0x33, nullptr), -134);
}

TEST_F(UsbDisk, HostWaitsForTheLockAndKeepsIt) {
    std::vector<uint8_t> buf(BLOCK);
    // A busy lock shows as write protection, not as a broken disk, and writes are refused until a
    // later status call succeeds.
    drive.lock_free = false;  // the web workflow holds the drive
    EXPECT_EQ(usb_msc_disk_status(), DISK_STATUS_WR_PROTECT);
    EXPECT_EQ(usb_msc_disk_write(buf.data(), 5, 1), -5);
    drive.lock_free = true;
    EXPECT_EQ(usb_msc_disk_status(), DISK_STATUS_OK);
    drive.lock_free = false;
    EXPECT_EQ(usb_msc_disk_status(), DISK_STATUS_OK);  // kept from the first success on
}

// The engine's window follows a host write anywhere in the written range.
TEST_F(UsbDisk, WindowFollowsHostWrites) {
    // Static because drive.volume still points here after the test body returns, until the next
    // SetUp resets it.
    static FATFS fs;
    // The engine treats a volume with type 0 as not mounted.
    fs.fs_type = 1;
    fs.fatbase = 40;
    drive.volume = &fs;
    usb_msc_disk_status();
    std::vector<uint8_t> data(8 * BLOCK);
    // Block k of the data is filled with k + 1, so one byte of the window shows which block was
    // copied into it.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i / BLOCK + 1);
    // The first, a middle and the last block of the eight written.
    for (uint32_t offset : {0u, 3u, 7u}) {
        fs.winsect = 100 + offset;
        // Cleared in each pass, so that bytes from the pass before cannot satisfy the check.
        memset(fs.win, 0, BLOCK);
        ASSERT_EQ(usb_msc_disk_write(data.data(), 100, 8), 0);
        EXPECT_EQ(fs.win[0], offset + 1) << "window " << offset << " blocks into the write";
    }
    // Block 99 lies just before the written range of 100 to 107.
    fs.winsect = 99;
    memset(fs.win, 0, BLOCK);
    ASSERT_EQ(usb_msc_disk_write(data.data(), 100, 8), 0);
    EXPECT_EQ(fs.win[0], 0) << "a window outside the write stays";
}

// Only writes that reach the FAT start trigger a reload; the trigger comes with the sync.
TEST_F(UsbDisk, ContentWritesTriggerAtSync) {
    static FATFS fs;
    fs.fs_type = 1;
    fs.fatbase = 40;
    // Matches no block written below, so the window stays out of this test.
    fs.winsect = 0xffffffffu;
    drive.volume = &fs;
    usb_msc_disk_status();
    std::vector<uint8_t> data(4 * BLOCK, 0);
    // With the FAT at block 40, the last block of a write decides: 36+4 ends at 39 and triggers
    // nothing, while 37+4 ends at 40 and does.
    struct Case {
        uint32_t first, count;
        bool triggers;
    } cases[] = {{0, 1, false}, {1, 4, false}, {36, 4, false}, {37, 4, true}, {40, 1, true}, {200, 2, true}};
    for (const Case &c : cases) {
        int before = drive.triggers;
        ASSERT_EQ(usb_msc_disk_write(data.data(), c.first, c.count), 0);
        ASSERT_EQ(usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr), 0);
        EXPECT_EQ(drive.triggers - before, c.triggers ? 1 : 0) << c.first << "+" << c.count;
        // After the sync each suspend has its resume, also for writes that trigger nothing.
        EXPECT_EQ(drive.suspends, drive.resumes);
    }
}

// The computer's side with real tools: format, check, list, copy in, read past the end.
TEST_F(UsbDisk, ComputerFormatsAndUsesTheDrive) {
    if (!have("nbdinfo") || !have("qemu-img") || !have("nbdcopy")) GTEST_SKIP() << "NBD tools missing (tools/setup)";
    start();
    int rc;
    std::string info = run("nbdinfo --size " + uri(), &rc);
    ASSERT_EQ(rc, 0) << info;
    // The export is measured in bytes and includes the table block.
    EXPECT_EQ(std::stoull(info), uint64_t(view_count()) * BLOCK);

    // Without the table block. mkfs.fat takes its size in units of 1024 bytes, hence the division
    // by two below.
    uint32_t part_blocks = view_count() - 1;
    std::string part = dir_ + "/part.img", disk = dir_ + "/disk.img";
    std::string out = run("mkfs.fat -C -n FENLOCK " + part + " " + std::to_string(part_blocks / 2), &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(system(("echo 'print(\"hello\")' > " + dir_ + "/code.py && mcopy -i " + part + " " + dir_ +
                      "/code.py ::code.py")
                         .c_str()),
              0);
    int before = drive.triggers;
    // With -n qemu-img writes into the existing export and does not try to create it.
    out = run("qemu-img convert -n -f raw -O raw " + part + " " + partition_json(), &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_GT(drive.triggers, before) << "the computer's sync after writing files triggers a reload";

    out = run("nbdcopy " + uri() + " " + disk, &rc);
    ASSERT_EQ(rc, 0) << out;
    out = run("mmls " + disk, &rc);
    // The first entry of the table, starting at block 1.
    EXPECT_NE(out.find("000:000   0000000001"), std::string::npos) << out;
    EXPECT_NE(out.find("(0x06)"), std::string::npos) << out;
    // skip=1 drops the table, because fsck.fat expects the volume to begin at byte 0.
    out =
        run("dd if=" + disk + " of=" + part + ".back bs=512 skip=1 status=none && fsck.fat -n " + part + ".back", &rc);
    EXPECT_EQ(rc, 0) << out;
    // The @@512 suffix makes mtools look for the volume behind the table in the whole disk image.
    out = run("mdir -b -i " + disk + "@@512 ::", &rc);
    EXPECT_NE(out.find("code.py"), std::string::npos) << out;
}

// The internal drive itself, as the computer sees it, with the write rules of the supervisor.
TEST_F(UsbDisk, ComputerSeesTheInternalDrive) {
    if (!have("nbdcopy") || !have("qemu-img") || !have("mmls")) GTEST_SKIP() << "NBD tools missing (tools/setup)";
    ASSERT_TRUE(filesystem_init(true, false));
    // Replaces the test hooks from SetUp, so the switches and counters in drive have no effect
    // from here on.
    usb_msc_set_hooks(&usb_msc_drive_hooks);
    // With this protection on, one side at a time may write; the next call gives that right to the
    // computer.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    start();
    int rc;
    std::string disk = dir_ + "/disk.img", part = dir_ + "/part.img";
    std::string out = run("nbdcopy " + uri() + " " + disk, &rc);
    ASSERT_EQ(rc, 0) << out;
    out = run("mmls " + disk, &rc);
    EXPECT_NE(out.find("000:000   0000000001"), std::string::npos) << out;
    EXPECT_NE(out.find("(0x06)"), std::string::npos) << out;
    ASSERT_EQ(system(("dd if=" + disk + " of=" + part + " bs=512 skip=1 status=none").c_str()), 0);
    out = run("fsck.fat -n " + part, &rc);
    EXPECT_TRUE(fsck_clean(out, rc)) << out;
    out = run("mdir -b -i " + part + " ::", &rc);
    for (const char *name : {"code.py", "settings.toml", "lib", "sd", ".fseventsd"})
        EXPECT_NE(out.find(std::string("::/") + name), std::string::npos) << name << "\n" << out;
    EXPECT_FALSE(filesystem_is_writable_by_python(filesystem_fenlock())) << "the computer may write";

    // The computer saves a file: the program's volume sees it after a remount.
    ASSERT_EQ(
        system(("printf 'print(1)\\n' > " + dir_ + "/new.py && mcopy -i " + part + " " + dir_ + "/new.py ::new.py")
                   .c_str()),
        0);
    // Writes the whole partition back, including the FAT and the directory, while the program's
    // volume is still mounted.
    out = run("qemu-img convert -n -f raw -O raw " + part + " " + partition_json(), &rc);
    ASSERT_EQ(rc, 0) << out;
    FATFS *fs = &filesystem_fenlock()->fatfs;
    // Mounting again makes the engine read the volume afresh and drop what it held from before the
    // host's write.
    ASSERT_EQ(f_mount(fs), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat(fs, "/new.py", &fi), FR_OK);
    // The eight characters of print(1) and a newline.
    EXPECT_EQ(fi.fsize, 9u);

    // After remount of / as writable for Python, the computer's writes are refused.
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_TRUE(filesystem_is_writable_by_python(filesystem_fenlock()));
    // The same command succeeded above; only the write rule has changed since.
    out = run("qemu-img convert -n -f raw -O raw " + part + " " + partition_json(), &rc);
    EXPECT_NE(rc, 0) << "host write accepted on a drive Python owns";
    std::vector<uint8_t> block(BLOCK);
    // Asked directly, the driver refuses as well, so the rule does not depend on the NBD server.
    EXPECT_EQ(usb_msc_disk_write(block.data(), 2, 1), -5);
}

// The drive's hooks tell autoreload: writes hold it off, the sync after a content write triggers it.
TEST_F(UsbDisk, HostWritesDriveAutoreload) {
    ASSERT_TRUE(filesystem_init(true, false));
    usb_msc_set_hooks(&usb_msc_drive_hooks);
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    // Autoreload state is global; it is reset here and again at the end, so that nothing pending
    // reaches another test.
    autoreload_reset();
    autoreload_enable();
    ASSERT_EQ(usb_msc_disk_status(), DISK_STATUS_OK);
    FATFS *fs = &filesystem_fenlock()->fatfs;
    std::vector<uint8_t> block(BLOCK);
    ASSERT_EQ(usb_msc_disk_read(block.data(), 1, 1), 0);  // the boot sector, written back unchanged
    ASSERT_EQ(usb_msc_disk_write(block.data(), 1, 1), 0);
    // The write holds autoreload off until the sync, so a reload cannot start halfway through a
    // save.
    EXPECT_TRUE(autoreload_suspend_mask() & AUTORELOAD_SUSPEND_USB);
    ASSERT_EQ(usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_FALSE(autoreload_suspend_mask() & AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_pending()) << "a write before the FAT triggers nothing";
    ASSERT_EQ(usb_msc_disk_read(block.data(), fs->fatbase, 1), 0);
    // The contents are unchanged here too: what counts is where a write lands, not whether it
    // alters anything.
    ASSERT_EQ(usb_msc_disk_write(block.data(), fs->fatbase, 1), 0);
    ASSERT_EQ(usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_TRUE(autoreload_pending());
    autoreload_reset();
}

// The computer's sync is answered with an I/O error while the write-back to the flash fails.
TEST_F(UsbDisk, HostSyncReportsAFailedWriteBack) {
    ASSERT_TRUE(filesystem_init(true, false));
    usb_msc_set_hooks(&usb_msc_drive_hooks);
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    ASSERT_EQ(usb_msc_disk_status(), DISK_STATUS_OK);
    std::vector<uint8_t> block(BLOCK, 0x77);
    uint32_t last = view_count() - 1;
    ASSERT_EQ(usb_msc_disk_write(block.data(), last, 1), 0);
    ASSERT_EQ(usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    block.assign(BLOCK, 0x55);  // a rewrite: the page needs an erase at write-back
    ASSERT_EQ(usb_msc_disk_write(block.data(), last, 1), 0);
    tw_flash_fail(TW_FLASH_OP_PROGRAM, 0, 1000);
    tw_flash_fail(TW_FLASH_OP_ERASE, 0, 1000);
    // The write above was accepted into the cache, so the sync is the first point where the host
    // can learn of the failure.
    EXPECT_EQ(usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr), -5);
    tw_flash_fail(TW_FLASH_OP_PROGRAM, 0, 0);
    tw_flash_fail(TW_FLASH_OP_ERASE, 0, 0);
    // The block is still held after the failed attempt, so a second sync needs no new write.
    EXPECT_EQ(usb_msc_disk_ioctl(DISK_IOCTL_CTRL_SYNC, nullptr), 0) << "the retry writes the block back";
    std::vector<uint8_t> back(BLOCK);
    // last counts host blocks, and the flash has no table block, hence last - 1.
    ASSERT_EQ(supervisor_flash_read_blocks(back.data(), last - 1, 1), 0u);
    EXPECT_EQ(back, block);
}

// The write rules from both sides: a program gets EROFS while the computer may write; after
// storage.remount("/", readonly=False) the computer is refused instead; boot.py may write whatever
// the computer may.
TEST_F(UsbDisk, WriteRulesSeenFromBothSides) {
    interp_start();
    ASSERT_TRUE(filesystem_init(true, false));
    usb_msc_set_hooks(&usb_msc_drive_hooks);
    filesystem_set_internal_concurrent_write_protection(true);
    struct Case {
        // Each case gives the program that changes the rule, whether protection is ignored, the
        // result expected of the writing program, and the driver's answer to a host write.
        const char *name;
        const char *remount;
        bool ignore;
        const char *program;
        int host;
    } cases[] = {
        {"computer may write", "", false, "EXC: OSError(30,)", 0},
        {"remounted for Python", "import storage\nstorage.remount('/', readonly=False)\n", false, "'ok'", -5},
        {"remounted back", "import storage\nstorage.remount('/', readonly=True)\n", false, "EXC: OSError(30,)", 0},
        {"boot.py", "", true, "'ok'", 0},
    };
    // Set once, because the cases build on each other: the second takes the drive from the
    // computer and the third gives it back. Their order matters.
    filesystem_set_internal_writable_by_usb(true);
    std::vector<uint8_t> block(BLOCK, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The remount programs set no r, so an empty string means they ran without an exception.
        EXPECT_EQ(interp_run(c.remount), "");
        filesystem_set_ignore_write_protection(filesystem_fenlock(), c.ignore);
        EXPECT_EQ(interp_run("with open('/rule.txt', 'w') as f:\n    f.write('x')\nr = 'ok'\n"), c.program);
        usb_msc_disk_status();
        EXPECT_EQ(usb_msc_disk_write(block.data(), view_count() - 1, 1), c.host);
    }
    filesystem_set_ignore_write_protection(filesystem_fenlock(), false);
    interp_stop();
}

// A bare NBD client: what the server answers to requests the tools would not send.
struct RawClient {
    int fd = -1;
    // Size in bytes and export flags, as the server announces them during connect_to.
    uint64_t size = 0;
    uint16_t flags = 0;
    // Appends the low n bytes of x, highest byte first as NBD sends them: 0x1234 in 4 bytes
    // becomes 00 00 12 34.
    static void put(std::vector<uint8_t> &v, uint64_t x, int n) {
        for (int i = n - 1; i >= 0; i--) v.push_back(uint8_t(x >> (8 * i)));
    }
    static uint64_t get(const uint8_t *p, int n) {
        uint64_t x = 0;
        for (int i = 0; i < n; i++) x = x << 8 | p[i];
        return x;
    }
    // MSG_WAITALL waits for all n bytes, so a shorter count means the connection ended or failed.
    bool recv_all(void *p, size_t n) { return recv(fd, p, n, MSG_WAITALL) == ssize_t(n); }
    bool connect_to(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        uint8_t hello[18];
        // The greeting is two 8-byte magic numbers and 2 bytes of flags; only the first number is
        // checked.
        if (!recv_all(hello, 18) || get(hello, 8) != 0x4e42444d41474943ull) return false;
        std::vector<uint8_t> out;
        put(out, 3, 4);                      // fixed newstyle, no zeroes
        put(out, 0x49484156454f5054ull, 8);  // OPT_GO, empty name, no info requests
        put(out, 7, 4);
        // Length of the option data that follows: 4 bytes for the name length and 2 for the count
        // of info requests.
        put(out, 6, 4);
        put(out, 0, 4);
        put(out, 0, 2);
        send(fd, out.data(), out.size(), 0);
        for (;;) {
            // An option reply starts with 8 bytes of magic and 4 of option, so the type is at 12
            // and the data length at 16.
            uint8_t head[20];
            if (!recv_all(head, 20)) return false;
            uint32_t type = uint32_t(get(head + 12, 4)), len = uint32_t(get(head + 16, 4));
            std::vector<uint8_t> data(len);
            if (len && !recv_all(data.data(), len)) return false;
            // Type 1 accepts the export and ends the exchange. Type 3 carries information and may
            // come several times before it; any other type counts as a refusal.
            if (type == 1) return true;
            if (type != 3) return false;
            // Information of kind 0 describes the export, with the size at byte 2 and the flags at
            // byte 10.
            if (get(data.data(), 2) == 0) {
                size = get(data.data() + 2, 8);
                flags = uint16_t(get(data.data() + 10, 2));
            }
        }
    }
    // The reply's error; reads discard their data.
    uint32_t request(uint16_t type, uint64_t offset, uint32_t length, const std::vector<uint8_t> &payload = {}) {
        // A request header is 28 bytes, with a write's data directly behind it. Types 0, 1 and 3
        // are read, write and flush.
        std::vector<uint8_t> out;
        put(out, 0x25609513, 4);
        put(out, 0, 2);
        put(out, type, 2);
        put(out, 0x1234, 8);
        put(out, offset, 8);
        put(out, length, 4);
        out.insert(out.end(), payload.begin(), payload.end());
        send(fd, out.data(), out.size(), 0);
        uint8_t reply[16];
        // Stands for a lost or malformed reply and cannot be confused with the small error numbers
        // the tests expect.
        if (!recv_all(reply, 16) || get(reply, 4) != 0x67446698) return 0xffffffff;
        uint32_t error = uint32_t(get(reply + 4, 4));
        // Data follows only a successful read. It has to be taken off the socket, or the next
        // reply would be read from the middle of it.
        if (type == 0 && error == 0) {
            std::vector<uint8_t> data(length);
            recv_all(data.data(), length);
        }
        return error;
    }
    ~RawClient() {
        if (fd >= 0) close(fd);
    }
};

TEST_F(UsbDisk, ServerAnswersEdgeRequests) {
    start();
    {
        RawClient c;
        ASSERT_TRUE(c.connect_to(socket_));
        EXPECT_EQ(c.size, uint64_t(view_count()) * BLOCK);
        // Bit 1 of the export flags marks a read-only export.
        EXPECT_FALSE(c.flags & 2) << "read-only";
        struct Case {
            uint16_t type;
            uint64_t offset;
            uint32_t length;
            uint32_t error;
        } cases[] = {
            {0, c.size - BLOCK, BLOCK, 0},      // the last block
            {0, c.size, BLOCK, 5},              // past the end: EIO
            {0, c.size - BLOCK, 2 * BLOCK, 5},  // running over the end
            {0, 100, BLOCK, 22},                // unaligned: EINVAL
            {1, c.size, BLOCK, 28},             // write past the end: ENOSPC
            {1, BLOCK * 3, BLOCK, 0},
            {3, 0, 0, 0},   // flush
            {9, 0, 0, 22},  // unknown command
        };
        for (const Case &k : cases) {
            // Only a write carries data; the other requests are a bare header.
            std::vector<uint8_t> payload(k.type == 1 ? k.length : 0, 0x42);
            EXPECT_EQ(c.request(k.type, k.offset, k.length, payload), k.error)
                << "type " << k.type << " at " << k.offset << " length " << k.length;
        }
        // The rules change under a connected computer: each write asks the status again.
        drive.writable = false;
        EXPECT_EQ(c.request(1, BLOCK * 3, BLOCK, std::vector<uint8_t>(BLOCK)), 1u);  // EPERM
        EXPECT_EQ(c.request(0, BLOCK * 3, BLOCK), 0u);
    }
    // Connected while write-protected: a read-only export.
    RawClient ro;
    // Flags are sent only while connecting, so it takes a new client to see the rule changed
    // above.
    ASSERT_TRUE(ro.connect_to(socket_));
    EXPECT_TRUE(ro.flags & 2);
    EXPECT_EQ(ro.request(1, BLOCK * 3, BLOCK, std::vector<uint8_t>(BLOCK)), 1u);
}

// The computer and a program write the drive at the same time (the rules allow both when
// concurrent-write protection is off): the computer rewrites a file's blocks over NBD while the
// program writes files through open(). Both go through the page cache from their own thread; in
// the end each sees its own data and the volume is clean.
TEST_F(UsbDisk, ComputerAndProgramWriteAtOnce) {
    if (!have("nbdcopy") || !have("fsck.fat")) GTEST_SKIP() << "NBD tools missing (tools/setup)";
    interp_start();
    ASSERT_TRUE(filesystem_init(true, false));
    usb_msc_set_hooks(&usb_msc_drive_hooks);
    filesystem_set_internal_concurrent_write_protection(false);
    filesystem_set_internal_writable_by_usb(true);
    // The host's writes would otherwise be able to request a reload while the program is running.
    autoreload_disable();
    constexpr uint32_t HOST_BLOCKS = 16;
    FATFS *fs = &filesystem_fenlock()->fatfs;
    FIL fp;
    ASSERT_EQ(f_open(fs, &fp, "/host.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // The file gets its full size before the threads start, so the host can rewrite its blocks
    // without touching the FAT.
    std::vector<uint8_t> data(HOST_BLOCKS * BLOCK, 0);
    UINT bw;
    ASSERT_EQ(f_write(&fp, data.data(), UINT(data.size()), &bw), FR_OK);
    // Clusters are numbered from 2, so cluster 2 sits at database itself. The start cluster is
    // known once data has been written, and is read here while the file is still open. The result
    // is used directly as a host block number.
    uint32_t first = uint32_t(fs->database + (fp.obj.sclust - 2) * fs->csize);
    ASSERT_EQ(f_close(&fp), FR_OK);
    start();

    constexpr int ROUNDS = 40;
    // Failures in the host thread are counted and checked after the join, which lets the thread
    // finish its rounds.
    std::atomic<int> host_errors{0};
    std::thread host([&] {
        RawClient c;
        if (!c.connect_to(socket_)) {
            host_errors++;
            return;
        }
        for (int i = 1; i <= ROUNDS; i++) {
            // Each round fills the range with its own number, so the file must end up holding only
            // 40s.
            std::vector<uint8_t> pattern(HOST_BLOCKS * BLOCK, uint8_t(i));
            if (c.request(1, uint64_t(first) * BLOCK, uint32_t(pattern.size()), pattern) != 0) host_errors++;
            if (c.request(0, uint64_t(first) * BLOCK, uint32_t(pattern.size())) != 0) host_errors++;
            if (c.request(3, 0, 0) != 0) host_errors++;
        }
    });
    // Six names are reused ten times with growing texts, so clusters are freed and allocated while
    // the host writes. Each file is read back at once, and a mismatch ends the program with an
    // exception instead of 'done'.
    std::string result = interp_run(
        "for i in range(60):\n"
        "    name = '/p%d.txt' % (i % 6)\n"
        "    text = ('%d:' % i) * (40 + 17 * i)\n"
        "    with open(name, 'w') as f:\n"
        "        f.write(text)\n"
        "    with open(name) as f:\n"
        "        if f.read() != text:\n"
        "            raise ValueError(name)\n"
        "r = 'done'\n");
    // The thread uses locals of this test, and the file may be checked only after its last write.
    host.join();
    EXPECT_EQ(result, "'done'");
    EXPECT_EQ(host_errors, 0);

    ASSERT_EQ(f_open(fs, &fp, "/host.bin", FA_READ), FR_OK);
    UINT br;
    ASSERT_EQ(f_read(&fp, data.data(), UINT(data.size()), &br), FR_OK);
    f_close(&fp);
    EXPECT_EQ(br, data.size());
    // Each byte is compared, so a single block left from an earlier round or overwritten by the
    // program shows up.
    EXPECT_EQ(std::count(data.begin(), data.end(), uint8_t(ROUNDS)), ptrdiff_t(data.size()))
        << "the computer's last write";
    filesystem_flush();
    int rc;
    std::string disk = dir_ + "/disk.img", part = dir_ + "/part.img";
    std::string out = run("nbdcopy " + uri() + " " + disk, &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(system(("dd if=" + disk + " of=" + part + " bs=512 skip=1 status=none").c_str()), 0);
    // Looks for damage to the FAT or the directories that reading the files back would not reveal.
    out = run("fsck.fat -n " + part, &rc);
    EXPECT_TRUE(fsck_clean(out, rc)) << out;
    interp_stop();
}

}  // namespace
