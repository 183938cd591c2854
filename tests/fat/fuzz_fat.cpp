// Fuzz target: mounts a mutated volume image, walks it, reads every file and changes it.
// The engine must return, never crash, hang, or write the boot sector or sector 0.
//
// Input: a sector-sparse image. Bytes 0..3: the device's sector count (little-endian, at most
// kMaxSectors); then records of a 4-byte sector number and that sector's 512 bytes. Sectors
// without a record read as zeros.
//
// Built as a normal program it replays a corpus: `fat_fuzz DIR [mutations]` runs each file in DIR
// and, per file, that many byte-flip mutations from a fixed seed. `fat_fuzz --encode IMG OUT`
// writes the sparse form of a raw image. With -DTW_LIBFUZZER (a libFuzzer build) only the entry
// point is compiled.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/fat/fat_disk.h"
#include "lib/fat/fat.h"

namespace {

// Runs the FAT engine against an in-memory disk built from the input bytes. Each input gets its
// own sparse disk, which the engine reaches through the disk_ functions below; after a successful
// mount, exercise walks the volume and then changes it. Protection is armed only between mount and
// the end of exercise, and a forbidden write aborts the process, which is how a failure is
// reported. Engine result codes are mostly ignored, because a damaged volume may refuse any
// operation. The remaining functions replay a corpus or produce seeds.
constexpr uint32_t kMaxSectors = 1u << 22;

using Sector = std::array<uint8_t, 512>;

// Sparse: sectors never written read as zeros.
struct FuzzDisk {
    std::map<uint32_t, Sector> data;
    uint32_t sectors = 0;
    // The default lies above kMaxSectors, so it matches no sector and leaves protection off.
    uint32_t protect_a = 0xFFFFFFFF, protect_b = 0xFFFFFFFF;  // sectors that must never be written
    uint32_t label_ofs = 0;  // the label field of the boot sector protect_b (0: none may change)
};

FuzzDisk *g_disk;

void trap(const char *what, uint32_t sect) {
    fprintf(stderr, "fat_fuzz: %s (sector %u)\n", what, sect);
    abort();
}

}  // namespace

DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    FuzzDisk *d = static_cast<FuzzDisk *>(drv);
    // The sum is made in 64 bits, so a huge sector number from a damaged volume cannot wrap round
    // and pass the check.
    if (!d || (uint64_t)sector + count > d->sectors) {
        return RES_ERROR;
    }
    for (UINT i = 0; i < count; i++) {
        // Looked up with find, so reading an absent sector does not add it to the map.
        auto it = d->data.find(sector + i);
        if (it == d->data.end()) {
            memset(buf + i * 512, 0, 512);
        } else {
            memcpy(buf + i * 512, it->second.data(), 512);
        }
    }
    return RES_OK;
}

DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    FuzzDisk *d = static_cast<FuzzDisk *>(drv);
    if (!d || (uint64_t)sector + count > d->sectors) {
        return RES_ERROR;
    }
    // The whole request is checked before any of it is stored.
    for (UINT i = 0; i < count; i++) {
        if (sector + i == d->protect_a || sector + i == d->protect_b) {
            // The boot sector's label copy is the one field a label change may rewrite.
            const BYTE *was = d->data[sector + i].data(), *now = buf + i * 512;
            // The label is 11 bytes long. With label_ofs 43, bytes 0 to 42 and 54 to 511 must
            // equal the stored ones; with label_ofs 0 every write to this sector traps.
            bool label_only = sector + i == d->protect_b && d->label_ofs != 0 && memcmp(was, now, d->label_ofs) == 0 &&
                              memcmp(was + d->label_ofs + 11, now + d->label_ofs + 11, 512 - d->label_ofs - 11) == 0;
            if (!label_only) {
                trap("write to a protected sector", sector + i);
            }
        }
    }
    for (UINT i = 0; i < count; i++) {
        memcpy(d->data[sector + i].data(), buf + i * 512, 512);
    }
    return RES_OK;
}

