// The internal drive's 512-byte blocks on the external NOR flash.
//
// Changes to one erase page collect in a RAM cache of rows (or, when the port heap has no room for
// it, in a scratch page at the end of the drive area) and reach the page with one erase at write-back.
// Blocks written into erased flash are programmed in place and bypass the cache. One recursive mutex
// serialises every operation: the USB mass-storage thread and the main thread both call in.
// Invariants: a dirty row is never dropped unless its page was erased and the row programmed;
// a flash byte is never programmed twice without an erase in between.
#pragma once

#include <stdint.h>

constexpr uint32_t FLASH_BLOCK_SIZE = 512;

void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
uint32_t supervisor_flash_get_block_count(void);
// 0 on success, 1 on failure.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Every block of the drive holds only the erase value (a blank chip: the only one formatted at
// start-up). False when a read fails.
bool supervisor_flash_is_erased(void);
// Writes the cached page back and keeps the RAM cache; 0 on success, 1 when the page could not be
// written (its rows stay dirty for the next try).
int port_internal_flash_flush(void);
// Writes back and frees the RAM cache; 0 on success, 1 on failure (the cache is then kept).
int supervisor_flash_release_cache(void);

// Lets the drive keep its dirty bookkeeping consistent with the cache: the mutex that guards them.
void supervisor_flash_lock(void);
void supervisor_flash_unlock(void);

// Tests: forget the area so that the next init finds it again.
void supervisor_flash_deinit_for_tests(void);
