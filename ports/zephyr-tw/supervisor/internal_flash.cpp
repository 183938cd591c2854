#include "internal_flash.h"

#include <string.h>

#include "rtos/flash.h"
#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "supervisor/port.h"

namespace {

constexpr uint8_t ROW_LOADED = 0x01;  // the row's current content is in the cache
constexpr uint8_t ROW_DIRTY = 0x02;   // written, not yet on its flash page
constexpr uint8_t ROW_ERASED = 0x04;  // loaded and all erase value: needs no programming
constexpr uint32_t NO_PAGE = 0xFFFFFFFFu;

struct flash_area _dynamic_area;
const struct flash_area *filesystem_area;
const struct device *flash_dev;
uint32_t _page_size;
uint32_t _blocks_per_page;
uint32_t _page_mask;
uint8_t _erase_value;
uint32_t _scratch_page_address;
uint32_t _current_page_address = NO_PAGE;
uint8_t *_row_flags;
uint8_t **flash_cache_table;
// The scratch page is known to be erased (with the RAM cache it serves only as the copy of the
// page being rewritten).
bool _scratch_clean;
// The page before the scratch page holds the record of the page being rewritten (NO_PAGE on a
// drive formatted before it existed, whose volume still covers that page: there only the first
// page is copied before its rewrite, and the drive keeps its old size).
uint32_t _journal_page_address = NO_PAGE;
// A record is programmed in the journal page (a rewrite failed after its commit point): the page
// is erased before the next record.
bool _journal_dirty;
K_MUTEX_DEFINE(_mutex);

// The board's flash devices that the drive may use.
const struct device *flashes[1];
constexpr int fenlock_flash_device_count = 1;
bool covered[fenlock_flash_device_count];

void lock(void) { k_mutex_lock(&_mutex, K_FOREVER); }

void unlock(void) { k_mutex_unlock(&_mutex); }

// Where the drive's blocks end: the journal page, or the scratch page on an old drive.
uint32_t drive_end(void) { return _journal_page_address != NO_PAGE ? _journal_page_address : _scratch_page_address; }

uint32_t block_address(uint32_t block) { return uint32_t(filesystem_area->fa_off) + block * FLASH_BLOCK_SIZE; }

bool read_flash(uint32_t address, uint8_t *dest, uint32_t len) {
    int err = flash_read(flash_dev, off_t(address), dest, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", unsigned(address), int(len));
        return false;
    }
    return true;
}

bool program_flash(uint32_t address, const uint8_t *src, uint32_t len) {
    int err = flash_write(flash_dev, off_t(address), src, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        return false;
    }
    return true;
}

bool erase_page(uint32_t address) {
    int err = flash_erase(flash_dev, off_t(address), _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", int(address), err);
        return false;
    }
    return true;
}

bool is_erased(const uint8_t *data, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        if (data[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// The block on flash holds only the erase value (first its first 4 bytes, then all 512).
bool block_erased_on_flash(uint32_t address, bool *erased) {
    uint8_t buf[FLASH_BLOCK_SIZE];
    if (!read_flash(address, buf, 4)) {
        return false;
    }
    if (!is_erased(buf, 4)) {
        *erased = false;
        return true;
    }
    if (!read_flash(address, buf, FLASH_BLOCK_SIZE)) {
        return false;
    }
    *erased = is_erased(buf, FLASH_BLOCK_SIZE);
    return true;
}

void free_ram_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Takes the RAM cache from the port heap; false when any part of it cannot be had.
bool allocate_ram_cache(void) {
    flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = static_cast<uint8_t *>(port_malloc(FLASH_BLOCK_SIZE, false));
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            free_ram_cache();
            return false;
        }
    }
    return true;
}

bool any_dirty(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// The first page holds the volume's boot sector: losing it makes the whole drive unreadable. Its
// write-back first copies the new page into the scratch page (the boot-sector row last, so a copy
// with that row is complete), and start-up finishes an interrupted write-back from that copy.
bool is_first_page(uint32_t page_address) { return page_address == uint32_t(filesystem_area->fa_off); }

bool scratch_erase(void) {
    _scratch_clean = erase_page(_scratch_page_address);
    return _scratch_clean;
}

bool journal_first_page(void) {
    if (!_scratch_clean && !scratch_erase()) {
        return false;
    }
    _scratch_clean = false;
    for (uint32_t n = 1; n <= _blocks_per_page; n++) {
        uint32_t i = n % _blocks_per_page;  // rows 1.. first, row 0 last
        if (!(_row_flags[i] & ROW_ERASED) &&
            !program_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, flash_cache_table[i], FLASH_BLOCK_SIZE)) {
            return false;
        }
    }
    return true;
}

// ---- the rewrite journal ----
// Rewriting a page is made atomic: its new contents go into the scratch page, then a record
// {magic, page address, CRC-32 of the 4 KiB copy, CRC-32 of those 12 bytes} is programmed at the
// start of the journal page: from then on start-up completes the rewrite from the copy (erase the
// page, program it again). Once the page is whole the journal page is erased, so a later
// in-place write to the page is never undone, and then the scratch page.

constexpr uint32_t JOURNAL_MAGIC = 0x4C4E524Au;  // "JRNL"
constexpr uint32_t JOURNAL_RECORD = 16;

constexpr uint32_t crc32_entry(uint32_t c) {
    for (int k = 0; k < 8; k++) {
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c;
}
struct crc_table_t {
    uint32_t v[256];
};
constexpr crc_table_t make_crc_table(void) {
    crc_table_t t = {};
    for (uint32_t i = 0; i < 256; i++) {
        t.v[i] = crc32_entry(i);
    }
    return t;
}
constexpr crc_table_t crc_table = make_crc_table();

uint32_t crc32_add(uint32_t crc, const uint8_t *p, uint32_t len) {
    crc = ~crc;
    for (uint32_t i = 0; i < len; i++) {
        crc = crc_table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC-32 of the scratch page as the chip holds it; false when it cannot be read.
bool scratch_crc(uint32_t *crc) {
    uint8_t buf[FLASH_BLOCK_SIZE];
    uint32_t c = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!read_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE)) {
            return false;
        }
        c = crc32_add(c, buf, FLASH_BLOCK_SIZE);
    }
    *crc = c;
    return true;
}

// Drops a record left by a rewrite that failed after its commit point, before the copy it names
// is replaced.
bool journal_drop(void) {
    if (_journal_dirty && !erase_page(_journal_page_address)) {
        return false;
    }
    _journal_dirty = false;
    return true;
}

// The commit point: the scratch page holds the page's new contents.
bool journal_commit(uint32_t page_address) {
    if (!journal_drop()) {
        return false;
    }
    uint32_t crc;
    if (!scratch_crc(&crc)) {
        return false;
    }
    uint8_t rec[JOURNAL_RECORD];
    put32(rec, JOURNAL_MAGIC);
    put32(rec + 4, page_address);
    put32(rec + 8, crc);
    put32(rec + 12, crc32_add(0, rec, 12));
    _journal_dirty = true;
    return program_flash(_journal_page_address, rec, JOURNAL_RECORD);
}

bool page_erased_on_flash(uint32_t page_address, bool *erased) {
    *erased = true;
    for (uint32_t i = 0; i < _blocks_per_page && *erased; i++) {
        if (!block_erased_on_flash(page_address + i * FLASH_BLOCK_SIZE, erased)) {
            return false;
        }
    }
    return true;
}

// The rewrite is over: the record goes, then the copy (a failed erase of the record keeps it, and
// the next start redoes the rewrite from the copy, which is still the page's contents).
bool journal_clear(void) {
    _scratch_clean = false;
    _journal_dirty = true;
    return journal_drop() && scratch_erase();
}

// Copies the scratch page into the page (erased first); the rows that are all erase value stay so.
bool program_page_from_scratch(uint32_t page_address) {
    if (!erase_page(page_address)) {
        return false;
    }
    uint8_t buf[FLASH_BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!read_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE)) {
            return false;
        }
        if (!is_erased(buf, FLASH_BLOCK_SIZE) &&
            !program_flash(page_address + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE)) {
            return false;
        }
    }
    return true;
}

