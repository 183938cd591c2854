// Control of the simulated MX25R6435F NOR flash from the host side (board program and tests).
// Its contents live in a file (mapped shared, so what was programmed survives a SIGKILL of the
// board exactly as it would a power cut).
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t TW_FLASH_SIZE = 8u << 20;
constexpr size_t TW_FLASH_PAGE_SIZE = 4096;

// Opens (creating it erased when missing) the flash file; false with errno set on failure.
// A file of another size is refused. Closing keeps the file.
bool tw_flash_open(const char *path);
// Uses a flash file the caller opened (the board program keeps it open across resets).
bool tw_flash_attach_fd(int fd);
void tw_flash_close(void);
bool tw_flash_is_open(void);

enum tw_flash_op { TW_FLASH_OP_READ, TW_FLASH_OP_PROGRAM, TW_FLASH_OP_ERASE };
// The next `count` operations of that kind fail with -EIO after `skip` successful ones.
void tw_flash_fail(tw_flash_op op, uint32_t skip, uint32_t count);
// Power cut: the k-th operation from now (1 = the next) and everything after it fails with -EIO
// and changes nothing, as if power was lost just before it. 0 cancels.
void tw_flash_power_cut_at(uint32_t k);
// Counters for tests.
uint32_t tw_flash_erase_count(uint32_t page);
uint32_t tw_flash_total_erases(void);
uint32_t tw_flash_operation_count(void);
uint32_t tw_flash_program_faults(void);  // programs refused because a byte was not erased
void tw_flash_reset_counters(void);
