/*
 * Drives an SD card over an SPI bus and offers it as a block device with 512-byte blocks.
 * Construction initialises the card at a low clock rate, reads its capacity and then stores the
 * caller's baud rate for later transfers. Each transfer locks the bus and selects the card, talks
 * to it through cmd and the polling helpers, then deselects it and unlocks. A write stays open
 * between calls, so that one starting at next_block can continue it; the next command or a sync
 * closes it.
 */
#include "shared-module/sdcardio/SDCard.h"

#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/shared/run.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr int CMD_TIMEOUT_MS = 500;
constexpr int READY_TIMEOUT_MS = 300;
constexpr int INIT_BAUDRATE = 250000;
constexpr int BLOCK = 512;

// On true the bus is locked and the card selected, and the caller must end with
// extraclock_and_unlock_bus on every path. On false nothing is held; a null bus, meaning a
// deinited card, also ends here.
bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr || !common_hal_busio_spi_wait_for_lock(self->bus, 250)) {
        return false;
    }
    // With no VM running only a card marked persistent_mount may be used, and the lock just taken
    // has to be given back.
    if (!vm_is_running() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    // Other users of the bus may have changed its settings, so they are applied after every lock;
    // this is also when a new baudrate takes effect.
    common_hal_busio_spi_configure(self->bus, (uint32_t)self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(&self->cs, false);
    return true;
}

void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    common_hal_digitalio_digitalinout_set_value(&self->cs, true);
    uint8_t ff = 0xff;
    // A card lets go of its data line only when clocked after deselection, so one more byte goes
    // out before the bus is unlocked.
    common_hal_busio_spi_write(self->bus, &ff, 1);
    common_hal_busio_spi_unlock(self->bus);
}

// Sends clocks with the card deselected and leaves it so; the caller must select it again.
void clock_card(sdcardio_sdcard_obj_t *self, int bytes) {
    uint8_t ff[16];
    memset(ff, 0xff, sizeof ff);
    common_hal_digitalio_digitalinout_set_value(&self->cs, true);
    while (bytes > 0) {
        int n = bytes < (int)sizeof ff ? bytes : (int)sizeof ff;
        common_hal_busio_spi_write(self->bus, ff, (size_t)n);
        bytes -= n;
    }
}

bool read_bytes(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t n) {
    return common_hal_busio_spi_read(self->bus, buf, n, 0xff);
}

// Polls one byte at a time until the masked byte equals value or, with until_mismatch, until it
// differs. Returns that byte, or -1 when a read fails or ms runs out.
int wait_for_masked_response(sdcardio_sdcard_obj_t *self, uint8_t mask, uint8_t value, bool until_mismatch, int ms) {
    uint64_t deadline = supervisor_ticks_ms64() + (uint64_t)ms;
    while (supervisor_ticks_ms64() < deadline) {
        uint8_t b;
        if (!read_bytes(self, &b, 1)) {
            return -1;
        }
        if (((b & mask) == value) != until_mismatch) {
            return b;
        }
    }
    return -1;
}

bool wait_for_ready(sdcardio_sdcard_obj_t *self) {
    // A busy card holds the line low, so a full 0xff byte means it can take a command or data.
    return wait_for_masked_response(self, 0xff, 0xff, false, READY_TIMEOUT_MS) >= 0;
}

// Ends an open multi-block write with the stop token.
int end_cmd25(sdcardio_sdcard_obj_t *self) {
    // Cleared first, so that even a failed stop leaves no write marked open and cmd won't try to
    // end it again.
    self->in_cmd25 = false;
    uint8_t stop[2] = {0xfd, 0xff};
    common_hal_busio_spi_write(self->bus, stop, 2);
    if (wait_for_masked_response(self, 0xff, 0x00, false, CMD_TIMEOUT_MS) < 0) {
        return -TW_EIO;
    }
    return 0;
}