// Start-up: a valid record means the power was cut while its page was rewritten (or while the
// record was cleared): the page is rewritten from the copy. Anything else in the journal page
// (a record cut short: the page was not erased yet) is dropped. A cut during this repair leaves
// the record, and the next start repairs again.
void recover_journal(void) {
    uint8_t rec[JOURNAL_RECORD];
    if (!read_flash(_journal_page_address, rec, JOURNAL_RECORD)) {
        return;
    }
    uint32_t page = get32(rec + 4);
    bool valid = get32(rec) == JOURNAL_MAGIC && get32(rec + 12) == crc32_add(0, rec, 12) &&
                 page >= uint32_t(filesystem_area->fa_off) && page < _journal_page_address && (page & ~_page_mask) == 0;
    if (valid) {
        uint32_t crc;
        if (!scratch_crc(&crc)) {
            return;
        }
        if (crc == get32(rec + 8)) {
            printk("finishing the rewrite of page %x\n", unsigned(page));
            if (!program_page_from_scratch(page)) {
                return;  // the record stays for the next start
            }
        }
    }
    bool erased;
    if (!page_erased_on_flash(_journal_page_address, &erased)) {
        return;
    }
    if (!erased) {
        journal_clear();
    } else if (page_erased_on_flash(_scratch_page_address, &erased)) {
        _scratch_clean = erased;
    }
}

