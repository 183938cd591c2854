// Volumes formatted by the engine, checked by fsck.fat, fsck.exfat, fatlabel and exfatlabel.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lib/fat/fat.h"
#include "lib/fat/fat_impl.h"
#include "tests/unit/fat/test_disk.h"

namespace fsys = std::filesystem;

namespace {

// Single quotes keep a path with spaces as one word in the commands given to run(); the path
// itself must hold no single quote, as that would end the quoting early.
std::string q(const std::string &s) { return "'" + s + "'"; }

// The members after res stay 0 unless the format and the mount after it both succeed. A mount
// failure is not reported in res, so FR_OK with type 0 means a volume that was written but does
// not mount.
struct Formatted {
    FRESULT res;
    BYTE type = 0;
    DWORD clusters = 0;
    WORD csize = 0;
    WORD n_rootdir = 0;
    LBA_t volbase = 0;
};

// Formats a new image of the given number of sectors, then mounts it and reads the geometry back.
// The values therefore tell what the mount code finds on the disk, not what f_mkfs meant to write.
Formatted format_image(const std::string &img, uint64_t sectors, BYTE opt, DWORD au = 0) {
    // Tests format the same path several times with other sizes and types, so the old image goes
    // first and nothing of the former volume can reach the next result.
    fsys::remove(img);
    TestDisk d = TestDisk::image(img, sectors);
    FATFS fs{};
    fs.drv = &d;
    BYTE work[2048];
    Formatted f;
    f.res = f_mkfs(&fs, opt, au, work, sizeof work);
    if (f.res == FR_OK && f_mount(&fs) == FR_OK) {
        f.type = fs.fs_type;
        // FAT entries 0 and 1 stand for no cluster, so the count of data clusters is two below the
        // number of entries.
        f.clusters = fs.n_fatent - 2;
        f.csize = fs.csize;
        f.n_rootdir = fs.n_rootdir;
        f.volbase = fs.volbase;
    }
    return f;
}

// The volume alone, for the checkers (they take no partition offset).
std::string carve(const std::string &img, LBA_t volbase) {
    // A volume at sector 0 needs no copy. The result is then the image path itself, which a caller
    // has to keep in mind before removing both.
    if (volbase == 0) {
        return img;
    }
    std::string vol = img + ".vol";
    // skip_bytes makes dd take skip as a byte count although bs is 1 MiB: a volume at sector 63
    // starts at byte 63 * 512 = 32256. conv=sparse leaves blocks of zeros as holes, so copies of
    // large volumes stay small on disk.
    run("dd if=" + q(img) + " of=" + q(vol) + " bs=1M iflag=skip_bytes skip=" + std::to_string(volbase * 512ull) +
        " conv=sparse status=none");
    return vol;
}

// With -n the checker only reports and does not write to the volume. Status 0 means it found no
// errors; the returned text serves as the failure message.
std::string fsck_fat(const std::string &vol, int *st) { return run("fsck.fat -n " + q(vol), st); }

// The offsets count from the first sector of the volume, not of the image, so a partitioned image
// needs its volbase here. These are FAT boot sector fields; an exFAT volume has another name at
// offset 3 and would fail.
void expect_boot_fields(const std::string &img, LBA_t volbase) {
    TestDisk d = TestDisk::image(img);
    auto b = d.sector(volbase);
    EXPECT_EQ(0, memcmp(b.data() + 3, "MSDOS5.0", 8));
    EXPECT_EQ(b[21], 0xF8);  // media
    EXPECT_EQ(b[16], 1);     // one FAT
}

TEST(FatFormatTools, WorkedExamplesCleanInFsck) {
    std::string img = tmp_path("fmt_examples.img");
    // At 2 sectors per cluster, 16256 sectors give at most 8128 clusters, which is above the FAT12
    // limit of 4085 and far below the FAT16 one.
    Formatted f = format_image(img, 16256, FM_ANY);
    ASSERT_EQ(f.res, FR_OK);
    EXPECT_EQ(f.type, FS_FAT16);
    EXPECT_EQ(f.csize, 2);
    EXPECT_EQ(f.n_rootdir, 512);
    int st;
    std::string vol = carve(img, f.volbase);
    std::string out = fsck_fat(vol, &st);
    EXPECT_EQ(st, 0) << out;
    expect_boot_fields(img, f.volbase);

    // 128 root entries of 32 bytes take 8 sectors; 512 entries would take 32 of these 200. With
    // FM_SFD the volume starts at sector 0, so the checker can read the image directly.
    f = format_image(img, 200, FM_FAT | FM_SFD);
    ASSERT_EQ(f.res, FR_OK);
    EXPECT_EQ(f.type, FS_FAT12);
    EXPECT_EQ(f.n_rootdir, 128);
    EXPECT_EQ(f.volbase, 0u);
    out = fsck_fat(img, &st);
    EXPECT_EQ(st, 0) << out;
    fsys::remove(vol);
    fsys::remove(img);
}

TEST(FatFormatTools, Fat32RetryBehindMbr) {
    // Too big for FAT16 even with 128 sectors per cluster: FAT12/16 without a partition table gives
    // up; FAT32 then formats behind a new MBR at sector 63.
    std::string img = tmp_path("fmt_retry.img");
    // 65525 clusters of 128 sectors are 8387200 sectors. The extra 20000 are worth 156 more
    // clusters, far more than the FAT and root directory use up, so the count stays over the FAT16
    // limit.
    const uint64_t sectors = 0xFFF5ull * 128 + 20000;
    Formatted f = format_image(img, sectors, FM_FAT | FM_SFD);
    EXPECT_EQ(f.res, FR_MKFS_ABORTED);
    f = format_image(img, sectors, FM_FAT32);
    ASSERT_EQ(f.res, FR_OK);
    EXPECT_EQ(f.type, FS_FAT32);
    EXPECT_EQ(f.volbase, 63u);
    {
        TestDisk d = TestDisk::image(img);
        auto mbr = d.sector(0);
        // The first partition entry starts at byte 446 of the MBR: the type is at +4 (0x0C is
        // FAT32 with LBA), the start sector at +8 and the length at +12. The partition takes all
        // that follows its start.
        EXPECT_EQ(mbr[446 + 4], 0x0C);
        EXPECT_EQ(ld_dword(mbr.data() + 446 + 8), 63u);
        EXPECT_EQ(ld_dword(mbr.data() + 446 + 12), sectors - 63);
    }
    int st;
    std::string vol = carve(img, f.volbase);
    std::string out = fsck_fat(vol, &st);
    EXPECT_EQ(st, 0) << out;
    fsys::remove(vol);
    fsys::remove(img);
}

// Sizes from the smallest volume to a few million sectors, with the class edges: the FAT12/16 and
// FAT16/32 cluster-count limits, the cluster-size table steps, and the sizes where the type loop
// used to land on exactly 65525 FAT16 clusters.
TEST(FatFormatTools, SizeSweepCleanInFsck) {
    // With 32 sectors per cluster, 65525 clusters plus 1 reserved sector, a 256-sector FAT and a
    // 32-sector root make 2096800 + 289 = 2097089 sectors; with 64 per cluster it is 4193889. One
    // cluster more gives 2097121 and 4193953. Keep these values and their neighbours exact, as
    // rounding them would lose the edge.
    const uint64_t sizes[] = {22,      25,      26,      40,      64,      128,     200,     256,     257,
                              600,     1000,    4000,    4095,    4096,    4200,    8191,    8192,    8300,
                              16256,   16384,   32768,   65535,   65536,   66000,   131072,  140000,  262144,
                              524288,  1048575, 1048576, 1500000, 2097088, 2097089, 2097105, 2097121, 2097122,
                              3000000, 4193888, 4193889, 4193920, 4193952, 4193953, 4194304, 6000000};
    std::string img = tmp_path("fmt_sweep.img");
    int formatted = 0;
    for (uint64_t n : sizes) {
        for (BYTE opt : {(BYTE)(FM_FAT | FM_SFD), (BYTE)(FM_FAT32 | FM_SFD)}) {
            Formatted f = format_image(img, n, opt);
            // Not every size can hold the type asked for, so a refusal is accepted here. The
            // minimum count after the loops keeps this skip from hiding a formatter that refuses
            // too much.
            if (f.res == FR_MKFS_ABORTED) {
                continue;
            }
            ASSERT_EQ(f.res, FR_OK) << n;
            ASSERT_NE(f.type, 0) << n << " does not mount";
            formatted++;
            // The type the cluster count gives, and never 65525 or more FAT16 clusters.
            BYTE want = f.clusters > 0xFFF5 ? FS_FAT32 : f.clusters > 0xFF5 ? FS_FAT16 : FS_FAT12;
            EXPECT_EQ(f.type, want) << n;
            // 0xFFF5 is 65525 and the comparison above is strict, so exactly 65525 clusters still
            // passes as FAT16 there. This check rejects that count, which by the FAT rules already
            // belongs to FAT32.
            if (f.type == FS_FAT16) {
                EXPECT_LT(f.clusters, 65525u) << n;
            }
            EXPECT_EQ(f.type == FS_FAT32, (opt & FM_FAT32) != 0) << n;
            int st;
            std::string out = fsck_fat(img, &st);
            EXPECT_EQ(st, 0) << n << " opt " << (int)opt << ": " << out;
            expect_boot_fields(img, 0);
        }
    }
    EXPECT_GT(formatted, 40);
    fsys::remove(img);
}

TEST(FatFormatTools, ExfatCleanInFsck) {
    std::string img = tmp_path("fmt_exfat.img");
    for (BYTE opt : {(BYTE)(FM_EXFAT | FM_SFD), (BYTE)FM_EXFAT}) {
        Formatted f = format_image(img, 131072, opt);  // 64 MiB
        ASSERT_EQ(f.res, FR_OK);
        EXPECT_EQ(f.type, FS_EXFAT);
        {
            TestDisk d = TestDisk::image(img);
            FATFS fs{};
            fs.drv = &d;
            ASSERT_EQ(f_mount(&fs), FR_OK);
            // An exFAT label holds up to 11 UTF-16 units. This one uses 9, with a non-ASCII letter
            // to show that the conversion agrees with what exfatlabel prints.
            ASSERT_EQ(f_setlabel(&fs, "Fenlock Ü"), FR_OK);
            ASSERT_EQ(f_mkdir(&fs, "/dir"), FR_OK);
            ASSERT_EQ(put_file(&fs, "/dir/file.txt", std::string(100000, 'x')), FR_OK);
        }
        std::string vol = carve(img, f.volbase);
        int st;
        std::string out = run("fsck.exfat -n " + q(vol), &st);
        EXPECT_EQ(st, 0) << out;
        out = run("exfatlabel " + q(vol), &st);
        EXPECT_NE(out.find("Fenlock Ü"), std::string::npos) << out;
        // In the FM_SFD pass vol is the image itself, which is removed at the end of the test.
        if (vol != img) {
            fsys::remove(vol);
        }
    }
    // Too small for exFAT.
    Formatted f = format_image(img, 4000, FM_EXFAT | FM_SFD);
    EXPECT_EQ(f.res, FR_MKFS_ABORTED);
    fsys::remove(img);
}

TEST(FatFormatTools, LabelsSeenByFatlabel) {
    std::string img = tmp_path("fmt_label.img");
    Formatted f = format_image(img, 40000, FM_FAT | FM_SFD);
    ASSERT_EQ(f.res, FR_OK);
    {
        TestDisk d = TestDisk::image(img);
        FATFS fs{};
        fs.drv = &d;
        ASSERT_EQ(f_mount(&fs), FR_OK);
        ASSERT_EQ(f_setlabel(&fs, "fenlock"), FR_OK);
    }
    int st;
    std::string out = run("fatlabel " + q(img), &st);
    EXPECT_EQ(out, "FENLOCK\n");
    // A fresh volume with a label is clean: its copy in the boot sector agrees with the root's.
    out = run("fsck.fat -n " + q(img), &st);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // For a last line without a newline, nl is npos; substr then stops at the end of the text
        // and the next statement ends the loop.
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    int notices = 0;
    for (const auto &l : lines) {
        if (l.find("fsck.fat") == 0 || l.find("files,") != std::string::npos || l.empty() ||
            l.find("Leaving filesystem unchanged") != std::string::npos) {
            continue;
        }
        // Known label and repair messages are counted, not failed one by one, so that the check
        // after the loop can show the whole output. A line matching neither list fails at once.
        if (l.find("Label in boot sector") != std::string::npos || l.find("volume label") != std::string::npos ||
            l.find("Copy") != std::string::npos || l.find("Remove") != std::string::npos ||
            l.find("Fix") != std::string::npos || l.find("Auto-") != std::string::npos) {
            notices++;
            continue;
        }
        ADD_FAILURE() << "unexpected fsck line: " << l;
    }
    EXPECT_EQ(notices, 0) << out;
    EXPECT_EQ(st, 0) << out;
    {
        TestDisk d = TestDisk::image(img);
        FATFS fs{};
        fs.drv = &d;
        ASSERT_EQ(f_mount(&fs), FR_OK);
        ASSERT_EQ(f_setlabel(&fs, ""), FR_OK);
        char label[FAT_LABEL_BUF];
        ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "");
    }
    // Checked again after the second label change, since the boot sector and the root directory
    // must still agree.
    out = run("fsck.fat -n " + q(img), &st);
    EXPECT_EQ(st, 0) << out;
    fsys::remove(img);
}

}  // namespace

