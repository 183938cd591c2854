// Backs the FAT tests with a simulated block device kept in a RAM vector or an image file. The
// engine reaches it through disk_read, disk_write and disk_ioctl, which cast the volume's untyped
// drive pointer back to a TestDisk. Reads and writes pass the injected-failure checks and the
// bounds check before they are counted and reach storage, where a non-negative descriptor selects
// the file. The remaining helpers move whole files through the engine, list directories, run shell
// commands and build scratch paths.
#define _FILE_OFFSET_BITS 64  // image files beyond 2 GiB in the 32-bit build
#include "tests/unit/fat/test_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gtest/gtest.h"

static constexpr int kErofs = 30;

TestDisk TestDisk::ram_disk(uint64_t sectors) {
    TestDisk d;
    d.sectors = sectors;
    d.ram.assign(sectors * 512, 0);
    return d;
}

TestDisk TestDisk::image(const std::string &path, uint64_t sectors_if_new) {
    TestDisk d;
    d.path = path;
    d.fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct stat st;
    fstat(d.fd, &st);
    // An image that already has content keeps its own size; sectors_if_new applies to an empty or
    // newly created file.
    if (st.st_size == 0 && sectors_if_new) {
        if (ftruncate(d.fd, (off_t)(sectors_if_new * 512)) != 0) {
            perror("ftruncate");
        }
        st.st_size = (off_t)(sectors_if_new * 512);
    }
    d.sectors = (uint64_t)st.st_size / 512;
    return d;
}

TestDisk::TestDisk(TestDisk &&o) noexcept { *this = std::move(o); }

// The descriptor moves and the source gets -1, so one destructor closes it. Statistics, track and
// watch are not carried over. A volume's drv must be set after the move, because it holds the
// disk's address.
TestDisk &TestDisk::operator=(TestDisk &&o) noexcept {
    ram = std::move(o.ram);
    path = o.path;
    fd = o.fd;
    o.fd = -1;
    sectors = o.sectors;
    present = o.present;
    writable = o.writable;
    read_only_device = o.read_only_device;
    fail_write_after = o.fail_write_after;
    fail_read_after = o.fail_read_after;
    erase_block = o.erase_block;
    return *this;
}

TestDisk::~TestDisk() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The failure counter is tested before it is lowered: with 2, two requests pass, the counter
// reaches 0 and later ones fail, while -1 stays off. An out-of-range request still uses up one
// step but is not counted in the statistics.
int TestDisk::read(uint8_t *buf, uint32_t block, unsigned count) {
    if (fail_read_after == 0) {
        return -5;
    }
    if (fail_read_after > 0) {
        fail_read_after--;
    }
    // The sum is made in 64 bits, since block 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and
    // pass.
    if ((uint64_t)block + count > sectors) {
        return -5;
    }
    reads++;
    sectors_read += count;
    // Testing winsect >= block first keeps the unsigned subtraction from wrapping. Block 10 with
    // count 4 matches window sectors 10 to 13.
    if (watch != nullptr && watch->winsect >= block && watch->winsect - block < count) {
        window_rereads++;
    }
    if (track) {
        for (unsigned i = 0; i < count; i++) {
            read_count[block + i]++;
        }
    }
    if (fd >= 0) {
        ssize_t n = pread(fd, buf, (size_t)count * 512, (off_t)block * 512);
        return n == (ssize_t)count * 512 ? 0 : -5;
    }
    memcpy(buf, ram.data() + (size_t)block * 512, (size_t)count * 512);
    return 0;
}

// A read-only device answers before the failure counter is touched, so its distinct code wins over
// an injected error.
int TestDisk::write(const uint8_t *buf, uint32_t block, unsigned count) {
    if (read_only_device) {
        return -kErofs;
    }
    if (fail_write_after == 0) {
        return -5;
    }
    if (fail_write_after > 0) {
        fail_write_after--;
    }
    if ((uint64_t)block + count > sectors) {
        return -5;
    }
    writes++;
    sectors_written += count;
    if (fd >= 0) {
        ssize_t n = pwrite(fd, buf, (size_t)count * 512, (off_t)block * 512);
        return n == (ssize_t)count * 512 ? 0 : -5;
    }
    memcpy(ram.data() + (size_t)block * 512, buf, (size_t)count * 512);
    return 0;
}

