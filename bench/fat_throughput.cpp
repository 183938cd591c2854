// FAT engine throughput on a RAM disk, and sector reads per path lookup.
// Run: build/bench/fat_throughput  (prints one line per measurement)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fat/fat_disk.h"
#include "lib/fat/fat.h"

namespace {

// Measures a FAT engine against a disk held in memory. The disk_read, disk_write and disk_ioctl
// hooks serve the engine's requests from a vector and find their RamDisk through the drv pointer
// stored in FATFS, so that pointer must be set before formatting. For each volume, bench times a
// sequential write and read, then builds a directory tree and counts the read calls that a path
// lookup costs. The counters in RamDisk carry those figures from the hooks back to bench.
struct RamDisk {
    std::vector<uint8_t> data;
    uint32_t sectors;
    uint64_t reads = 0, sectors_read = 0, repeats = 0;
    FATFS *fs = nullptr;
};

}  // namespace

DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    RamDisk *d = static_cast<RamDisk *>(drv);
    // The sum is taken in 64 bits so that a large sector number cannot wrap round and pass; a
    // range ending exactly at the last sector is accepted.
    if ((uint64_t)sector + count > d->sectors) {
        return RES_ERROR;
    }
    // Counts calls, so a transfer of several sectors adds one here.
    d->reads++;
    d->sectors_read += count;
    // A read of the sector the window holds would be a wasted transfer.
    if (d->fs && d->fs->winsect - sector < count) {
        // The unsigned subtraction in this test checks both ends of the range: with sector 8 and
        // count 4, winsect 10 gives 2 and counts, while winsect 7 wraps to a huge value and does
        // not.
        d->repeats++;
    }
    memcpy(buf, d->data.data() + (size_t)sector * 512, (size_t)count * 512);
    return RES_OK;
}

DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    RamDisk *d = static_cast<RamDisk *>(drv);
    if ((uint64_t)sector + count > d->sectors) {
        return RES_ERROR;
    }
    memcpy(d->data.data() + (size_t)sector * 512, buf, (size_t)count * 512);
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, fat_ioctl_t cmd, void *buf) {
    RamDisk *d = static_cast<RamDisk *>(drv);
    switch (cmd) {
        case GET_SECTOR_COUNT: *(DWORD *)buf = d->sectors; return RES_OK;
        case GET_SECTOR_SIZE: *(WORD *)buf = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(DWORD *)buf = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buf = 0; return RES_OK;
        // disk_write has already copied the data into the vector, so there is nothing to flush.
        case CTRL_SYNC: return RES_OK;
    }
    return RES_PARERR;
}

static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void bench(const char *name, BYTE opt, uint32_t sectors, UINT chunk) {
    RamDisk d;
    d.sectors = sectors;
    d.data.assign((size_t)sectors * 512, 0);
    FATFS fs{};
    fs.drv = &d;
    static BYTE work[4096];
    if (f_mkfs(&fs, opt, 0, work, sizeof work) != FR_OK || f_mount(&fs) != FR_OK) {
        printf("%s: format failed\n", name);
        return;
    }
    // Set only after formatting and the first mount, so their reads never count as repeats.
    d.fs = &fs;
    const size_t total = 32u << 20;
    std::vector<uint8_t> buf(chunk, 0x5A);
    FIL f;
    UINT n;
    double t0 = now();
    f_open(&fs, &f, "/seq.bin", FA_WRITE | FA_CREATE_ALWAYS);
    // The last chunk may run past total: 100-byte chunks take 335545 calls and move 33554500
    // bytes, 68 more than total.
    for (size_t done = 0; done < total; done += chunk) {
        f_write(&f, buf.data(), chunk, &n);
    }
    f_close(&f);
    // Read after the close, so whatever closing the file writes is part of the write time.
    double t1 = now();
    f_open(&fs, &f, "/seq.bin", FA_READ);
    for (size_t done = 0; done < total; done += chunk) {
        f_read(&f, buf.data(), chunk, &n);
    }
    f_close(&f);
    double t2 = now();
    // Path lookups: a path five directories deep, 40 entries with long names in each.
    std::string dir;
    for (int level = 0; level < 5; level++) {
        for (int i = 0; i < 40; i++) {
            std::string p = dir + "/a file with a long name " + std::to_string(i);
            f_open(&fs, &f, p.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
            f_close(&f);
        }
        // The next directory is created after the 40 files beside it, so its entry is added behind
        // theirs. The deepest directory receives only "last".
        dir += "/directory level " + std::to_string(level);
        f_mkdir(&fs, dir.c_str());
    }
    std::string target = dir + "/last";
    f_open(&fs, &f, target.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    f_close(&f);
    f_mount(&fs);  // cold window
    // The baseline follows the remount, which keeps any reads made by f_mount itself out of the
    // cold figure.
    uint64_t r0 = d.reads;
    FILINFO fi;
    f_stat(&fs, target.c_str(), &fi);
    uint64_t cold = d.reads - r0;
    r0 = d.reads;
    const int reps = 100;
    for (int i = 0; i < reps; i++) {
        f_stat(&fs, target.c_str(), &fi);
    }
    double warm = (double)(d.reads - r0) / reps;
    printf(
        "%-6s %u sectors/cluster, %u-byte calls: write %.0f MB/s, read %.0f MB/s; lookup of a 6-component "
        "path: %llu sector reads cold, %.1f warm; window re-reads: %llu\n",
        name, fs.csize, chunk, total / 1e6 / (t1 - t0), total / 1e6 / (t2 - t1), (unsigned long long)cold, warm,
        (unsigned long long)d.repeats);
}

int main() {
    for (UINT chunk : {100u, 32768u}) {
        bench("FAT16", FM_FAT | FM_SFD, 131072, chunk);
        bench("FAT32", FM_FAT32 | FM_SFD, 200000, chunk);
        bench("exFAT", FM_EXFAT | FM_SFD, 131072, chunk);
    }
    return 0;
}