DRESULT disk_ioctl(void *drv, fat_ioctl_t cmd, void *buf) {
    FuzzDisk *d = static_cast<FuzzDisk *>(drv);
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *(DWORD *)buf = d->sectors; return RES_OK;
        case GET_SECTOR_SIZE: *(WORD *)buf = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(DWORD *)buf = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buf = 0; return RES_OK;
    }
    return RES_PARERR;
}

namespace {

int g_entries;
size_t g_mounts, g_files;

void walk(FATFS *fs, const std::string &dir, int depth) {
    // A damaged volume can hold a directory that contains itself. The depth limit and the entry
    // count shared by all levels make the walk end anyway.
    if (depth > 6 || g_entries > 400) {
        return;
    }
    FF_DIR d;
    if (f_opendir(fs, &d, dir.c_str()) != FR_OK) {
        return;
    }
    // Names are gathered first, so the directory is closed before the walk descends or opens
    // files.
    std::vector<std::pair<std::string, bool>> names;
    FILINFO fi;
    while (g_entries++ < 400 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        names.push_back({fi.fname, (fi.fattrib & AM_DIR) != 0});
    }
    f_closedir(&d);
    for (auto &[name, is_dir] : names) {
        std::string p = dir == "/" ? "/" + name : dir + "/" + name;
        f_stat(fs, p.c_str(), &fi);
        if (is_dir) {
            walk(fs, p, depth + 1);
            continue;
        }
        FIL f;
        if (f_open(fs, &f, p.c_str(), FA_READ) == FR_OK) {
            g_files++;
            // Static, so the recursion does not put 8 KiB on the stack at each level.
            static uint8_t buf[8192];
            UINT n;
            // Reads at most 8 * 8192 bytes, 64 KiB, however large the directory entry claims the
            // file is.
            for (int i = 0; i < 8 && f_read(&f, buf, sizeof buf, &n) == FR_OK && n; i++) {}
            // The first element tells the engine the table's size in items. CREATE_LINKMAP fills
            // in the cluster map, and the seek and read after it then go through that map; a file
            // with too many fragments fails here and skips them.
            DWORD tbl[32] = {32};
            f.cltbl = tbl;
            if (f_lseek(&f, CREATE_LINKMAP) == FR_OK) {
                f_lseek(&f, f_size(&f) / 2);
                f_read(&f, buf, 100, &n);
            }
            f_close(&f);
        }
    }
}

void exercise(FATFS *fs) {
    g_entries = 0;
    walk(fs, "/", 0);
    DWORD n;
    f_getfree(fs, &n);
    char label[FAT_LABEL_BUF];
    DWORD vsn;
    f_getlabel(fs, label, &vsn);
    char cwd[128];
    f_getcwd(fs, cwd, sizeof cwd);
    // Changes.
    f_mkdir(fs, "/fz");
    f_chdir(fs, "/fz");
    f_getcwd(fs, cwd, sizeof cwd);
    FIL f;
    // The relative name depends on the f_chdir above: the file is created in /fz, and the rename
    // below moves it to the root.
    if (f_open(fs, &f, "a long file name.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS) == FR_OK) {
        static uint8_t buf[3000];
        UINT bw;
        f_write(&f, buf, sizeof buf, &bw);
        // Cuts the 3000 bytes to 700, then seeks beyond the end so that the file has to grow
        // again; the 10 bytes written at 5000 make it 5010 long if every step succeeds.
        f_lseek(&f, 700);
        f_truncate(&f);
        f_lseek(&f, 5000);
        f_write(&f, buf, 10, &bw);
        f_close(&f);
    }
    f_rename(fs, "a long file name.bin", "/moved.bin");
    // Asks for a directory to be moved into itself; whatever the answer, the engine has to return.
    f_rename(fs, "/fz", "/fz/inside");
    // Leaves /fz, so it is not the current directory when it is removed below.
    f_chdir(fs, "/");
    FF_DIR d;
    FILINFO fi;
    if (f_opendir(fs, &d, "/") == FR_OK) {
        for (int i = 0; i < 50 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; i++) {
            // Appends to files at positions 0, 3, 6 and so on among the first 50 root entries,
            // while the directory is still open for reading.
            if (!(fi.fattrib & AM_DIR) && i % 3 == 0) {
                std::string p = std::string("/") + fi.fname;
                FIL g;
                if (f_open(fs, &g, p.c_str(), FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
                    UINT bw;
                    f_write(&g, "appended", 8, &bw);
                    f_close(&g);
                }
            }
        }
        f_closedir(&d);
    }
    f_unlink(fs, "/moved.bin");
    f_unlink(fs, "/fz");
    // Label changes exercise the one boot sector rewrite that disk_write lets through.
    f_setlabel(fs, "FUZZ");
    f_setlabel(fs, "");
    fi.fdate = 0x5000;
    fi.ftime = 0;
    // The path was unlinked just above, so this normally looks up a missing name; it sets the time
    // only if the removal failed.
    f_utime(fs, "/fz", &fi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    uint32_t sectors = (uint32_t)data[0] | data[1] << 8 | data[2] << 16 | (uint32_t)data[3] << 24;
    // Folds any 32-bit value into 0 to kMaxSectors: 4194304 stays as it is, while 4194305 becomes
    // 0 and the input is dropped.
    sectors %= kMaxSectors + 1;
    if (sectors < 1) {
        return 0;
    }
    FuzzDisk disk;
    disk.sectors = sectors;
    // A record is 4 + 512 = 516 bytes. An incomplete one at the end is ignored, one beyond the
    // disk is skipped, and of two for the same sector the later wins.
    for (size_t p = 4; p + 516 <= size; p += 516) {
        uint32_t s = (uint32_t)data[p] | data[p + 1] << 8 | data[p + 2] << 16 | (uint32_t)data[p + 3] << 24;
        if (s < sectors) {
            memcpy(disk.data[s].data(), data + p + 4, 512);
        }
    }
    g_disk = &disk;
    FATFS fs{};
    fs.drv = &disk;
    // Both passes use the same disk, so the second mount sees what the first pass changed.
    for (BYTE part : {(BYTE)0, (BYTE)1}) {
        fs.part = part;
        if (f_mount(&fs) != FR_OK) {
            continue;
        }
        g_mounts++;
        disk.protect_a = 0;
        // The volume's start is known only after the mount, so protection cannot be set earlier.
        // It is lifted again after exercise, before the next mount.
        disk.protect_b = fs.volbase;
        // Offset of the volume label in the boot sector: 71 on FAT32, 43 on FAT12 and FAT16; exFAT
        // has none there.
        disk.label_ofs = fs.fs_type == FS_FAT32 ? 71 : fs.fs_type == FS_EXFAT ? 0 : 43;
        exercise(&fs);
        disk.protect_a = disk.protect_b = 0xFFFFFFFF;
    }
    return 0;
}

#ifndef TW_LIBFUZZER

static std::vector<uint8_t> read_file(const std::string &path) {  // whole file
    std::vector<uint8_t> v;
    FILE *f = fopen(path.c_str(), "rb");
    // An unreadable file gives an empty vector, which the fuzz entry point returns from at once.
    if (!f) {
        return v;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        v.insert(v.end(), buf, buf + n);
    }
    fclose(f);
    return v;
}

static int encode(const char *img, const char *out) {
    std::vector<uint8_t> raw = read_file(img);
    // A partial sector at the end of the image is dropped.
    uint32_t sectors = (uint32_t)(raw.size() / 512);
    if (sectors > kMaxSectors) {
        fprintf(stderr, "image too large\n");
        return 1;
    }
    FILE *f = fopen(out, "wb");
    uint8_t hdr[4] = {(uint8_t)sectors, (uint8_t)(sectors >> 8), (uint8_t)(sectors >> 16), (uint8_t)(sectors >> 24)};
    fwrite(hdr, 1, 4, f);
    static const uint8_t zero[512] = {};
    for (uint32_t s = 0; s < sectors; s++) {
        // All-zero sectors are left out, since the reader supplies them. For a 2880-sector image
        // the header is 40 0B 00 00 in hex.
        if (memcmp(raw.data() + (size_t)s * 512, zero, 512) != 0) {
            uint8_t rec[4] = {(uint8_t)s, (uint8_t)(s >> 8), (uint8_t)(s >> 16), (uint8_t)(s >> 24)};
            fwrite(rec, 1, 4, f);
            fwrite(raw.data() + (size_t)s * 512, 1, 512, f);
        }
    }
    fclose(f);
    return 0;
}

// A seed made by the engine itself: exFAT with a few directories and files, in sparse form.
static int make_exfat(const char *out) {
    FuzzDisk disk;
    disk.sectors = 16384;
    FATFS fs{};
    fs.drv = &disk;
    static BYTE work[4096];
    // FM_SFD formats without a partition table, so the volume starts at sector 0.
    if (f_mkfs(&fs, FM_EXFAT | FM_SFD, 0, work, sizeof work) != FR_OK || f_mount(&fs) != FR_OK) {
        return 1;
    }
    f_setlabel(&fs, "seed");
    f_mkdir(&fs, "/dir");
    f_mkdir(&fs, "/dir/a directory with a long name");
    const char *files[] = {"/dir/a directory with a long name/file.txt", "/f1", "/caf\xC3\xA9.bin"};
    for (int i = 0; i < 3; i++) {
        FIL f;
        if (f_open(&fs, &f, files[i], FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            UINT bw;
            // Sizes are 1000, 2000 and 3000 bytes, all within work, whose leftover content serves
            // as file data.
            f_write(&f, work, 1000u * (i + 1), &bw);
            f_close(&f);
        }
    }
    FILE *o = fopen(out, "wb");
    // Two bytes are enough for the count here: 16384 is 0x4000, stored as 00 40 00 00.
    uint8_t hdr[4] = {(uint8_t)disk.sectors, (uint8_t)(disk.sectors >> 8), 0, 0};
    fwrite(hdr, 1, 4, o);
    for (auto &[s, data] : disk.data) {
        uint8_t rec[4] = {(uint8_t)s, (uint8_t)(s >> 8), (uint8_t)(s >> 16), (uint8_t)(s >> 24)};
        fwrite(rec, 1, 4, o);
        fwrite(data.data(), 1, 512, o);
    }
    fclose(o);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && !strcmp(argv[1], "--encode")) {
        return encode(argv[2], argv[3]);
    }
    if (argc == 3 && !strcmp(argv[1], "--make-exfat")) {
        return make_exfat(argv[2]);
    }
    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR [mutations] | --encode IMG OUT\n", argv[0]);
        return 2;
    }
    int mutations = argc > 2 ? atoi(argv[2]) : 200;
    std::vector<std::string> files;
    if (DIR *d = opendir(argv[1])) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                files.push_back(std::string(argv[1]) + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    // readdir gives no fixed order. Sorting makes each file meet the same part of the random
    // sequence, so a run over the same corpus can be repeated.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fprintf(stderr, "no corpus in %s\n", argv[1]);
        return 2;
    }
    std::mt19937 rng(20261220);
    size_t runs = 0;
    for (const auto &path : files) {
        std::vector<uint8_t> seed = read_file(path);
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        runs++;
        size_t nrec = seed.size() >= 4 ? (seed.size() - 4) / 516 : 0;
        for (int m = 0; m < mutations && nrec; m++) {
            std::vector<uint8_t> v = seed;
            int flips = 1 + (int)(rng() % 8);
            size_t rec = rng() % nrec;
            for (int k = 0; k < flips; k++) {
                // Skips the 4-byte count, the earlier records and this record's sector number, so
                // only sector content is altered. For record 2 the range is 1040 to 1551.
                size_t at = 4 + rec * 516 + 4 + rng() % 512;
                // About one change in four replaces the whole byte; the others flip a single bit.
                v[at] = (uint8_t)(rng() % 4 == 0 ? rng() : v[at] ^ (1u << (rng() % 8)));
            }
            LLVMFuzzerTestOneInput(v.data(), v.size());
            runs++;
        }
    }
    // Reached only when no input aborted the process, so printing this line is itself the passing
    // result.
    printf("fat_fuzz: %zu inputs from %zu corpus files (%zu mounts, %zu files opened), no faults\n", runs, files.size(),
           g_mounts, g_files);
    return 0;
}

#endif