void TestDisk::reset_stats() {
    reads = writes = sectors_read = sectors_written = syncs = 0;
    read_count.clear();
}

// Takes its own read back out of the counters, so a test can inspect a sector without disturbing
// reads and sectors_read.
std::vector<uint8_t> TestDisk::sector(uint32_t n) {
    std::vector<uint8_t> s(512);
    read(s.data(), n, 1);
    reads--;
    sectors_read--;
    return s;
}

// The engine's disk layer over a TestDisk, in the engine's own terms.
DRESULT disk_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    return static_cast<TestDisk *>(drv)->read(buf, sector, count) == 0 ? RES_OK : RES_ERROR;
}
DRESULT disk_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    int r = static_cast<TestDisk *>(drv)->write(buf, sector, count);
    return r == 0 ? RES_OK : r == -kErofs ? RES_WRPRT : RES_ERROR;
}
DRESULT disk_ioctl(void *drv, fat_ioctl_t cmd, void *buf) {
    TestDisk *d = static_cast<TestDisk *>(drv);
    if (d == nullptr) {
        return RES_PARERR;
    }
    switch (cmd) {
        case CTRL_SYNC:
            d->syncs++;  // the tools read the image after it is closed: no flush needed
            return RES_OK;
        case GET_SECTOR_COUNT: *(DWORD *)buf = (DWORD)d->sectors; return RES_OK;
        case GET_SECTOR_SIZE: *(WORD *)buf = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(DWORD *)buf = d->erase_block ? d->erase_block : 1; return RES_OK;
        // Absence is reported by init alone; the status command below answers with write
        // protection only.
        case IOCTL_INIT: *(DSTATUS *)buf = !d->present ? STA_NOINIT : d->writable ? 0 : STA_PROTECT; return RES_OK;
        case IOCTL_STATUS: *(DSTATUS *)buf = d->writable ? 0 : STA_PROTECT; return RES_OK;
    }
    return RES_PARERR;
}

FRESULT put_file(FATFS *fs, const char *path, const std::string &data) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (r != FR_OK) {
        return r;
    }
    UINT bw = 0;
    r = f_write(&f, data.data(), (UINT)data.size(), &bw);
    FRESULT rc = f_close(&f);
    // A full volume shows up as FR_OK with a short count, so it is turned into an error here.
    if (r == FR_OK && bw != data.size()) {
        return FR_DENIED;
    }
    return r != FR_OK ? r : rc;
}

FRESULT get_file(FATFS *fs, const char *path, std::string *out) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) {
        return r;
    }
    out->assign((size_t)f_size(&f), '\0');
    UINT br = 0;
    r = f_read(&f, out->data(), (UINT)out->size(), &br);
    out->resize(br);
    f_close(&f);
    return r;
}

std::vector<std::string> list_dir(FATFS *fs, const char *path) {
    std::vector<std::string> names;
    FF_DIR d;
    if (f_opendir(fs, &d, path) != FR_OK) {
        return names;
    }
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        names.push_back(fi.fname);
    }
    f_closedir(&d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string run(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd.find("2>") == std::string::npos ? cmd + " 2>&1" : cmd).c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(p);
    if (status) {
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return out;
}

// The process id keeps concurrent test processes apart, and calls within one process share the
// directory, since an existing one is accepted.
std::string tmp_path(const std::string &name) {
    const char *dir = getenv("TMPDIR");
    std::string base = std::string(dir ? dir : "/tmp") + "/tw_fat_" + std::to_string(getpid());
    mkdir(base.c_str(), 0755);
    return base + "/" + name;
}
