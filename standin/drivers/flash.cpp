// Simulated MX25R6435F: 8 MiB of NOR flash in 4 KiB erase pages, backed by a shared file mapping.
// NOR rules: erase sets a page to 0xFF; programming can only clear bits, and the firmware must never
// program a byte twice without an erase in between (the simulator refuses and counts that).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "rtos/flash.h"
#include "tw_flash_sim.h"

namespace {

// Emulates a NOR chip on a shared file mapping held in the single chip object, next to its wear
// counters and failure settings. tw_flash_open or tw_flash_attach_fd has to succeed first; until
// then read, write and erase return -TW_ENODEV. Those three check the device, then the range, and
// then ask operation_fails, which counts the call and may turn it into -TW_EIO before any byte
// moves. Page queries work from constants and need no open file.
struct FlashChip {
    std::mutex lock;
    int fd = -1;
    uint8_t *mem = nullptr;
    // One counter per erase page, indexed by page number: 8 MiB / 4 KiB gives 2048 entries.
    std::vector<uint32_t> erase_counts = std::vector<uint32_t>(TW_FLASH_SIZE / TW_FLASH_PAGE_SIZE);
    uint32_t total_erases = 0;
    uint32_t operations = 0;
    uint32_t program_faults = 0;
    // Both arrays are indexed by tw_flash_op, so reads, programs and erases fail independently of
    // each other.
    uint32_t fail_skip[3] = {0, 0, 0};
    uint32_t fail_count[3] = {0, 0, 0};
    uint32_t power_cut_at = 0;  // operation number (counting from arming) that loses power
    uint32_t ops_since_arm = 0;
    bool powered_off = false;
    bool owns_fd = false;
};

FlashChip chip;

const flash_parameters params = {1, 0xFF};
const device flash_device = {"mx25r6435f", nullptr, nullptr};

bool in_range(off_t offset, size_t len) {
    // offset + len is never formed, so a huge len cannot wrap round. The size test on offset must
    // come first, or the subtraction could go below zero. An offset equal to the chip size passes
    // with len 0.
    return offset >= 0 && size_t(offset) <= TW_FLASH_SIZE && len <= TW_FLASH_SIZE - size_t(offset);
}

// Counts one operation and decides whether it fails (injected failure or power loss).
bool operation_fails(tw_flash_op op) {
    chip.operations++;
    if (chip.powered_off) {
        return true;
    }
    // With power_cut_at = 3, two operations get past this test, and the third fails and switches
    // the chip off. Later ones then fail at the check above. Zero means not armed.
    if (chip.power_cut_at != 0 && ++chip.ops_since_arm >= chip.power_cut_at) {
        chip.powered_off = true;
        return true;
    }
    if (chip.fail_count[op] != 0) {
        // With skip 2 and count 1, two operations of this kind pass, the third fails, and the
        // fourth passes again because the count has reached zero.
        if (chip.fail_skip[op] != 0) {
            chip.fail_skip[op]--;
        } else {
            chip.fail_count[op]--;
            return true;
        }
    }
    return false;
}

// Maps an open flash file of the chip's size (an empty one is erased first).
bool attach_locked(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    if (st.st_size == 0) {
        // A new chip comes erased: 0xFF throughout.
        std::vector<uint8_t> erased(TW_FLASH_PAGE_SIZE, 0xFF);
        for (size_t off = 0; off < TW_FLASH_SIZE; off += erased.size()) {
            if (pwrite(fd, erased.data(), erased.size(), off_t(off)) != ssize_t(erased.size())) {
                return false;
            }
        }
    } else if (size_t(st.st_size) != TW_FLASH_SIZE) {
        // fstat succeeded, so errno has to be set by hand here. A file of another size is left as
        // it is.
        errno = EINVAL;
        return false;
    }
    // MAP_SHARED carries stores through to the file; with a private mapping the contents would be
    // lost on closing.
    void *mem = mmap(nullptr, TW_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        return false;
    }
    // The chip changes only once the mapping exists, so after a failure mem is still null and
    // another open can be tried. A pending power cut is cleared, while counters and injected
    // failures carry over.
    chip.fd = fd;
    chip.mem = static_cast<uint8_t *>(mem);
    chip.powered_off = false;
    chip.power_cut_at = 0;
    return true;
}

}  // namespace

bool tw_flash_open(const char *path) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (chip.mem != nullptr) {
        errno = EBUSY;
        return false;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    if (!attach_locked(fd)) {
        // close may overwrite errno, and the caller needs the reason that attach_locked failed.
        int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    chip.owns_fd = true;
    return true;
}

bool tw_flash_attach_fd(int fd) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (chip.mem != nullptr) {
        errno = EBUSY;
        return false;
    }
    // The caller keeps ownership of the descriptor: tw_flash_close unmaps the chip but leaves fd
    // open.
    chip.owns_fd = false;
    return attach_locked(fd);
}

void tw_flash_close(void) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (chip.mem != nullptr) {
        // MS_SYNC waits for the write-back, so the file is up to date before the mapping goes.
        msync(chip.mem, TW_FLASH_SIZE, MS_SYNC);
        munmap(chip.mem, TW_FLASH_SIZE);
        if (chip.owns_fd) {
            close(chip.fd);
        }
    }
    chip.mem = nullptr;
    chip.fd = -1;
}

bool tw_flash_is_open(void) { return chip.mem != nullptr; }

