// The FAT engine on RAM disks: format, files, names, namespace, labels and errors.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lib/fat/fat.h"
#include "lib/fat/fat_impl.h"
#include "tests/unit/fat/test_disk.h"

namespace {

// A freshly formatted and mounted RAM volume. fs.drv points at the disk member beside it, so a Vol
// has to stay where it was built.
struct Vol {
    TestDisk disk;
    FATFS fs{};
    // An au of 0 leaves the cluster size to f_mkfs; otherwise it is in bytes, so 512 means one
    // sector per cluster. The checks are EXPECT because ASSERT returns from its function in a way
    // a constructor does not allow, so a failed format is recorded and the test body still runs.
    Vol(uint64_t sectors, BYTE opt, DWORD au = 0) : disk(TestDisk::ram_disk(sectors)) {
        fs.drv = &disk;
        BYTE work[4096];
        EXPECT_EQ(f_mkfs(&fs, opt, au, work, sizeof work), FR_OK);
        EXPECT_EQ(f_mount(&fs), FR_OK);
    }
};

// Makes repeatable bytes from a seed, so expected content can be regenerated instead of kept. The
// bytes come from bits 16 to 23 because the low bits of such a generator repeat quickly: bit 0
// simply alternates.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x = x * 1103515245 + 12345;
        c = (char)(x >> 16);
    }
    return s;
}

TEST(FatFormat, WorkedExamples) {
    {
        // With FM_SFD there is no partition table, so the volume's boot sector is sector 0. Byte
        // 16 of it is the number of FATs and byte 21 the media type.
        Vol v(200, FM_FAT | FM_SFD);
        EXPECT_EQ(v.fs.fs_type, FS_FAT12);
        EXPECT_EQ(v.fs.n_rootdir, 128);
        EXPECT_EQ(v.fs.volbase, 0u);
        auto s0 = v.disk.sector(0);
        EXPECT_EQ(0, memcmp(s0.data() + 3, "MSDOS5.0", 8));
        EXPECT_EQ(s0[21], 0xF8);
        EXPECT_EQ(s0[16], 1);
    }
    {
        // Without FM_SFD the format writes an MBR and starts the volume at sector 63. The first
        // partition entry is at offset 446 with its type at +4; 0x04 is the type for a FAT16
        // partition below 65536 sectors, and this one has at most 16256 - 63 = 16193.
        Vol v(16256, FM_ANY);
        EXPECT_EQ(v.fs.fs_type, FS_FAT16);
        EXPECT_EQ(v.fs.csize, 2);
        EXPECT_EQ(v.fs.n_rootdir, 512);
        EXPECT_EQ(v.fs.volbase, 63u);
        auto mbr = v.disk.sector(0);
        EXPECT_EQ(mbr[446 + 4], 0x04);
        EXPECT_EQ(mbr[510], 0x55);
    }
}

TEST(FatFormat, Refusals) {
    TestDisk d = TestDisk::ram_disk(20000);
    FATFS fs{};
    fs.drv = &d;
    BYTE work[512];
    // 256 sectors per cluster does not fit the boot sector's one-byte field, whose largest power
    // of two is 128. The next call fails because 1000 is not a power of two, and the one after
    // because the work buffer is smaller than a sector.
    EXPECT_EQ(f_mkfs(&fs, FM_FAT, 256 * 512, work, sizeof work), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(&fs, FM_FAT, 1000, work, sizeof work), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(&fs, FM_FAT, 0, work, 100), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs(&fs, FM_FAT32, 0, work, sizeof work), FR_MKFS_ABORTED);  // too small
    TestDisk tiny = TestDisk::ram_disk(21);
    fs.drv = &tiny;
    EXPECT_EQ(f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof work), FR_MKFS_ABORTED);
    // This flag reaches the engine through disk_ioctl only. TestDisk::write does not look at it,
    // so the refusal has to come from the engine itself.
    d.writable = false;
    fs.drv = &d;
    EXPECT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof work), FR_WRITE_PROTECTED);
}

// Runs each test body on the four formats. The parameter order matters: it picks the size and
// option here, it equals fs_type - 1, and it indexes the name table at the instantiation.
class FatTypes : public ::testing::TestWithParam<int> {
protected:
    // 0: FAT12, 1: FAT16, 2: FAT32, 3: exFAT
    static uint64_t sectors(int t) { return t == 0 ? 4000 : t == 1 ? 40000 : t == 2 ? 140000 : 20000; }
    // FAT12 and FAT16 share FM_FAT, so the sector count alone decides between them: 4000 gives the
    // first and 40000 the second.
    static BYTE opt(int t) { return t == 2 ? FM_FAT32 : t == 3 ? FM_EXFAT : FM_FAT; }
};

