// SPI controllers (the board's spi4). Transfers are asynchronous: spi_transceive_signal starts
// one and returns; the controller raises the signal with the result once the last byte has been
// clocked, after (bytes x 8 / frequency) of board time. The buffers must stay valid until then:
// the controller reads the transmit buffers and writes the receive buffers as it clocks.
// Chip select is the caller's: devices listen while their select line is low.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rtos/device.h"
#include "rtos/kernel.h"

// operation word: word size in bits << 5 (8 or 9; a 9-bit word takes two buffer bytes, low byte
// first), plus the clock polarity and phase bits.
#define SPI_MODE_CPOL (1u << 1)
#define SPI_MODE_CPHA (1u << 2)
#define SPI_WORD_SET(bits) ((uint32_t)(bits) << 5)
#define SPI_WORD_SIZE_GET(op) (((op) >> 5) & 0x3f)

struct spi_cs_control;
struct spi_config {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
    const struct spi_cs_control *cs;
};

struct spi_buf {
    void *buf;  // null: clock out zeros (transmit) or discard (receive)
    size_t len;
};
struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

// 0 when started; -EINVAL (no frequency, bad word size), -EBUSY (a transfer is running).
int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig);
int spi_release(const struct device *dev, const struct spi_config *config);
