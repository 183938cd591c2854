// The workflows' file operations on the internal drive, under its cooperative lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "lib/fat/fat.h"
#include "supervisor/internal_flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/workflow.h"
#include "tw_flash_sim.h"
#include "tests/support/host_start.h"

namespace {

// Runs the workflow's mkdir, recursive delete and move on a simulated flash drive and checks the
// results through FatFs itself. Each test works on a temporary file: SetUp opens the flash, starts
// the flash layer and then the filesystem, and TearDown flushes before taking them down. fs()
// reaches the volume through the same object that carries the lock, without taking it, so the
// tests can look at files even while the lock is held.
class WorkflowFiles : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tw_host_temp_path("tw-wf");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(true, false));
    }
    void TearDown() override {
        // The refusal test ends with the lock still held, so it is released here, before the
        // flush.
        blockdev_unlock(filesystem_fenlock());
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
    }
    FATFS *fs() { return &filesystem_fenlock()->fatfs; }
    bool exists(const char *p) {
        FILINFO fi;
        return f_stat(fs(), p, &fi) == FR_OK;
    }
    void make_file(const char *p) {
        FIL f;
        ASSERT_EQ(f_open(fs(), &f, p, FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << p;
        UINT n;
        f_write(&f, "x", 1, &n);
        f_close(&f);
    }
    std::string path_;
};

TEST_F(WorkflowFiles, MkdirWithParentsAndPlainMkdir) {
    char deep[] = "/a/b/c";
    // /a exists beforehand, so the next call has to step over a parent that is already there.
    EXPECT_EQ(f_mkdir(fs(), "/a"), FR_OK);
    EXPECT_EQ(supervisor_workflow_mkdir_parents(0, deep), FR_OK);
    EXPECT_STREQ(deep, "/a/b/c") << "the caller's path is left as it was";
    EXPECT_TRUE(exists("/a/b"));
    EXPECT_TRUE(exists("/a/b/c"));
    EXPECT_EQ(supervisor_workflow_mkdir_parents(0, deep), FR_EXIST);
    // /code.py is a file, so nothing can be made beneath it; which error comes back is left open.
    char under_file[] = "/code.py/x/y";
    EXPECT_NE(supervisor_workflow_mkdir_parents(0, under_file), FR_OK);

    // FAT packs the year since 1980, month, day, hour, minute and halved seconds: here year 44,
    // month 3, day 4, 05:06 and 7 two-second units, so 14 seconds.
    DWORD stamp = (DWORD(2024 - 1980) << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 7u;
    EXPECT_EQ(supervisor_workflow_mkdir(stamp, "/stamped"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(fs(), "/stamped", &fi), FR_OK);
    // The date is the upper half: 44 << 9 | 3 << 5 | 4 = 22628.
    EXPECT_EQ(fi.fdate, WORD(stamp >> 16)) << "the client's time";
    EXPECT_EQ(fat_get_fattime() == stamp, false) << "the override ends with the call";
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/stamped"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/code.py"), FR_EXIST);
}

TEST_F(WorkflowFiles, DeleteRecursiveAndMove) {
    char tree[] = "/t/u/v/w";
    ASSERT_EQ(supervisor_workflow_mkdir_parents(0, tree), FR_OK);
    // One file at each depth, so no directory can be removed before its own contents are gone.
    for (const char *f : {"/t/1.txt", "/t/u/2.txt", "/t/u/v/3.txt", "/t/u/v/w/4.txt"}) make_file(f);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/t"), FR_OK);
    EXPECT_FALSE(exists("/t"));
    EXPECT_TRUE(exists("/lib"));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/missing"), FR_NO_FILE);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/settings.toml"), FR_OK);
    EXPECT_FALSE(exists("/settings.toml"));

    EXPECT_EQ(supervisor_workflow_move("/code.py", "/lib/main.py"), FR_OK);
    EXPECT_TRUE(exists("/lib/main.py"));
    EXPECT_FALSE(exists("/code.py"));
    EXPECT_EQ(filesystem_fenlock()->lock_count, 0) << "every operation gives the lock back";
}

// While the USB host holds the drive every operation is refused and nothing changes.
TEST_F(WorkflowFiles, RefusedWhileTheHostHoldsTheDrive) {
    // The test plays the host by holding the lock itself.
    ASSERT_TRUE(blockdev_lock(filesystem_fenlock()));
    char deep[] = "/p/q";
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/n"), FR_WRITE_PROTECTED);
    EXPECT_EQ(supervisor_workflow_mkdir_parents(0, deep), FR_WRITE_PROTECTED);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/lib"), FR_WRITE_PROTECTED);
    EXPECT_EQ(supervisor_workflow_move("/code.py", "/c.py"), FR_WRITE_PROTECTED);
    EXPECT_FALSE(exists("/n"));
    EXPECT_FALSE(exists("/p"));
    EXPECT_TRUE(exists("/lib"));
    EXPECT_TRUE(exists("/code.py"));
}

}  // namespace