TEST_P(FatTypes, FilesAndDirectories) {
    Vol v(sectors(GetParam()), opt(GetParam()));
    ASSERT_EQ(v.fs.fs_type, GetParam() + 1);
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/dir"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/dir"), FR_EXIST);
    ASSERT_EQ(f_mkdir(fs, "/dir/sub"), FR_OK);
    std::string big = pattern(100000, 1), small = "hello";
    ASSERT_EQ(put_file(fs, "/dir/sub/big.bin", big), FR_OK);
    ASSERT_EQ(put_file(fs, "/small.txt", small), FR_OK);
    std::string got;
    ASSERT_EQ(get_file(fs, "/dir/sub/big.bin", &got), FR_OK);
    EXPECT_TRUE(got == big);
    // Mixes a missing leading slash, backslashes and a \"..\" component in one path. exFAT
    // directories store no dot entries, so there \"..\" is looked up as a name and not found.
    ASSERT_EQ(get_file(fs, "dir\\sub\\..\\sub\\big.bin", &got), GetParam() == 3 ? FR_NO_PATH : FR_OK);
    // Remount: everything still there.
    ASSERT_EQ(f_mount(fs), FR_OK);
    ASSERT_EQ(get_file(fs, "/small.txt", &got), FR_OK);
    EXPECT_EQ(got, small);
    EXPECT_EQ(list_dir(fs, "/"), (std::vector<std::string>{"dir", "small.txt"}));
    EXPECT_EQ(list_dir(fs, "/dir"), (std::vector<std::string>{"sub"}));
    // Seek, overwrite in the middle, extend by seeking, truncate.
    FIL f;
    // The file goes from 100000 bytes to 150000 by the seek and 150003 by the write, then is cut
    // to 70000. The cut lies below the original end, so the final comparison does not depend on
    // what the gap between 100000 and 150000 holds.
    ASSERT_EQ(f_open(fs, &f, "/dir/sub/big.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, "XYZ", 3, &n), FR_OK);
    big.replace(5000, 3, "XYZ");
    ASSERT_EQ(f_lseek(&f, 150000), FR_OK);
    EXPECT_EQ(f_size(&f), 150000u);
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    ASSERT_EQ(f_lseek(&f, 70000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(get_file(fs, "/dir/sub/big.bin", &got), FR_OK);
    EXPECT_TRUE(got == big.substr(0, 70000));
    // Rename and move.
    ASSERT_EQ(f_rename(fs, "/dir/sub/big.bin", "/moved.bin"), FR_OK);
    // A null FILINFO asks only whether the name exists.
    EXPECT_EQ(f_stat(fs, "/dir/sub/big.bin", nullptr), FR_NO_FILE);
    ASSERT_EQ(get_file(fs, "/moved.bin", &got), FR_OK);
    EXPECT_EQ(got.size(), 70000u);
    ASSERT_EQ(f_rename(fs, "/dir/sub", "/sub2"), FR_OK);
    ASSERT_EQ(put_file(fs, "/sub2/x", "x"), FR_OK);
    EXPECT_EQ(list_dir(fs, "/sub2"), std::vector<std::string>{"x"});
    // Remove: a non-empty directory is refused.
    EXPECT_EQ(f_unlink(fs, "/sub2"), FR_DENIED);
    ASSERT_EQ(f_unlink(fs, "/sub2/x"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "/sub2"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "/moved.bin"), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/moved.bin"), FR_NO_FILE);
    DWORD nfree1, nfree2;
    // The count kept up through all the changes above has to match the one obtained after a fresh
    // mount, which would expose a cluster lost or released twice.
    ASSERT_EQ(f_getfree(fs, &nfree1), FR_OK);
    ASSERT_EQ(f_mount(fs), FR_OK);
    ASSERT_EQ(f_getfree(fs, &nfree2), FR_OK);
    EXPECT_EQ(nfree1, nfree2);
    // Of the table entries, 2 are reserved, and 2 clusters belong to /dir and /small.txt. FAT32
    // and exFAT also keep the root directory in a cluster, and exFAT needs one each for its
    // allocation bitmap and up-case table. That takes off 4 for FAT12 and FAT16, 5 for FAT32 and 7
    // for exFAT.
    EXPECT_EQ(nfree1, v.fs.n_fatent - 2 - 2 - (GetParam() >= 2 ? 1 : 0) - (GetParam() == 3 ? 2 : 0));
}

// Lookups, listings, reads, renames and free counts never read the sector the window already
// holds.
TEST_P(FatTypes, WindowSectorIsNeverReadAgain) {
    // One-sector clusters make a directory scan cross sectors and clusters. On FAT a name here
    // takes two long-name entries and a short one, 96 bytes, so 20 files and the two dot entries
    // fill 1984 bytes, or four clusters.
    Vol v(sectors(GetParam()), opt(GetParam()), 512);
    FATFS *fs = &v.fs;
    std::string path;
    for (const char *part : {"/first level", "/Second Level", "/third", "/a fourth directory"}) {
        path += part;
        ASSERT_EQ(f_mkdir(fs, path.c_str()), FR_OK);
        for (int i = 0; i < 20; i++) {
            std::string name = path + "/entry with a long name " + std::to_string(i);
            ASSERT_EQ(put_file(fs, name.c_str(), pattern(700 * i, i)), FR_OK);
        }
    }
    ASSERT_EQ(f_mount(fs), FR_OK);
    // From here TestDisk::read compares each request with the sector the volume's window holds.
    // The building phase above is left out, and so is the mount.
    v.disk.watch = fs;
    v.disk.reset_stats();
    std::string got;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 20; i += 3) {
            // The upper-case spelling makes the lookup go through case folding as well as the
            // long-name comparison.
            std::string name = path + "/ENTRY WITH A LONG NAME " + std::to_string(i);
            ASSERT_EQ(get_file(fs, name.c_str(), &got), FR_OK);
            EXPECT_TRUE(got == pattern(700 * i, i)) << name;
            EXPECT_EQ(f_stat(fs, name.c_str(), nullptr), FR_OK);
        }
        EXPECT_EQ(list_dir(fs, path.c_str()).size(), 20u);
        EXPECT_EQ(f_stat(fs, (path + "/none").c_str(), nullptr), FR_NO_FILE);
        DWORD nfree;
        ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
        // Renaming there and back leaves the same tree for the next round while still exercising
        // removal and creation of entries in two directories.
        ASSERT_EQ(f_rename(fs, "/first level/entry with a long name 1", "/renamed"), FR_OK);
        ASSERT_EQ(f_rename(fs, "/renamed", "/first level/entry with a long name 1"), FR_OK);
    }
    // Without this check the test would also pass if nothing had been read at all.
    EXPECT_GT(v.disk.reads, 0u);
    EXPECT_EQ(v.disk.window_rereads, 0u);
    v.disk.watch = nullptr;
}

TEST_P(FatTypes, ManyEntriesGrowDirectory) {
    // On FAT each file needs three long-name entries and one short one, 128 bytes, so a 512-byte
    // cluster holds four files. Sixty files take 15 clusters' worth of entries, and the directory
    // has to be extended again and again.
    Vol v(sectors(GetParam()), opt(GetParam()), 512);
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
    std::vector<std::string> want;
    for (int i = 0; i < 60; i++) {
        std::string name = "/d/a long file name number " + std::to_string(i) + ".text";
        ASSERT_EQ(put_file(fs, name.c_str(), std::to_string(i)), FR_OK) << i;
        // Drops the leading \"/d/\", since list_dir returns bare names.
        want.push_back(name.substr(3));
    }
    // list_dir sorts as text, which puts 10 before 2, so the expected list needs the same order
    // rather than the order of creation.
    std::sort(want.begin(), want.end());
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(list_dir(fs, "/d"), want);
    std::string got;
    ASSERT_EQ(get_file(fs, "/d/A LONG FILE NAME NUMBER 33.TEXT", &got), FR_OK);
    EXPECT_EQ(got, "33");
}

TEST_P(FatTypes, FullVolumeShortWrite) {
    // The volumes are small because the test fills them completely. FAT32 cannot go much lower, as
    // it needs at least 65525 clusters.
    Vol v(GetParam() == 3 ? 4200 : GetParam() == 2 ? 70000 : 300, opt(GetParam()));
    FATFS *fs = &v.fs;
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    uint64_t room = (uint64_t)nfree * v.fs.csize * 512;
    std::string data = pattern(room + 5000, 3);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "/fill", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw = 0;
    // Running out of space is no error for f_write: it returns FR_OK and reports in bw how much
    // fitted, which must be exactly the free clusters in bytes. The 5000 extra bytes guarantee
    // that the data is too long.
    EXPECT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
    EXPECT_EQ(bw, room);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A directory needs a cluster of its own, so creating one fails once none is free.
    EXPECT_EQ(f_mkdir(fs, "/nospace"), FR_DENIED);
    std::string got;
    ASSERT_EQ(get_file(fs, "/fill", &got), FR_OK);
    EXPECT_TRUE(got == data.substr(0, room));
    // Deleting the file must give its clusters back, or the small write that follows would fail
    // too.
    ASSERT_EQ(f_unlink(fs, "/fill"), FR_OK);
    ASSERT_EQ(put_file(fs, "/again", "ok"), FR_OK);
}

TEST_P(FatTypes, RemountedVolumeInvalidatesObjects) {
    Vol v(sectors(GetParam()), opt(GetParam()));
    FATFS *fs = &v.fs;
    ASSERT_EQ(put_file(fs, "/f", "data"), FR_OK);
    FIL f;
    FF_DIR d;
    ASSERT_EQ(f_open(fs, &f, "/f", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(fs, &d, "/"), FR_OK);
    // Mounting again makes the file and directory objects opened above stale. Even f_close refuses
    // them, so they cannot write old state into the new mount.
    ASSERT_EQ(f_mount(fs), FR_OK);
    char buf[8];
    UINT n;
    FILINFO fi;
    EXPECT_EQ(f_read(&f, buf, 4, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_lseek(&f, 1), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
}

// A damaged ".." entry below the moved directory (here pointing at the root) does not let it
// move into its own subtree: the destination's path passes through it.
TEST_P(FatTypes, MoveIntoItselfRefusedWhateverDotDotSays) {
    if (GetParam() == 3) {
        GTEST_SKIP() << "exFAT has no .. entries";
    }
    Vol v(sectors(GetParam()), opt(GetParam()));
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/b"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/b/c"), FR_OK);
    ASSERT_EQ(put_file(fs, "/a/b/c/f", "data"), FR_OK);
    FF_DIR d;
    // The directory is opened only to learn its start cluster, which locates its entries on the
    // disk.
    ASSERT_EQ(f_opendir(fs, &d, "/a/b/c"), FR_OK);
    DWORD clst = d.obj.sclust;
    f_closedir(&d);
    // Data clusters are numbered from 2, so cluster n begins at database + (n - 2) * csize. The
    // \"..\" entry is the second 32-byte entry of a subdirectory, hence the + 32.
    uint8_t *dotdot = &v.disk.ram[(fs->database + (LBA_t)(clst - 2) * fs->csize) * 512 + 32];
    ASSERT_EQ(dotdot[0], '.');
    ASSERT_EQ(dotdot[1], '.');
    // Bytes 20 and 21 hold the high half of the start cluster and 26 and 27 the low half. Zero in
    // a \"..\" entry stands for the root.
    dotdot[20] = dotdot[21] = dotdot[26] = dotdot[27] = 0;
    // The entry was changed in RAM behind the engine's back, so a new mount is needed to drop a
    // copy the window may still hold.
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(f_rename(fs, "/a", "/a/b/c/d"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(fs, "/a", "a/b/c/d"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(fs, "/a/b", "/a/b/c/d"), FR_INVALID_NAME);
    std::string got;
    EXPECT_EQ(get_file(fs, "/a/b/c/f", &got), FR_OK);
    EXPECT_EQ(got, "data");
    EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{"a"});
}

TEST_P(FatTypes, MoveIntoItselfRefused) {
    Vol v(sectors(GetParam()), opt(GetParam()));
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/b"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/b/c"), FR_OK);
    struct Case {
        const char *from, *to;
    } cases[] = {{"/a", "/a/x"},       {"/a", "/A/b/x"},   {"a", "a\\b\\x"},    {"/a", "./a/b/x"},
                 {"/a/b", "/a/b/c/x"}, {"/a", "/a/b/c/d"}, {"/a", "a/B/../b/x"}};
    for (const auto &c : cases) {
        // exFAT tables have no ".." entries: a/B/.. stays in B, so that path does not exist there.
        FRESULT want = GetParam() == 3 && strstr(c.to, "..") ? FR_NO_PATH : FR_INVALID_NAME;
        EXPECT_EQ(f_rename(fs, c.from, c.to), want) << c.from << " -> " << c.to;
    }
    // Relative to a current directory inside the moved one.
    ASSERT_EQ(f_chdir(fs, "/a/b"), FR_OK);
    // The test requires only that this is refused and leaves the error code open.
    EXPECT_NE(f_rename(fs, "/a", "."), FR_OK);
    EXPECT_EQ(f_rename(fs, "/a/b", "c/y"), FR_INVALID_NAME);
    ASSERT_EQ(f_chdir(fs, "/a/b/c"), FR_OK);
    EXPECT_NE(f_rename(fs, "/a", "."), FR_OK);
    EXPECT_NE(f_rename(fs, "/a", "."), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/elsewhere"), FR_OK);
    EXPECT_EQ(f_rename(fs, "/elsewhere", "moved here"), FR_OK);  // into the current directory
    EXPECT_EQ(f_rename(fs, "/a/b/c/moved here", "/elsewhere"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "/elsewhere"), FR_OK);
    // Goes back to the root before the moves below, so that the current directory is not inside
    // what is being moved.
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{"a"});
    // Moves that are fine: a sibling whose name starts like the moved one, and a case change.
    ASSERT_EQ(f_mkdir(fs, "/ab"), FR_OK);
    EXPECT_EQ(f_rename(fs, "/a/b/c", "/ab/c"), FR_OK);
    EXPECT_EQ(f_rename(fs, "/ab", "/a/ab"), FR_OK);
    // The new name finds the very entry being renamed, which must not be taken for an existing
    // file in the way.
    EXPECT_EQ(f_rename(fs, "/a", "/A"), FR_OK);
    EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{"A"});
    EXPECT_EQ(list_dir(fs, "/a/ab"), std::vector<std::string>{"c"});
    if (GetParam() != 3) {
        // The moved directory's ".." follows it.
        ASSERT_EQ(f_chdir(fs, "/A/ab/c"), FR_OK);
        char cwd[64];
        ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, "/A/ab/c");
        ASSERT_EQ(f_chdir(fs, ".."), FR_OK);
        ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, "/A/ab");
        // \"/A/ab\" is 5 characters and needs 6 bytes with its terminator, so a buffer of 5 is
        // just too small. The failed call also has to leave an empty string rather than a cut-off
        // path.
        EXPECT_EQ(f_getcwd(fs, cwd, 5), FR_NOT_ENOUGH_CORE);
        EXPECT_STREQ(cwd, "");
    }
}