// Sends one command and returns the card's status byte, or a negative errno. The bus must be
// locked and the card selected. With data_block the response is preceded by a start token and
// followed by two CRC bytes, which are read but not compared. Without wait the command goes out
// even if the card isn't ready.
int cmd(sdcardio_sdcard_obj_t *self, int index, uint32_t arg, uint8_t *response, size_t response_len, bool data_block,
        bool wait) {
    if (self->in_cmd25) {
        int r = end_cmd25(self);
        if (r < 0) {
            return r;
        }
    }
    uint8_t c[6] = {(uint8_t)(0x40 | index), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16),
                    (uint8_t)(arg >> 8),     (uint8_t)arg,         0};
    c[5] = sdcardio_crc7(c, 5);
    if (wait && !wait_for_ready(self)) {
        return -TW_ETIMEDOUT;
    }
    common_hal_busio_spi_write(self->bus, c, sizeof c);
    // An idle line reads 0xff, while a status has its top bit clear, so the first byte below 0x80
    // is the answer.
    int status = wait_for_masked_response(self, 0x80, 0x00, false, CMD_TIMEOUT_MS);
    if (status < 0) {
        return -TW_EIO;
    }
    if (response == nullptr) {
        return status;
    }
    if (data_block && wait_for_masked_response(self, 0xff, 0xfe, false, CMD_TIMEOUT_MS) < 0) {
        return -TW_EIO;
    }
    uint8_t crc[2];
    if (!read_bytes(self, response, response_len) || (data_block && !read_bytes(self, crc, 2))) {
        return -TW_EIO;
    }
    return status;
}

ov_rom_error_text_t init_card_v1(sdcardio_sdcard_obj_t *self) {
    uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
    while (supervisor_ticks_ms64() < deadline) {
        // Command 55 makes the card take the next command as an application command, so it is
        // repeated before each 41. Status 0 means initialisation has finished.
        cmd(self, 55, 0, nullptr, 0, false, true);
        if (cmd(self, 41, 0, nullptr, 0, false, true) == 0) {
            return nullptr;
        }
    }
    return OV_MSG("timeout waiting for v1 card");
}

ov_rom_error_text_t init_card_v2(sdcardio_sdcard_obj_t *self) {
    uint8_t ocr[4];
    uint64_t deadline = supervisor_ticks_ms64() + CMD_TIMEOUT_MS;
    while (supervisor_ticks_ms64() < deadline) {
        ov_hal_delay_ms(50);
        cmd(self, 58, 0, ocr, sizeof ocr, false, true);
        cmd(self, 55, 0, nullptr, 0, false, true);
        // The argument bit tells the card that the host supports high capacity.
        if (cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0) {
            cmd(self, 58, 0, ocr, sizeof ocr, false, true);
            // This bit is meaningful only once initialisation is done, hence the second read. When
            // set, the card is addressed by block number, so cdv becomes 1 instead of 512.
            if (ocr[0] & 0x40) {
                self->cdv = 1;
            }
            return nullptr;
        }
    }
    return OV_MSG("timeout waiting for v2 card");
}

ov_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    // Ten bytes are 80 clocks; a card needs at least 74 after power-up before its first command.
    clock_card(self, 10);
    common_hal_digitalio_digitalinout_set_value(&self->cs, false);
    int tries = 0;
    for (; tries < 5; tries++) {
        wait_for_ready(self);
        // Status 1 means the card is in its idle state. A card that isn't ready still gets the
        // command, as it may be stuck in an earlier transfer.
        if (cmd(self, 0, 0, nullptr, 0, false, false) == 1) {
            break;
        }
    }
    if (tries == 5) {
        return OV_MSG("no SD card");
    }
    uint8_t r7[4];
    int status = cmd(self, 8, 0x1aa, r7, sizeof r7, false, true);
    // Status 5 adds the illegal command bit to idle: older cards don't know command 8 and take the
    // v1 path.
    ov_rom_error_text_t error = status == 1   ? init_card_v2(self)
                                : status == 5 ? init_card_v1(self)
                                              : OV_MSG("couldn't determine SD card version");
    if (error != nullptr) {
        return error;
    }
    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof csd, true, true) != 0) {
        return OV_MSG("no response from SD card");
    }
    int structure = csd[0] >> 6;
    if (structure == 1) {
        uint32_t c_size = ((uint32_t)(csd[7] & 0x3f) << 16) | ((uint32_t)csd[8] << 8) | csd[9];
        // Capacity comes in units of 512 KiB, or 1024 sectors: c_size 7579 gives 7580 * 1024 =
        // 7761920 sectors.
        self->sectors = (c_size + 1) * 1024;
    } else if (structure == 0) {
        uint32_t read_bl_len = csd[5] & 0x0f;
        uint32_t c_size = ((uint32_t)(csd[6] & 0x03) << 10) | ((uint32_t)csd[7] << 2) | (csd[8] >> 6);
        uint32_t mult = ((uint32_t)(csd[9] & 0x03) << 1) | (csd[10] >> 7);
        // The product is in bytes: c_size 4095, mult 7 and read_bl_len 9 give 4096 << 9 << 9 =
        // 2^30, or 2097152 sectors. With read_bl_len 11 it reaches 2^32, hence the 64-bit
        // arithmetic.
        self->sectors = (uint32_t)(((uint64_t)(c_size + 1) << (mult + 2) << read_bl_len) / BLOCK);
    } else {
        return OV_MSG("SD card CSD format not supported");
    }
    if (cmd(self, 16, BLOCK, nullptr, 0, false, true) != 0) {
        return OV_MSG("can't set 512 block size");
    }
    return nullptr;
}