// A volume formatted before the journal page existed reaches into it: its boot sector (flash block
// 0, the partition starts there) gives more sectors than the drive now has. Damaged or foreign
// data counts as no such volume.
bool old_volume_covers_journal(void) {
    uint8_t bs[FLASH_BLOCK_SIZE];
    if (!read_flash(uint32_t(filesystem_area->fa_off), bs, FLASH_BLOCK_SIZE)) {
        return false;
    }
    uint64_t sectors;
    if (memcmp(bs + 3, "EXFAT   ", 8) == 0) {
        sectors = uint64_t(get32(bs + 72)) | uint64_t(get32(bs + 76)) << 32;
    } else {
        if ((bs[0] != 0xEB && bs[0] != 0xE9) || (bs[11] | bs[12] << 8) != FLASH_BLOCK_SIZE) {
            return false;
        }
        sectors = uint32_t(bs[19] | bs[20] << 8);
        if (sectors == 0) {
            sectors = get32(bs + 32);
        }
    }
    uint32_t blocks = (_scratch_page_address - _page_size - uint32_t(filesystem_area->fa_off)) / FLASH_BLOCK_SIZE;
    return sectors > blocks;
}

// RAM cache write-back: fills the rows not yet loaded, erases the page once and programs the rows
// that hold data. On any failure the dirty rows stay dirty and the write-back reports failure.
bool flush_ram_cache(void) {
    if (!any_dirty()) {
        return true;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_LOADED)) {
            if (!read_flash(_current_page_address + i * FLASH_BLOCK_SIZE, flash_cache_table[i], FLASH_BLOCK_SIZE)) {
                return false;
            }
            _row_flags[i] |= ROW_LOADED;
            if (is_erased(flash_cache_table[i], FLASH_BLOCK_SIZE)) {
                _row_flags[i] |= ROW_ERASED;
            }
        }
    }
    bool atomic = _journal_page_address != NO_PAGE;
    bool journal = atomic || is_first_page(_current_page_address);
    if (atomic && !journal_drop()) {
        return false;
    }
    if (journal && !journal_first_page()) {
        return false;
    }
    if (atomic && !journal_commit(_current_page_address)) {
        return false;
    }
    if (!erase_page(_current_page_address)) {
        return false;
    }
    bool ok = true;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        // After the erase every row must be rewritten, dirty or not; a row that fails stays dirty
        // so that the next write-back erases and programs the page again.
        if (!(_row_flags[i] & ROW_ERASED) &&
            !program_flash(_current_page_address + i * FLASH_BLOCK_SIZE, flash_cache_table[i], FLASH_BLOCK_SIZE)) {
            _row_flags[i] |= ROW_DIRTY;
            ok = false;
            continue;
        }
        _row_flags[i] &= uint8_t(~ROW_DIRTY);
    }
    if (ok && atomic) {
        journal_clear();
    } else if (ok && journal) {
        // A failed erase only means the next copy erases it first.
        scratch_erase();
    }
    return ok;
}