TEST_P(FatTypes, CurrentDirectoryFollowsItsMove) {
    Vol v(sectors(GetParam()), opt(GetParam()));
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/b"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/c"), FR_OK);
    ASSERT_EQ(f_chdir(fs, "/a/b"), FR_OK);
    ASSERT_EQ(put_file(fs, "x", "1"), FR_OK);
    // Moves the current directory to another parent. The relative paths that follow must reach it
    // at its new place, and the listing by absolute path proves that both lead to the same
    // directory.
    ASSERT_EQ(f_rename(fs, "/a/b", "/c/moved"), FR_OK);
    ASSERT_EQ(put_file(fs, "y", "2"), FR_OK);
    EXPECT_EQ(list_dir(fs, ""), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(list_dir(fs, "/c/moved"), (std::vector<std::string>{"x", "y"}));
    ASSERT_EQ(f_rename(fs, "/c/moved", "/c/Renamed Again"), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/c/Renamed Again"), FR_DENIED);  // the current directory
    ASSERT_EQ(f_unlink(fs, "x"), FR_OK);
    EXPECT_EQ(list_dir(fs, "."), std::vector<std::string>{"y"});
    if (GetParam() != 3) {
        char cwd[64];
        ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, "/c/Renamed Again");
    }
}

TEST_P(FatTypes, Labels) {
    Vol v(sectors(GetParam()), opt(GetParam()));
    FATFS *fs = &v.fs;
    char label[FAT_LABEL_BUF];
    DWORD vsn = 1;
    ASSERT_EQ(f_getlabel(fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(f_setlabel(fs, "fenlock"), FR_OK);
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    // FAT stores labels in upper case, while exFAT keeps the case as given.
    EXPECT_STREQ(label, GetParam() == 3 ? "fenlock" : "FENLOCK");
    // The limit is 11 characters, so \"twelve chars\" with its 12 is one too long; the others
    // contain characters refused on all four formats.
    for (const char *bad : {"a/b", "a*", "twelve chars", "a\"b"}) {
        EXPECT_EQ(f_setlabel(fs, bad), FR_INVALID_NAME) << bad;
    }
    if (GetParam() != 3) {
        EXPECT_EQ(f_setlabel(fs, "a.b"), FR_INVALID_NAME);
        EXPECT_EQ(f_setlabel(fs, "a+b"), FR_INVALID_NAME);
    }
    ASSERT_EQ(f_setlabel(fs, "Ünï"), FR_OK);
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    // On FAT the n is raised but the ï stays as it is; Ü was a capital already.
    EXPECT_STREQ(label, GetParam() == 3 ? "Ünï" : "ÜNï");
    // An empty string removes the label, and the listing below checks that no trace of it shows up
    // as a file.
    ASSERT_EQ(f_setlabel(fs, ""), FR_OK);
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{});
}

TEST_P(FatTypes, OpenModesAndErrors) {
    Vol v(sectors(GetParam()), opt(GetParam()));
    FATFS *fs = &v.fs;
    FIL f;
    EXPECT_EQ(f_open(fs, &f, "/none", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(fs, &f, "/no/none", FA_READ), FR_NO_PATH);
    ASSERT_EQ(put_file(fs, "/f", "abc"), FR_OK);
    EXPECT_EQ(f_open(fs, &f, "/f", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
    // A plain open treats a directory as no file, whereas an open that may create is denied
    // because the name is taken.
    EXPECT_EQ(f_open(fs, &f, "/d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(fs, &f, "/d", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
    // The root has no directory entry of its own, so it can be neither opened as a file nor
    // examined with f_stat.
    EXPECT_EQ(f_open(fs, &f, "/", FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(f_open(fs, &f, "/f/x", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_stat(fs, "/", nullptr), FR_INVALID_NAME);
    EXPECT_EQ(f_chdir(fs, "/f"), FR_NO_PATH);
    // Append, read-only handle refuses writes, write-only refuses reads.
    ASSERT_EQ(f_open(fs, &f, "/f", FA_WRITE | FA_OPEN_ALWAYS | FA_OPEN_APPEND), FR_OK);
    UINT n;
    char buf[16];
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
    ASSERT_EQ(f_write(&f, "def", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(fs, &f, "/f", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    ASSERT_EQ(f_read(&f, buf, sizeof buf, &n), FR_OK);
    EXPECT_EQ(std::string(buf, n), "abcdef");
    // Reading at the end of the file succeeds with a count of 0 instead of returning an error.
    ASSERT_EQ(f_read(&f, buf, sizeof buf, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_lseek(&f, 100), FR_OK);  // read mode: clipped to the end
    EXPECT_EQ(f_tell(&f), 6u);
    f_close(&f);
    // Time stamps: the fixed default, an override, and utime.
    FILINFO fi;
    ASSERT_EQ(f_stat(fs, "/f", &fi), FR_OK);
    // Joins the two 16-bit fields into the packed form fat_override_fattime takes, with the date
    // in the upper half and the time in the lower.
    EXPECT_EQ(((DWORD)fi.fdate << 16) | fi.ftime, 0x49218571u);
    fat_override_fattime(0x5A5A1234);
    ASSERT_EQ(put_file(fs, "/g", "g"), FR_OK);
    // The override takes no volume argument, so it is put back to 0 at once to keep it from
    // leaking into later tests.
    fat_override_fattime(0);
    ASSERT_EQ(f_stat(fs, "/g", &fi), FR_OK);
    EXPECT_EQ(((DWORD)fi.fdate << 16) | fi.ftime, 0x5A5A1234u);
    fi.fdate = 0x1234;
    fi.ftime = 0x5678;
    ASSERT_EQ(f_utime(fs, "/g", &fi), FR_OK);
    ASSERT_EQ(f_stat(fs, "/g", &fi), FR_OK);
    EXPECT_EQ(fi.fdate, 0x1234);
    EXPECT_EQ(fi.ftime, 0x5678);
    // Write protection is seen by changing operations only.
    v.disk.writable = false;
    EXPECT_EQ(f_mkdir(fs, "/p"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(fs, &f, "/f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(fs, &f, "/f", FA_READ), FR_OK);
    f_close(&f);
    v.disk.writable = true;
}

TEST_P(FatTypes, FastSeekMap) {
    Vol v(sectors(GetParam()), opt(GetParam()), 512);
    FATFS *fs = &v.fs;
    // Three runs: interleave two files.
    FIL a, b;
    ASSERT_EQ(f_open(fs, &a, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(fs, &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string da = pattern(3 * 1024, 7);
    UINT n;
    // In each round /a gets 1024 bytes, two clusters, and /b then claims the next two: it writes 8
    // bytes and seeks 1016 further, which extends it. The next part of /a therefore cannot follow
    // on from its previous one.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(f_write(&a, da.data() + i * 1024, 1024, &n), FR_OK);
        ASSERT_EQ(f_write(&b, "bbbbbbbb", 8, &n), FR_OK);
        ASSERT_EQ(f_sync(&b), FR_OK);
        ASSERT_EQ(f_lseek(&b, f_size(&b) + 1024 - 8), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    ASSERT_EQ(f_open(fs, &a, "/a", FA_READ), FR_OK);
    DWORD tbl[16];
    // On entry the first element gives the table's capacity. Three runs need 8 elements: the size,
    // a pair for each run and a terminator. A table that is too small gets the needed size back in
    // that element.
    tbl[0] = 2;
    a.cltbl = tbl;
    EXPECT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(tbl[0], 8u);
    tbl[0] = 16;
    ASSERT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_OK);
    v.disk.reset_stats();
    char buf[100];
    // The positions jump between runs in both directions: 2500 lies in the third run, 10 in the
    // first, 1500 in the second and 3000 in the third again.
    for (unsigned pos : {2500u, 10u, 1500u, 3000u}) {
        ASSERT_EQ(f_lseek(&a, pos), FR_OK);
        ASSERT_EQ(f_read(&a, buf, 50, &n), FR_OK);
        EXPECT_EQ(std::string(buf, n), da.substr(pos, 50));
    }
    f_close(&a);
}

INSTANTIATE_TEST_SUITE_P(All, FatTypes, ::testing::Values(0, 1, 2, 3), [](const auto &info) {
    return std::string((const char *[]){"FAT12", "FAT16", "FAT32", "exFAT"}[info.param]);
});

TEST(FatNames, ShortNameGeneration) {
    Vol v(4000, FM_FAT);
    FATFS *fs = &v.fs;
    struct Case {
        // The cases show the three outcomes: a name that is already a valid short name, one that
        // differs only in case, and one that must be altered. \"x.tar.gz\" loses its inner dot and
        // keeps the part after the last one as extension.
        const char *name, *alt;  // altname: the stored short name ("" when it equals fname)
    } cases[] = {
        {"README.TXT", ""},       {"readme2.txt", "README2.TXT"}, {"ReadMe3.txt", "README3.TXT"},
        {"a+b.txt", "A_B~1.TXT"}, {"x.tar.gz", "XTAR~1.GZ"},      {"Résumé.doc", "RéSUMé.DOC"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(put_file(fs, (std::string("/") + c.name).c_str(), "x"), FR_OK) << c.name;
        FILINFO fi;
        ASSERT_EQ(f_stat(fs, (std::string("/") + c.name).c_str(), &fi), FR_OK);
        EXPECT_STREQ(fi.fname, c.name);
        EXPECT_STREQ(fi.altname, c.alt) << c.name;
    }
    // No long-name entry for README.TXT and readme.txt: the root holds one entry each.
    // Six names sharing their start: ~1 .. ~5, then a hashed tail.
    std::vector<std::string> alts;
    // The nine-character bases are too long for a short name, so all seven shrink to the same
    // LONGNA and compete for the numbered tails.
    for (int i = 0; i < 7; i++) {
        std::string name = "/longname" + std::to_string(i) + ".txt";
        ASSERT_EQ(put_file(fs, name.c_str(), "x"), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat(fs, name.c_str(), &fi), FR_OK);
        alts.push_back(fi.altname);
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(alts[i], "LONGNA~" + std::to_string(i + 1) + ".TXT");
    }
    for (int i = 5; i < 7; i++) {
        EXPECT_NE(alts[i].find('~'), std::string::npos);
        // The base part has 8 characters, so a tilde at index 6 at the latest leaves room for at
        // least one character after it.
        EXPECT_LE(alts[i].find('~'), 6u);
        EXPECT_EQ(alts[i].substr(alts[i].size() - 4), ".TXT");
        EXPECT_NE(alts[i], alts[i - 1]);
    }
    // Refused characters and lengths.
    for (const char *bad : {"/a*b", "/a?b", "/a:b", "/a<b", "/a>b", "/a|b", "/a\"b", "/...", "/ . "}) {
        FIL f;
        EXPECT_EQ(f_open(fs, &f, bad, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << bad;
    }
    // 255 characters is the longest name allowed; one more has to be refused rather than cut.
    std::string n255(255, 'n'), n256(256, 'n');
    EXPECT_EQ(put_file(fs, ("/" + n255).c_str(), "x"), FR_OK);
    EXPECT_EQ(put_file(fs, ("/" + n256).c_str(), "x"), FR_INVALID_NAME);
    FIL f;
    // The byte C3 starts a two-byte UTF-8 sequence, but \"(\" cannot continue it. The next name
    // encodes a lone surrogate, which UTF-8 does not permit.
    EXPECT_EQ(f_open(fs, &f, "/bad\xC3(", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(f_open(fs, &f, "/bad\xED\xA0\x80", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    // ".." in the root stays in the root; "/." is the root; trailing dots and spaces are dropped.
    EXPECT_EQ(f_stat(fs, "/../../README.TXT", nullptr), FR_OK);
    EXPECT_EQ(f_stat(fs, "/.", nullptr), FR_INVALID_NAME);
    EXPECT_EQ(f_stat(fs, "/README.TXT. .", nullptr), FR_OK);
    EXPECT_EQ(f_stat(fs, "//readme.TXT", nullptr), FR_OK);
    // A surrogate pair round-trips.
    ASSERT_EQ(put_file(fs, "/emoji \xF0\x9F\x98\x80.txt", "e"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(fs, "/EMOJI \xF0\x9F\x98\x80.TXT", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "emoji \xF0\x9F\x98\x80.txt");
}

TEST(FatNames, ShortNamesCaseFlagsOnDisk) {
    Vol v(4000, FM_FAT | FM_SFD);
    FATFS *fs = &v.fs;
    ASSERT_EQ(put_file(fs, "/readme.txt", "x"), FR_OK);
    // The file is replaced but its entry stays, so the stored name is still the lower-case one.
    ASSERT_EQ(put_file(fs, "/README.TXT", "y"), FR_OK);  // same file (case-insensitive)
    ASSERT_EQ(put_file(fs, "/ReadMe.doc", "z"), FR_OK);
    // Root entries: readme.txt = one short entry with case flags 0x18; ReadMe.doc = LFN + short.
    auto root = v.disk.sector(v.fs.dirbase);
    EXPECT_EQ(0, memcmp(root.data(), "README  TXT", 11));
    // 0x08 marks a lower-case base and 0x10 a lower-case extension. Together they record
    // \"readme.txt\" without a long-name entry.
    EXPECT_EQ(root[12], 0x18);
    // Attribute 0x0F marks a long-name entry. ReadMe.doc has mixed case, which the two flags
    // cannot express, so its short entry follows at offset 64 with no flags set.
    EXPECT_EQ(root[32 + 11], 0x0F);
    EXPECT_EQ(0, memcmp(root.data() + 64, "README  DOC", 11));
    EXPECT_EQ(root[64 + 12], 0);
    EXPECT_EQ(list_dir(fs, "/"), (std::vector<std::string>{"ReadMe.doc", "readme.txt"}));
}

TEST(FatVolume, MountRules) {
    TestDisk d = TestDisk::ram_disk(1000);
    FATFS fs{};
    fs.drv = &d;
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
    d.present = false;
    EXPECT_EQ(f_mount(&fs), FR_NOT_READY);
    d.present = true;
    BYTE work[512];
    ASSERT_EQ(f_mkfs(&fs, FM_FAT, 0, work, sizeof work), FR_OK);  // behind an MBR at 63
    // Part 0 lets the mount find the volume by itself, while 1 and 2 name a partition entry. The
    // format filled only the first, so 2 has nothing to mount.
    fs.part = 0;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, 63u);
    fs.part = 1;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    fs.part = 2;
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
    // A damaged boot signature.
    auto s = d.sector(63);
    // Sector 63 is the volume's boot sector, and byte 510 is the first of its two signature bytes.
    s[510] = 0;
    d.write(s.data(), 63, 1);
    fs.part = 0;
    EXPECT_EQ(f_mount(&fs), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_stat(&fs, "/x", nullptr), FR_NO_FILESYSTEM);
}

TEST(FatVolume, Fat32FsinfoKeptAndRebuilt) {
    Vol v(140000, FM_FAT32);
    FATFS *fs = &v.fs;
    DWORD nfree0;
    ASSERT_EQ(f_getfree(fs, &nfree0), FR_OK);
    ASSERT_EQ(put_file(fs, "/a", pattern(10000, 1)), FR_OK);
    // 10000 bytes round up to 20 sectors, which are then divided by the cluster size. The result
    // is exact only while csize divides 20.
    DWORD used = (10000 + 511) / 512 / v.fs.csize;
    auto fsi = v.disk.sector(v.fs.volbase + 1);
    // The free count is stored little-endian at offset 488. The top byte is cast first so that
    // shifting it by 24 does not run into the sign bit of int.
    EXPECT_EQ(fsi[488] | fsi[489] << 8 | fsi[490] << 16 | (DWORD)fsi[491] << 24, nfree0 - used);
    // A damaged FSINFO: mounts with the count unknown, counts, rewrites at the next sync.
    fsi[0] = 0;
    v.disk.write(fsi.data(), v.fs.volbase + 1, 1);
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(v.fs.free_clst, 0xFFFFFFFFu);
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, nfree0 - used);
    // Takes one cluster for the new directory, hence nfree - 1 below, and its sync writes a
    // complete FSINFO sector with the signature restored.
    ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
    fsi = v.disk.sector(v.fs.volbase + 1);
    EXPECT_EQ(fsi[0], 0x52);
    EXPECT_EQ(fsi[488] | fsi[489] << 8 | fsi[490] << 16 | (DWORD)fsi[491] << 24, nfree - 1);
    // A boot sector that names no FSINFO sector: FSINFO is never written.
    auto boot = v.disk.sector(v.fs.volbase);
    // Offset 48 of a FAT32 boot sector holds the number of the FSINFO sector.
    st_word(boot.data() + 48, 0);
    v.disk.write(boot.data(), v.fs.volbase, 1);
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(v.fs.fsi_flag, 0x80);
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    ASSERT_EQ(put_file(fs, "/more", pattern(20000, 2)), FR_OK);
    // The write above changed the free count, yet the sector must still hold exactly what it held
    // before the mount.
    EXPECT_TRUE(v.disk.sector(v.fs.volbase + 1) == fsi);
}

TEST(FatVolume, CyclicChainsAndBadClustersNeverTouchSectorZero) {
    Vol v(4000, FM_FAT | FM_SFD);
    FATFS *fs = &v.fs;
    ASSERT_EQ(put_file(fs, "/f", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/d"), FR_OK);
    ASSERT_EQ(put_file(fs, "/d/g", "g"), FR_OK);
    auto boot = v.disk.sector(0);
    // Make /f's chain a cycle: its second cluster points back to its first.
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "/f", FA_READ), FR_OK);
    DWORD c1 = f.obj.sclust;
    f_close(&f);
    // The volume was empty when /f was written, so its clusters are consecutive and c1 + 1 is the
    // second one.
    ASSERT_EQ(fat_put_fat(fs, c1 + 1, c1), FR_OK);
    ASSERT_EQ(fat_sync_fs(fs), FR_OK);
    std::string got;
    EXPECT_EQ(get_file(fs, "/f", &got), FR_OK);  // the size bounds the walk
    // Walking a cycle would not end by itself, but freeing clears the entries, so coming back to
    // the first cluster finds it already free. Either result is accepted as long as the call
    // returns.
    FRESULT r = f_unlink(fs, "/f");              // freeing a cycle ends
    EXPECT_TRUE(r == FR_OK || r == FR_INT_ERR);
    // A crafted start cluster (1, and beyond the last cluster) for /d/g and for /d.
    for (DWORD bad : {1u, 0xFFFu, 0xFFEu}) {
        FF_DIR dj{};
        ASSERT_EQ(f_opendir(fs, &dj, "/d"), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_readdir(&dj, &fi), FR_OK);
        // Brings the entry's sector back into the window. After f_readdir the position is already
        // past the entry, so it lies 32 bytes before dptr.
        ASSERT_EQ(fat_move_window(fs, dj.sect), FR_OK);
        BYTE *e = fs->win + (dj.dptr - 32) % 512;
        // Offset 26 holds the low half of the start cluster and 28 the file size. The size of 3000
        // makes reads and seeks go to the bad cluster instead of stopping at the end of the file.
        st_word(e + 26, (WORD)bad);
        st_dword(e + 28, 3000);
        // The window was edited directly, so it has to be marked as changed or the sync would not
        // write it.
        fs->wflag = 1;
        ASSERT_EQ(fat_sync_fs(fs), FR_OK);
        FIL g;
        ASSERT_EQ(f_open(fs, &g, "/d/g", FA_READ | FA_WRITE), FR_OK);
        char buf[600];
        UINT n;
        EXPECT_NE(f_read(&g, buf, sizeof buf, &n), FR_OK);
        f_close(&g);
        // Appending has to follow the chain to its end, so the bad cluster is noticed at the open
        // itself; the plain open below does not follow it and succeeds.
        ASSERT_EQ(f_open(fs, &g, "/d/g", FA_WRITE | FA_OPEN_APPEND), FR_INT_ERR);
        EXPECT_EQ(f_open(fs, &g, "/d/g", FA_READ | FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&g, 1000), FR_INT_ERR);
        // The failed seek must not leave a handle that can write, as the data could land outside
        // the file.
        EXPECT_NE(f_write(&g, buf, sizeof buf, &n), FR_OK);
        f_close(&g);
    }
    EXPECT_TRUE(v.disk.sector(0) == boot);
}

}  // namespace

namespace {

TEST(FatVolume, InternalDriveLayoutInPartitionOne) {
    // The internal drive's view: an MBR with one partition from sector 1, formatted into it.
    TestDisk d = TestDisk::ram_disk(4096);
    uint8_t mbr[512] = {};
    mbr[446 + 4] = 6;
    // Offset 8 of the partition entry is its first sector and 12 its length, so sectors 1 to 4095
    // cover the rest of the disk.
    st_dword(mbr + 446 + 8, 1);
    st_dword(mbr + 446 + 12, 4095);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    d.write(mbr, 0, 1);
    FATFS fs{};
    fs.drv = &d;
    // Naming the partition makes f_mkfs format inside it and keep the existing table instead of
    // laying out the whole disk.
    fs.part = 1;
    static bool called;
    // The hook is a plain function pointer, so the lambda cannot capture and called has to be
    // static. Its four bytes, read little-endian, give the serial number 0x12345678 checked below.
    // The hook is global and is cleared after the format.
    fat_random_source = [](BYTE *b, UINT n) {
        called = true;
        memcpy(b, "\x78\x56\x34\x12", n);
        return true;
    };
    BYTE work[512];
    ASSERT_EQ(f_mkfs(&fs, FM_ANY, 0, work, sizeof work), FR_OK);
    fat_random_source = nullptr;
    EXPECT_TRUE(called);
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, 1u);
    EXPECT_EQ(fs.fs_type, FS_FAT12);
    EXPECT_EQ(d.sector(0)[446 + 4], 0x01);  // the entry's type follows the format
    ASSERT_EQ(f_setlabel(&fs, "FENLOCK"), FR_OK);
    char label[FAT_LABEL_BUF];
    DWORD vsn;
    ASSERT_EQ(f_getlabel(&fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "FENLOCK");
    EXPECT_EQ(vsn, 0x12345678u);
    fs.part = 0;  // sector 0 is no FAT boot sector: the first MBR entry is used
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.volbase, 1u);
}

TEST(FatVolume, ExfatLabelCountBeyondElevenIsCorrupt) {
    Vol v(20000, FM_EXFAT | FM_SFD);
    FATFS *fs = &v.fs;
    ASSERT_EQ(f_setlabel(fs, "short"), FR_OK);
    // Find the label entry in the root and give it a crafted count.
    FF_DIR dj{};
    dj.obj.fs = fs;
    ASSERT_EQ(fat_dir_sdi(&dj, 0), FR_OK);
    // Reads the volume label entry instead of a file, leaving dj.dir pointing at it inside the
    // window.
    ASSERT_EQ(fat_dir_read(&dj, 1), FR_OK);
    // Byte 1 is the character count. The change is made in the window, so the flag and the sync
    // are what bring it to the disk.
    dj.dir[1] = 255;
    fs->wflag = 1;
    ASSERT_EQ(fat_sync_fs(fs), FR_OK);
    // The 8 bytes past the documented buffer size keep their 'Z' only if the engine refuses the
    // count before copying.
    char label[FAT_LABEL_BUF + 8];
    memset(label, 'Z', sizeof label);
    EXPECT_EQ(f_getlabel(fs, label, nullptr), FR_INT_ERR);
    for (size_t i = FAT_LABEL_BUF; i < sizeof label; i++) {
        EXPECT_EQ(label[i], 'Z');
    }
    // 11 is the largest valid count and must be accepted. dj.dir is still usable because the
    // window holds the label's sector.
    dj.dir[1] = 11;
    fs->wflag = 1;
    ASSERT_EQ(fat_sync_fs(fs), FR_OK);
    EXPECT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
}

TEST(FatFiles, SyncOfUnmodifiedWritesNothingAndTruncatedClustersAreReused) {
    Vol v(4000, FM_FAT | FM_SFD);
    FATFS *fs = &v.fs;
    ASSERT_EQ(put_file(fs, "/a", pattern(5000, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "/a", FA_READ | FA_WRITE), FR_OK);
    DWORD first = f.obj.sclust;
    char buf[10];
    UINT n;
    ASSERT_EQ(f_read(&f, buf, 10, &n), FR_OK);
    // Taken after the read, so the comparison covers just the sync and the close of a file that
    // was opened for writing but not changed.
    uint64_t w = v.disk.writes;
    ASSERT_EQ(f_sync(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(v.disk.writes, w);
    ASSERT_EQ(put_file(fs, "/b", "b"), FR_OK);  // takes the next free cluster
    // Creating over /a frees its clusters, which lie before the one /b has just taken. The new
    // file /c must start at the first of them rather than after /b.
    ASSERT_EQ(f_open(fs, &f, "/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(fs, &f, "/c", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, "c", 1, &n), FR_OK);
    EXPECT_EQ(f.obj.sclust, first);
    ASSERT_EQ(f_close(&f), FR_OK);
}

}  // namespace

namespace {

TEST(FatErrors, FullFixedRootDirectory) {
    Vol v(200, FM_FAT | FM_SFD);
    FATFS *fs = &v.fs;
    int made = 0;
    FRESULT r = FR_OK;
    // The names are valid short names and the files are empty, so each uses one root entry and no
    // cluster: the root fills up before the data area. The bound of 200 ends the loop if it should
    // never fill.
    while (made < 200 && (r = put_file(fs, ("/F" + std::to_string(made)).c_str(), "")) == FR_OK) {
        made++;
    }
    EXPECT_EQ(r, FR_DENIED);
    EXPECT_EQ(made, 128);  // one short entry each
    EXPECT_EQ(f_mkdir(fs, "/more"), FR_DENIED);
}

// Disk failures at every point of a sequence of changes: every call returns, the boot sector is
// never written but for its label copy, and the volume still mounts afterwards.
TEST(FatErrors, DiskFailuresAtEveryStep) {
    for (int type = 0; type < 4; type++) {
        BYTE opt = type == 2 ? FM_FAT32 : type == 3 ? FM_EXFAT : FM_FAT;
        uint64_t sectors = type == 2 ? 68000 : type == 3 ? 8000 : type == 1 ? 9000 : 3000;
        // k is the number of requests that still succeed before the rest fail. Together with the
        // inner loop, which chooses between failing writes and failing reads, this gives 80 fresh
        // volumes for each format.
        for (int k = 0; k < 40; k++) {
            for (int reads = 0; reads < 2; reads++) {
                Vol v(sectors, opt | FM_SFD);
                FATFS *fs = &v.fs;
                ASSERT_EQ(put_file(fs, "/keep.txt", pattern(3000, 1)), FR_OK);
                auto boot = v.disk.sector(0);
                // The mount comes before the failure is armed, so the countdown starts with the
                // first operation of the sequence.
                ASSERT_EQ(f_mount(fs), FR_OK);
                if (reads) {
                    v.disk.fail_read_after = k;
                } else {
                    v.disk.fail_write_after = k;
                }
                // The results are ignored on purpose, because which calls fail depends on k. What
                // counts is that they return and what they leave on the disk.
                f_mkdir(fs, "/dir");
                put_file(fs, "/dir/a long file name.txt", pattern(5000, 2));
                f_rename(fs, "/dir/a long file name.txt", "/moved.txt");
                f_unlink(fs, "/keep.txt");
                f_setlabel(fs, "LABEL");
                FIL f;
                if (f_open(fs, &f, "/moved.txt", FA_READ | FA_WRITE) == FR_OK) {
                    UINT n;
                    char buf[100];
                    f_read(&f, buf, sizeof buf, &n);
                    f_lseek(&f, 100);
                    f_truncate(&f);
                    f_close(&f);
                }
                // Failures must be off before the inspection, since sector() reads through the
                // same path.
                v.disk.fail_read_after = v.disk.fail_write_after = -1;
                auto now = v.disk.sector(0);
                // The boot sector's label copy is 11 bytes at offset 71 on FAT32 and at 43 on
                // FAT12 and FAT16. The original label is put over the new one so that the
                // comparison covers all the other bytes; exFAT keeps no label there and is
                // compared whole.
                size_t label = type == 2 ? 71 : 43;
                if (type != 3) {
                    std::copy(boot.begin() + label, boot.begin() + label + 11, now.begin() + label);
                }
                EXPECT_TRUE(now == boot);
                ASSERT_EQ(f_mount(fs), FR_OK) << type << " " << k;
                std::string got;
                // The file may or may not have been deleted by now, so only the return of the call
                // is of interest.
                get_file(fs, "/keep.txt", &got);
            }
        }
    }
}

}  // namespace
