// Disks for the FAT engine's tests: RAM or a sparse image file, reached through the disk layer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/fat/fat_disk.h"
#include "lib/fat/fat.h"

struct TestDisk {
    // Storage: RAM when path is empty, else an image file (sparse, created as needed).
    std::vector<uint8_t> ram;
    std::string path;
    int fd = -1;
    uint64_t sectors = 0;
    bool present = true;            // answers init with "ready"
    bool writable = true;           // Python may write the volume
    bool read_only_device = false;  // no writeblocks: writes give -EROFS
    long fail_write_after = -1;     // >= 0: that many writes succeed, then all fail
    long fail_read_after = -1;
    uint32_t erase_block = 0;  // answer to the erase-block question (0 = none)
    // Statistics.
    uint64_t reads = 0, writes = 0, sectors_read = 0, sectors_written = 0, syncs = 0;
    std::map<uint32_t, uint32_t> read_count;  // per sector, when tracking
    bool track = false;
    // With a volume to watch: reads of the sector its window holds (a cached sector read again).
    const FATFS *watch = nullptr;
    uint64_t window_rereads = 0;

    static TestDisk ram_disk(uint64_t sectors);
    static TestDisk image(const std::string &path, uint64_t sectors_if_new = 0);
    TestDisk() = default;
    TestDisk(TestDisk &&o) noexcept;
    TestDisk &operator=(TestDisk &&o) noexcept;
    TestDisk(const TestDisk &) = delete;
    ~TestDisk();

    int read(uint8_t *buf, uint32_t block, unsigned count);
    int write(const uint8_t *buf, uint32_t block, unsigned count);
    void reset_stats();
    std::vector<uint8_t> sector(uint32_t n);
};

// A volume record bound to a disk.
struct TestVolume {
    FATFS fs{};
    explicit TestVolume(TestDisk *d, uint8_t part = 0) {
        fs.drv = d;
        fs.part = part;
    }
};

// Writes a whole file through the engine; reads one back. Return FR codes.
FRESULT put_file(FATFS *fs, const char *path, const std::string &data);
FRESULT get_file(FATFS *fs, const char *path, std::string *out);
std::vector<std::string> list_dir(FATFS *fs, const char *path);  // sorted names; empty on error
std::string run(const std::string &cmd, int *status = nullptr);  // shell command's stdout
std::string tmp_path(const std::string &name);                   // a scratch file for this test
