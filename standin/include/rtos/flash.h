// The flash driver and flash map as the firmware sees them. The board's one flash device is the
// external NOR chip (8 MiB, 4 KiB erase pages, erased bytes 0xFF); it has no fixed flash areas, so
// the firmware sizes its drive area itself from the page layout.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "py/errno_numbers.h"
#include "rtos/device.h"

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};

struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};

// Each returns 0 or a negative error number of the board's C library.
int flash_read(const struct device *dev, off_t offset, void *data, size_t len);
// Programming only clears bits; programming a byte that is not erased is refused (-EIO) and
// counted as a fault of the caller.
int flash_write(const struct device *dev, off_t offset, const void *data, size_t len);
// offset and size must be whole erase pages.
int flash_erase(const struct device *dev, off_t offset, size_t size);
const struct flash_parameters *flash_get_parameters(const struct device *dev);
size_t flash_get_page_count(const struct device *dev);
int flash_get_page_info_by_idx(const struct device *dev, uint32_t page_index, struct flash_pages_info *info);
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info);

// Fixed flash areas of the board's memory map (this board defines none).
struct flash_sector {
    off_t fs_off;
    size_t fs_size;
};
struct flash_area {
    uint8_t fa_id;
    const struct device *fa_dev;
    off_t fa_off;
    size_t fa_size;
    const char *fa_label;
};
typedef void (*flash_area_cb_t)(const struct flash_area *fa, void *user_data);
void flash_area_foreach(flash_area_cb_t cb, void *user_data);
// Up to *count sectors of the area; -ENOMEM when there are more than *count.
int flash_area_get_sectors(int fa_id, uint32_t *count, struct flash_sector *sectors);

// The board's external flash chip.
const struct device *board_external_flash(void);