void tw_flash_fail(tw_flash_op op, uint32_t skip, uint32_t count) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // Replaces any earlier setting for this operation; a count of 0 turns injection off, whatever
    // skip is.
    chip.fail_skip[op] = skip;
    chip.fail_count[op] = count;
}

void tw_flash_power_cut_at(uint32_t k) {
    std::lock_guard<std::mutex> guard(chip.lock);
    // k = 1 fails the very next operation and k = 0 disarms. Either way the chip has power again
    // after this call.
    chip.power_cut_at = k;
    chip.ops_since_arm = 0;
    chip.powered_off = false;
}

uint32_t tw_flash_erase_count(uint32_t page) {
    std::lock_guard<std::mutex> guard(chip.lock);
    return page < chip.erase_counts.size() ? chip.erase_counts[page] : 0;
}

uint32_t tw_flash_total_erases(void) { return chip.total_erases; }

uint32_t tw_flash_operation_count(void) { return chip.operations; }

uint32_t tw_flash_program_faults(void) { return chip.program_faults; }

void tw_flash_reset_counters(void) {
    std::lock_guard<std::mutex> guard(chip.lock);
    std::fill(chip.erase_counts.begin(), chip.erase_counts.end(), 0);
    chip.total_erases = chip.operations = chip.program_faults = 0;
}

const struct device *board_external_flash(void) { return &flash_device; }

int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (dev != &flash_device || chip.mem == nullptr) {
        return -TW_ENODEV;
    }
    if (!in_range(offset, len)) {
        return -TW_EINVAL;
    }
    if (operation_fails(TW_FLASH_OP_READ)) {
        return -TW_EIO;
    }
    memcpy(data, chip.mem + offset, len);
    return 0;
}

int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (dev != &flash_device || chip.mem == nullptr) {
        return -TW_ENODEV;
    }
    if (!in_range(offset, len)) {
        return -TW_EINVAL;
    }
    if (operation_fails(TW_FLASH_OP_PROGRAM)) {
        return -TW_EIO;
    }
    const uint8_t *src = static_cast<const uint8_t *>(data);
    uint8_t *dst = chip.mem + offset;
    // Checks the whole range before the second loop changes anything, so a refused write leaves
    // all bytes as they were.
    for (size_t i = 0; i < len; i++) {
        // Programming 0xFF leaves a byte alone; anything else needs an erased byte.
        if (src[i] != 0xFF && dst[i] != 0xFF) {
            chip.program_faults++;
            fprintf(stderr, "flash: byte 0x%06lx programmed twice without an erase\n",
                    static_cast<unsigned long>(offset + i));
            return -TW_EIO;
        }
    }
    for (size_t i = 0; i < len; i++) {
        // After the check, one side is 0xFF for each byte: 0xFF & 0x5A stores 0x5A, and a source
        // of 0xFF keeps the old value.
        dst[i] &= src[i];
    }
    return 0;
}

int flash_erase(const struct device *dev, off_t offset, size_t size) {
    std::lock_guard<std::mutex> guard(chip.lock);
    if (dev != &flash_device || chip.mem == nullptr) {
        return -TW_ENODEV;
    }
    // Only whole pages can be erased. Offset 0x1000 with size 0x2000 clears and counts pages 1 and
    // 2; offset 0x1800 is refused. Size 0 succeeds and touches no page, yet counts as an
    // operation.
    if (!in_range(offset, size) || offset % TW_FLASH_PAGE_SIZE != 0 || size % TW_FLASH_PAGE_SIZE != 0) {
        return -TW_EINVAL;
    }
    if (operation_fails(TW_FLASH_OP_ERASE)) {
        return -TW_EIO;
    }
    memset(chip.mem + offset, 0xFF, size);
    for (size_t page = offset / TW_FLASH_PAGE_SIZE; page < (offset + size) / TW_FLASH_PAGE_SIZE; page++) {
        chip.erase_counts[page]++;
        chip.total_erases++;
    }
    return 0;
}

const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    return dev == &flash_device ? &params : nullptr;
}

size_t flash_get_page_count(const struct device *dev) {
    return dev == &flash_device ? TW_FLASH_SIZE / TW_FLASH_PAGE_SIZE : 0;
}

int flash_get_page_info_by_idx(const struct device *dev, uint32_t page_index, struct flash_pages_info *info) {
    if (dev != &flash_device || page_index >= TW_FLASH_SIZE / TW_FLASH_PAGE_SIZE) {
        return -TW_EINVAL;
    }
    info->index = page_index;
    info->size = TW_FLASH_PAGE_SIZE;
    info->start_offset = off_t(page_index * TW_FLASH_PAGE_SIZE);
    return 0;
}

int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    // Needed before the division, which rounds towards zero: -1 / 4096 is 0 and would be answered
    // as page 0.
    if (offset < 0) {
        return -TW_EINVAL;
    }
    // Offset 0x2345 gives index 2, whose start_offset is 0x2000. An offset just past the end gives
    // index 2048, which the callee refuses.
    return flash_get_page_info_by_idx(dev, uint32_t(offset / off_t(TW_FLASH_PAGE_SIZE)), info);
}

void flash_area_foreach(flash_area_cb_t cb, void *user_data) {
    // The board's memory map puts no fixed area on the external flash.
    (void)cb;
    (void)user_data;
}

int flash_area_get_sectors(int fa_id, uint32_t *count, struct flash_sector *sectors) {
    (void)fa_id;
    (void)sectors;
    *count = 0;
    return -TW_ENOENT;
}