// Returns 0, a positive card status or a negative errno; buf must have room for count * 512 bytes.
int readblocks(sdcardio_sdcard_obj_t *self, uint8_t *buf, uint32_t block, uint32_t count) {
    if (!lock_and_configure_bus(self)) {
        return -TW_ETIMEDOUT;
    }
    int r;
    if (count == 1) {
        // cdv turns the block number into the card's address: block 10 becomes 5120 on a
        // byte-addressed card and stays 10 on a block-addressed one.
        r = cmd(self, 17, block * (uint32_t)self->cdv, buf, BLOCK, true, true);
    } else {
        // Any failure (the command, a data token that never came) is an I/O error: the stop
        // command's status says nothing about blocks left unread.
        r = cmd(self, 18, block * (uint32_t)self->cdv, nullptr, 0, false, true);
        bool failed = r != 0;
        for (uint32_t i = 0; i < count && !failed; i++) {
            uint8_t crc[2];
            if (wait_for_masked_response(self, 0xff, 0xfe, false, CMD_TIMEOUT_MS) < 0 ||
                !read_bytes(self, buf + i * BLOCK, BLOCK) || !read_bytes(self, crc, 2)) {
                failed = true;
            }
        }
        // Sent after a failure too, to end the stream. It can't wait for ready, because the card
        // may still be sending data.
        int status = cmd(self, 12, 0, nullptr, 0, false, false);
        // After a nonzero status, a zero byte turns the result into success; a byte with its top
        // bit set ends the search and keeps the last status.
        while (status > 0) {
            uint8_t b;
            if (!read_bytes(self, &b, 1)) {
                break;
            }
            if (b & 0x80) {
                break;
            }
            status = b;
        }
        r = failed ? -TW_EIO : status;
    }
    extraclock_and_unlock_bus(self);
    return r;
}

int writeblocks(sdcardio_sdcard_obj_t *self, const uint8_t *buf, uint32_t block, uint32_t count) {
    if (!lock_and_configure_bus(self)) {
        return -TW_ETIMEDOUT;
    }
    // Only a write that starts where the last one ended can go on without a command; otherwise cmd
    // first closes the open write.
    if (!self->in_cmd25 || block != self->next_block) {
        int r = cmd(self, 25, block * (uint32_t)self->cdv, nullptr, 0, false, true);
        if (r < 0) {
            extraclock_and_unlock_bus(self);
            return r;
        }
        self->in_cmd25 = true;
    }
    int result = 0;
    for (uint32_t i = 0; i < count && result == 0; i++) {
        self->next_block = block + i;
        if (!wait_for_ready(self)) {
            result = -TW_ETIMEDOUT;
            break;
        }
        // In a multi-block write each block starts with 0xfc, not the 0xfe used for reads. The CRC
        // bytes are fillers, since cards in SPI mode don't check data CRCs by default.
        uint8_t token = 0xfc, crc[2] = {0xff, 0xff};
        common_hal_busio_spi_write(self->bus, &token, 1);
        common_hal_busio_spi_write(self->bus, buf + i * BLOCK, BLOCK);
        common_hal_busio_spi_write(self->bus, crc, 2);
        // A card that gives no data response did not take the block (it may be gone).
        int response = wait_for_masked_response(self, 0x11, 0x01, false, CMD_TIMEOUT_MS);
        // The low five bits hold the verdict: 0xe5 & 0x1f is 0x05, accepted, while 0x0b reports a
        // CRC error and 0x0d a write error.
        if (response < 0 || (response & 0x1f) != 0x05) {
            result = -TW_EIO;
            break;
        }
        // The card sends zero bytes while it stores the block; the first nonzero byte ends the
        // wait.
        if (wait_for_masked_response(self, 0xff, 0x00, true, CMD_TIMEOUT_MS) < 0) {
            result = -TW_EIO;
        }
    }
    if (result == 0) {
        self->next_block = block + count;
    } else {
        // After a failure the next write has to issue a new command, even if it starts at
        // next_block.
        self->in_cmd25 = false;
    }
    extraclock_and_unlock_bus(self);
    return result;
}

}  // namespace