namespace {

// 64-bit sizes in the 32-bit build: an exFAT file past 4 GiB, and FAT32 files stopping below 4 GiB.
TEST(FatLargeFiles, ExfatPastFourGibAndFat32Limit) {
    std::string img = tmp_path("large_exfat.img");
    Formatted f = format_image(img, 12u << 20, FM_EXFAT | FM_SFD);  // 6 GiB
    ASSERT_EQ(f.res, FR_OK);
    // Cut to 32 bits this offset would become 512 MiB + 123, so a lost upper half shows up in the
    // size or in the data read back.
    const FSIZE_t far = (9ull << 29) + 123;  // 4.5 GiB + 123
    {
        TestDisk d = TestDisk::image(img);
        FATFS fs{};
        fs.drv = &d;
        ASSERT_EQ(f_mount(&fs), FR_OK);
        FIL fp;
        ASSERT_EQ(f_open(&fs, &fp, "/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT n;
        ASSERT_EQ(f_write(&fp, "start", 5, &n), FR_OK);
        // Seeking beyond the end of a file open for writing extends it, so the next write lands at
        // far and the size becomes far + 3.
        ASSERT_EQ(f_lseek(&fp, far), FR_OK);
        ASSERT_EQ(f_write(&fp, "end", 3, &n), FR_OK);
        ASSERT_EQ(f_close(&fp), FR_OK);
        // Mounting again drops the state of the writing session, so the size and data below come
        // from what f_close left on the volume.
        ASSERT_EQ(f_mount(&fs), FR_OK);
        FILINFO fi;
        ASSERT_EQ(f_stat(&fs, "/big", &fi), FR_OK);
        EXPECT_EQ(fi.fsize, far + 3);
        ASSERT_EQ(f_open(&fs, &fp, "/big", FA_READ), FR_OK);
        ASSERT_EQ(f_lseek(&fp, far), FR_OK);
        char buf[8] = {};
        // Asks for 8 bytes where 3 remain: the read succeeds and n tells how many arrived.
        ASSERT_EQ(f_read(&fp, buf, sizeof buf, &n), FR_OK);
        EXPECT_EQ(std::string(buf, n), "end");
        f_close(&fp);
    }
    int st;
    std::string out = run("fsck.exfat -n " + q(img), &st);
    EXPECT_EQ(st, 0) << out;
    fsys::remove(img);

    img = tmp_path("large_fat32.img");
    // The volume is larger than the largest FAT32 file, so the limit met below is that of the
    // 32-bit size field and not a lack of space.
    f = format_image(img, 10u << 20, FM_FAT32 | FM_SFD);  // 5 GiB
    ASSERT_EQ(f.res, FR_OK);
    {
        TestDisk d = TestDisk::image(img);
        FATFS fs{};
        fs.drv = &d;
        ASSERT_EQ(f_mount(&fs), FR_OK);
        FIL fp;
        ASSERT_EQ(f_open(&fs, &fp, "/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_lseek(&fp, 0x100000010ull), FR_OK);  // clipped to 4 GiB - 1
        EXPECT_EQ(f_tell(&fp), 0xFFFFFFFFull);
        ASSERT_EQ(f_lseek(&fp, 0xFFFFFFF0ull), FR_OK);
        UINT n;
        char buf[100] = {};
        ASSERT_EQ(f_write(&fp, buf, sizeof buf, &n), FR_OK);
        // From 0xFFFFFFF0 only 15 bytes fit before the size reaches 0xFFFFFFFF. The write returns
        // FR_OK all the same, so callers must compare the count.
        EXPECT_EQ(n, 15u);
        EXPECT_EQ(f_size(&fp), 0xFFFFFFFFull);
        // fsck.fat 4.2 counts a chain of 4 GiB as 0 bytes (32-bit): cut the file to 3 GiB for it.
        ASSERT_EQ(f_lseek(&fp, 3ull << 30), FR_OK);
        // Truncation cuts at the current position, so the seek to 3 GiB has to come first.
        ASSERT_EQ(f_truncate(&fp), FR_OK);
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
    out = run("fsck.fat -n " + q(img), &st);
    EXPECT_EQ(st, 0) << out;
    fsys::remove(img);
}

}  // namespace

namespace {

// A volume written until full: the last write is short, and the checkers find it clean.
TEST(FatFullVolume, CleanInFsck) {
    struct Case {
        const char *name;
        uint64_t sectors;
        BYTE opt;
    } cases[] = {
        {"fat12", 3000, FM_FAT | FM_SFD}, {"fat32", 68000, FM_FAT32 | FM_SFD}, {"exfat", 8192, FM_EXFAT | FM_SFD}};
    for (const auto &c : cases) {
        std::string img = tmp_path(std::string("full_") + c.name + ".img");
        Formatted f = format_image(img, c.sectors, c.opt);
        ASSERT_EQ(f.res, FR_OK) << c.name;
        {
            TestDisk d = TestDisk::image(img);
            FATFS fs{};
            fs.drv = &d;
            ASSERT_EQ(f_mount(&fs), FR_OK);
            DWORD nfree;
            ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
            std::string chunk(70000, 'q');
            bool short_seen = false;
            // The largest case has 68000 * 512 = 34816000 bytes, fewer than 500 chunks of 70000,
            // so a full volume ends the loop well before 1000. The bound only stops a run in which
            // no write ever comes up short.
            for (int i = 0; i < 1000 && !short_seen; i++) {
                FIL fp;
                ASSERT_EQ(f_open(&fs, &fp, ("/file " + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
                UINT bw;
                ASSERT_EQ(f_write(&fp, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
                // A full volume is not an error code but a count below the request. If the space
                // ends exactly between two files, the next write gives 0 and is still seen as
                // short.
                short_seen = bw < chunk.size();
                ASSERT_EQ(f_close(&fp), FR_OK);
            }
            EXPECT_TRUE(short_seen) << c.name;
            ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
            // The short write must have used up the last cluster; a rest here would mean it gave
            // up too early.
            EXPECT_EQ(nfree, 0u) << c.name;
            // The count is asked for again after a new mount, so the volume as stored has to show
            // no free cluster either, not just the session that filled it.
            ASSERT_EQ(f_mount(&fs), FR_OK);
            ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
            EXPECT_EQ(nfree, 0u) << c.name;
        }
        int st;
        std::string out = run((c.opt & FM_EXFAT ? "fsck.exfat -n " : "fsck.fat -n ") + q(img), &st);
        EXPECT_EQ(st, 0) << c.name << ": " << out;
        fsys::remove(img);
    }
}

}  // namespace