// Start-up: a scratch page that is not erased comes from a write-back that the power cut short.
// When it holds a complete copy of the first page (its boot-sector row programmed) and the first
// page is that copy cut short (each row erased or equal to the copy), the erased rows are
// programmed from the copy. Any other leftover is dropped.
void recover_first_page(void) {
    uint8_t copy[FLASH_BLOCK_SIZE], row[FLASH_BLOCK_SIZE];
    bool clean = true;
    for (uint32_t i = 0; i < _blocks_per_page && clean; i++) {
        if (!read_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, copy, FLASH_BLOCK_SIZE)) {
            return;  // unreadable: left as it is, and not used
        }
        clean = is_erased(copy, FLASH_BLOCK_SIZE);
    }
    if (clean) {
        _scratch_clean = true;
        return;
    }
    uint32_t first = uint32_t(filesystem_area->fa_off);
    if (!read_flash(_scratch_page_address, copy, FLASH_BLOCK_SIZE)) {
        return;
    }
    bool complete = copy[510] == 0x55 && copy[511] == 0xAA;
    bool cut_short = complete;
    bool differs = false;
    for (uint32_t i = 0; i < _blocks_per_page && cut_short; i++) {
        if (!read_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, copy, FLASH_BLOCK_SIZE) ||
            !read_flash(first + i * FLASH_BLOCK_SIZE, row, FLASH_BLOCK_SIZE)) {
            return;
        }
        if (memcmp(copy, row, FLASH_BLOCK_SIZE) == 0) {
            continue;
        }
        differs = true;
        cut_short = is_erased(row, FLASH_BLOCK_SIZE);
    }
    if (cut_short && differs) {
        printk("finishing the write-back of the first page\n");
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (!read_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, copy, FLASH_BLOCK_SIZE) ||
                !read_flash(first + i * FLASH_BLOCK_SIZE, row, FLASH_BLOCK_SIZE)) {
                return;
            }
            if (!is_erased(copy, FLASH_BLOCK_SIZE) && is_erased(row, FLASH_BLOCK_SIZE) &&
                !program_flash(first + i * FLASH_BLOCK_SIZE, copy, FLASH_BLOCK_SIZE)) {
                return;  // the copy stays for the next start
            }
        }
    }
    scratch_erase();
}

// Scratch-page write-back: the scratch page collects the page's other rows, the page is erased and
// rebuilt from the scratch page. Afterwards the scratch page is erased and no page is current, so
// no scratch row is ever programmed twice.
bool flush_scratch_page(void) {
    uint8_t buf[FLASH_BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            continue;
        }
        _scratch_clean = false;
        if (!read_flash(_current_page_address + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE) ||
            !program_flash(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE)) {
            return false;
        }
        _row_flags[i] |= ROW_LOADED | ROW_DIRTY;
    }
    bool atomic = _journal_page_address != NO_PAGE;
    if (atomic && !journal_commit(_current_page_address)) {
        return false;
    }
    if (!program_page_from_scratch(_current_page_address)) {
        return false;
    }
    // The page is whole again. A failed scratch erase only means the next page switch erases it.
    if (atomic) {
        journal_clear();
    } else {
        scratch_erase();
    }
    _current_page_address = NO_PAGE;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

// The write-back of the current page, under the mutex.
bool flush_keep_cache(bool keep) {
    if (_current_page_address == NO_PAGE) {
        return true;
    }
    if (flash_cache_table == nullptr) {
        return flush_scratch_page();
    }
    if (!flush_ram_cache()) {
        return false;
    }
    if (!keep) {
        free_ram_cache();
        _current_page_address = NO_PAGE;
        memset(_row_flags, 0, _blocks_per_page);
    }
    return true;
}