// Computes the 7-bit command checksum bit by bit, highest bit first, and returns it shifted left
// with the end bit set. The bytes 40 00 00 00 00 (command 0) give 0x95.
uint8_t sdcardio_crc7(const uint8_t *data, size_t n) {
    uint8_t crc = 0;
    for (size_t k = 0; k < n; k++) {
        for (int i = 7; i >= 0; i--) {
            bool bit = (data[k] >> i) & 1, top = (crc >> 6) & 1;
            crc = (uint8_t)((crc << 1) & 0x7f);
            if (bit != top) {
                crc ^= 0x09;
            }
        }
    }
    return (uint8_t)(crc << 1 | 1);
}

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, const mcu_pin_obj_t *cs,
                                          int baudrate) {
    self->bus = bus;
    self->persistent_mount = false;
    common_hal_digitalio_digitalinout_construct(&self->cs, cs);
    common_hal_digitalio_digitalinout_switch_to_output(&self->cs, true, DRIVE_MODE_PUSH_PULL);
    // Byte addressing is assumed until init_card_v2 finds a block-addressed card.
    self->cdv = 512;
    self->sectors = 0;
    self->baudrate = INIT_BAUDRATE;
    self->in_cmd25 = false;
    if (!lock_and_configure_bus(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->cs);
        self->bus = nullptr;
        ov_raise_OSError(TW_EAGAIN);
    }
    ov_rom_error_text_t error = init_card(self);
    // The bus is released before the error is looked at, because raising leaves the function at
    // once and would keep it locked.
    extraclock_and_unlock_bus(self);
    if (error != nullptr) {
        common_hal_digitalio_digitalinout_deinit(&self->cs);
        // A null bus marks the object as deinited, so a failed construction leaves it in that
        // state.
        self->bus = nullptr;
        ov_raise_OSError_msg(error);
    }
    self->baudrate = baudrate;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) { return self->bus == nullptr; }

// Closes an open write; with none open it returns 0 without touching the bus.
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return -TW_EIO;
    }
    if (!self->in_cmd25) {
        return 0;
    }
    if (!lock_and_configure_bus(self)) {
        return -TW_ETIMEDOUT;
    }
    int r = end_cmd25(self);
    extraclock_and_unlock_bus(self);
    return r;
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    // Must come before bus is cleared, since sync needs it to send the stop token.
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    common_hal_digitalio_digitalinout_deinit(&self->cs);
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) { return self->sectors; }

// A card status other than 0 is a failure too: the adapter and the methods see an I/O error.
static int errno_result(int r) { return r > 0 ? -TW_EIO : r; }

int sdcardio_sdcard_readblocks(ov_obj_t self_in, uint8_t *buf, uint32_t block, uint32_t count) {
    return errno_result(readblocks((sdcardio_sdcard_obj_t *)OV_OBJ_TO_PTR(self_in), buf, block, count));
}

int sdcardio_sdcard_writeblocks(ov_obj_t self_in, const uint8_t *buf, uint32_t block, uint32_t count) {
    return errno_result(writeblocks((sdcardio_sdcard_obj_t *)OV_OBJ_TO_PTR(self_in), buf, block, count));
}

int sdcardio_sdcard_ioctl(ov_obj_t self_in, uint32_t cmd_, uint32_t arg, uint32_t *out) {
    (void)arg;
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)OV_OBJ_TO_PTR(self_in);
    *out = 0;
    switch (cmd_) {
        case OV_BLOCKDEV_IOCTL_DEINIT:
        // Both requests only finish an open write; the object keeps its bus and pin.
        case OV_BLOCKDEV_IOCTL_SYNC: return common_hal_sdcardio_sdcard_sync(self);
        case OV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            if (common_hal_sdcardio_sdcard_deinited(self)) {
                ov_raise_deinited_error();
            }
            *out = self->sectors;
            return 0;
        case OV_BLOCKDEV_IOCTL_BLOCK_SIZE: *out = BLOCK; return 0;
        default: return -TW_ENOTSUP;
    }
}

// The initialisers are positional, so their order must follow the fields of ov_blockdev_ops_t.
const ov_blockdev_ops_t sdcardio_sdcard_blockdev_ops = {
    sdcardio_sdcard_readblocks,
    sdcardio_sdcard_writeblocks,
    sdcardio_sdcard_ioctl,
};