// Makes the block's page current: writes back the page that was current (keeping the drive's dirty
// bookkeeping as it is: the new block is not on flash yet) and sets up the cache.
bool switch_page(uint32_t page_address) {
    if (!flush_keep_cache(true)) {
        return false;
    }
    if (flash_cache_table == nullptr && !allocate_ram_cache()) {
        if (!scratch_erase()) {
            return false;
        }
    }
    _current_page_address = page_address;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

struct area_walk {
    int count;
};

void log_area(const struct flash_area *fa, void *data) {
    printk("%s %x %d %s\n", fa->fa_label ? fa->fa_label : "-", unsigned(fa->fa_off), fa->fa_id,
           fa->fa_dev ? fa->fa_dev->name : "-");
    for (int i = 0; i < fenlock_flash_device_count; i++) {
        if (flashes[i] == fa->fa_dev) {
            covered[i] = true;
        }
    }
    struct flash_sector sectors[10];
    uint32_t count = 10;
    int err = flash_area_get_sectors(fa->fa_id, &count, sectors);
    if (err != 0 && err != -TW_ENOMEM) {
        printk("Unable to get sectors\n");
    } else {
        for (uint32_t i = 0; i < count && i < 10; i++) {
            printk("  %x %d\n", unsigned(sectors[i].fs_off), int(sectors[i].fs_size));
        }
    }
    static_cast<area_walk *>(data)->count++;
}

// A device whose uniform run of erase pages is at least 64 KiB becomes the drive area.
bool try_device(const struct device *dev) {
    size_t pages = flash_get_page_count(dev);
    printk("  %d pages\n", int(pages));
    if (pages == 0) {
        return false;
    }
    struct flash_pages_info first, last;
    if (flash_get_page_info_by_idx(dev, 0, &first) != 0 ||
        flash_get_page_info_by_idx(dev, uint32_t(pages - 1), &last) != 0) {
        return false;
    }
    size_t uniform = pages;
    if (first.size != last.size) {
        for (uint32_t i = 1; i < pages; i++) {
            struct flash_pages_info info;
            if (flash_get_page_info_by_idx(dev, i, &info) != 0 || info.size != first.size) {
                uniform = i;
                break;
            }
        }
    }
    if (uniform * first.size < 65536) {
        printk("Uniform region too small\n");
        return false;
    }
    _dynamic_area.fa_id = 0;
    _dynamic_area.fa_dev = dev;
    _dynamic_area.fa_off = 0;
    _dynamic_area.fa_size = uniform * first.size;
    _dynamic_area.fa_label = nullptr;
    filesystem_area = &_dynamic_area;
    printk("setup flash\n");
    return true;
}

}  // namespace

void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    printk("hello from flash init\n");
    flashes[0] = board_external_flash();
    for (int i = 0; i < fenlock_flash_device_count; i++) {
        covered[i] = false;
    }
    area_walk walk = {0};
    flash_area_foreach(log_area, &walk);
    for (int i = 0; i < fenlock_flash_device_count; i++) {
        const struct device *dev = flashes[i];
        printk("%s\n", dev->name);
        if (!device_is_ready(dev)) {
            printk("  not ready\n");
            continue;
        }
        if (covered[i]) {
            printk("  covered by flash area\n");
            continue;
        }
        if (flash_get_parameters(dev) == nullptr) {
            printk("  no api\n");
            continue;
        }
        if (try_device(dev)) {
            break;
        }
    }
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    flash_dev = filesystem_area->fa_dev;
    _erase_value = flash_get_parameters(flash_dev)->erase_value;
    struct flash_pages_info info;
    flash_get_page_info_by_offs(flash_dev, filesystem_area->fa_off, &info);
    _page_size = info.size < FLASH_BLOCK_SIZE ? FLASH_BLOCK_SIZE : uint32_t(info.size);
    _blocks_per_page = _page_size / FLASH_BLOCK_SIZE;
    _page_mask = ~(_page_size - 1);
    uint32_t last_block_address = uint32_t(filesystem_area->fa_off + filesystem_area->fa_size) - FLASH_BLOCK_SIZE;
    _scratch_page_address = last_block_address & _page_mask;
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", int(_blocks_per_page));
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = NO_PAGE;
    _scratch_clean = false;
    _journal_page_address = NO_PAGE;
    _journal_dirty = false;
    if (_scratch_page_address - uint32_t(filesystem_area->fa_off) >= 2 * _page_size && !old_volume_covers_journal()) {
        _journal_page_address = _scratch_page_address - _page_size;
        recover_journal();
    } else {
        recover_first_page();
    }
}

uint32_t supervisor_flash_get_block_size(void) { return FLASH_BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    return uint32_t(drive_end() - filesystem_area->fa_off) / FLASH_BLOCK_SIZE;
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    lock();
    uint32_t block_count = supervisor_flash_get_block_count();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++, block++, dest += FLASH_BLOCK_SIZE) {
        if (block >= block_count) {
            printk("error reading block %04d\n", int(block));
            result = 1;
            break;
        }
        uint32_t address = block_address(block);
        uint32_t row = (address & ~_page_mask) / FLASH_BLOCK_SIZE;
        if ((address & _page_mask) == _current_page_address && (_row_flags[row] & ROW_LOADED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[row], FLASH_BLOCK_SIZE);
                continue;
            }
            address = _scratch_page_address + row * FLASH_BLOCK_SIZE;
        }
        if (!read_flash(address, dest, FLASH_BLOCK_SIZE)) {
            result = 1;
            break;
        }
    }
    unlock();
    return result;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    lock();
    uint32_t block_count = supervisor_flash_get_block_count();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++, block++, src += FLASH_BLOCK_SIZE) {
        if (block >= block_count) {
            printk("error writing block %04d\n", int(block));
            result = 1;
            break;
        }
        uint32_t address = block_address(block);
        uint32_t page = address & _page_mask;
        uint32_t row = (address & ~_page_mask) / FLASH_BLOCK_SIZE;
        if (page == _current_page_address && flash_cache_table == nullptr && (_row_flags[row] & ROW_LOADED)) {
            // This row already sits programmed in the scratch page: rebuild the page first.
            if (!flush_keep_cache(true)) {
                result = 1;
                break;
            }
        }
        if (page != _current_page_address) {
            bool erased = false;
            if (!block_erased_on_flash(address, &erased)) {
                result = 1;
                break;
            }
            if (erased) {
                if (!program_flash(address, src, FLASH_BLOCK_SIZE)) {
                    result = 1;
                    break;
                }
                continue;
            }
            if (!switch_page(page)) {
                result = 1;
                break;
            }
        }
        _row_flags[row] = uint8_t((_row_flags[row] | ROW_LOADED | ROW_DIRTY) & ~ROW_ERASED);
        if (flash_cache_table != nullptr) {
            memcpy(flash_cache_table[row], src, FLASH_BLOCK_SIZE);
        } else {
            _scratch_clean = false;
            if (!program_flash(_scratch_page_address + row * FLASH_BLOCK_SIZE, src, FLASH_BLOCK_SIZE)) {
                _row_flags[row] &= uint8_t(~(ROW_LOADED | ROW_DIRTY));
                result = 1;
                break;
            }
        }
    }
    unlock();
    return result;
}

bool supervisor_flash_is_erased(void) {
    if (filesystem_area == nullptr) {
        return false;
    }
    lock();
    bool erased = _current_page_address == NO_PAGE;  // a cached page holds data
    uint32_t end = uint32_t(filesystem_area->fa_off) + supervisor_flash_get_block_count() * FLASH_BLOCK_SIZE;
    uint8_t buf[FLASH_BLOCK_SIZE];
    for (uint32_t a = uint32_t(filesystem_area->fa_off); erased && a < end; a += FLASH_BLOCK_SIZE) {
        erased = read_flash(a, buf, FLASH_BLOCK_SIZE) && is_erased(buf, FLASH_BLOCK_SIZE);
    }
    unlock();
    return erased;
}

int port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    lock();
    bool ok = flush_keep_cache(true);
    unlock();
    return ok ? 0 : 1;
}

int supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    lock();
    bool ok = flush_keep_cache(false);
    unlock();
    return ok ? 0 : 1;
}

void supervisor_flash_lock(void) { lock(); }

void supervisor_flash_unlock(void) { unlock(); }

void supervisor_flash_deinit_for_tests(void) {
    lock();
    free_ram_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    filesystem_area = nullptr;
    _current_page_address = NO_PAGE;
    _journal_page_address = NO_PAGE;
    unlock();
}
