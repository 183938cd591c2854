// The simulated board's pins and buses from the host side: the board program, the --dev and
// --gpio options, and tests. Firmware never includes this (it sees rtos/gpio.h, i2c.h, spi.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "rtos/gpio.h"

// ---- GPIO lines ----------------------------------------------------------------------------------
// Lines are numbered port * 32 + pin (P0_00 .. P0_31 are 0..31, P1_00 .. P1_15 are 32..47).
constexpr unsigned TW_GPIO_LINES = 48;
// A line by name: P0_00 .. P1_15 or the DK's header labels (D0..D15, A0..A5); -1 when unknown.
int tw_gpio_line_by_name(const std::string &name);
std::string tw_gpio_line_name(unsigned line);

enum tw_gpio_source { TW_GPIO_DRIVEN, TW_GPIO_EXTERNAL, TW_GPIO_PULL, TW_GPIO_FLOATING };
struct tw_gpio_state {
    int level;              // 0 or 1 (a floating line reads 0)
    tw_gpio_source source;  // what decides the level
    const char *mode;       // disconnected, input, input-pull-up, input-pull-down, output, output-open-drain
};
tw_gpio_state tw_gpio_get(unsigned line);
// Drives the line from outside (level 0 or 1), or releases it (level < 0). Edge interrupts that
// this causes run in interrupt context on the calling thread before it returns.
void tw_gpio_drive(unsigned line, int level);
// Watching: every change of a line's level or mode, with the board time in microseconds. The
// hook runs under the GPIO lock and must not call back into the GPIO side.
void tw_gpio_set_watch_hook(void (*hook)(uint64_t board_us, unsigned line, const tw_gpio_state &state));
// Device models: hook(state, line, level) after every change of a line's level, under the GPIO lock
// (it must not call back into the GPIO side). Dropped by tw_gpio_reset_for_tests.
void tw_gpio_add_level_hook(void (*hook)(void *state, unsigned line, int level), void *state);
// Every line's level at once: bit n is line n.
uint64_t tw_gpio_levels(void);
// Fault injection: configuring this line returns err (0 clears); a controller (0 or 1) that is
// not ready fails every call with -ENODEV and device_is_ready says false.
void tw_gpio_fail_configure(unsigned line, int err);
void tw_gpio_set_ready(unsigned port, bool ready);
// Tests: every line back to its power-on state (disconnected, not driven), callbacks dropped.
void tw_gpio_reset_for_tests(void);

// The external side of the lines as a line protocol on a Unix socket (--gpio SOCK); the listening
// descriptor is kept across resets (tw_gpio_socket_fd). One command per line, one reply per
// command:
//   set LINE 0|1          drive the line from outside           -> ok
//   release LINE          stop driving it                       -> ok
//   get LINE              -> LINE LEVEL MODE SOURCE (e.g. "P1_06 0 output driven")
//   watch                 -> ok, then "change US LINE LEVEL MODE SOURCE" for every change
//   encoder A B STEPS [BOUNCE]  turn the encoder fixture on lines A and B by STEPS quarter steps
//                         (negative: backwards), each edge chattering BOUNCE extra times -> ok
// Errors reply "error TEXT".
extern int tw_gpio_socket_fd;
bool tw_gpio_serve(const std::string &path, std::string *error);
// One command of the protocol, as the socket runs it (tests call it directly).
std::string tw_gpio_command(const std::string &line);

// ---- the quadrature encoder fixture ----------------------------------------------------------------
// Two contacts to ground on lines a and b (the firmware's pull-ups make idle lines high). A turn
// walks the Gray code 00 -> 10 -> 11 -> 01 (A leads: forwards) one quarter step at a time from
// the lines' present levels; with bounce, each edge is made, undone and made again that often.
void tw_encoder_turn(unsigned a, unsigned b, int quarter_steps, unsigned bounce);

// ---- buses ---------------------------------------------------------------------------------------
// An I2C target model: the bus calls start for each (repeated) start addressed to it, then write
// for each byte sent (return false to NACK) or read for each byte asked, stop at the stop.
struct tw_i2c_model_ops {
    void (*start)(void *state, bool read);
    bool (*write)(void *state, uint8_t byte);
    uint8_t (*read)(void *state);
    void (*stop)(void *state);
};
// nack: the address is not acknowledged although a device sits there; error: every transfer to it
// fails with this board errno value (0: none).
void tw_i2c_attach(uint16_t address, const tw_i2c_model_ops *ops, void *state, bool nack, int error);

// An SPI device model: called once per transfer for every attached device; `selected` while its
// chip-select line is low. It reads mosi and, when selected, writes miso (initially 0xFF; the
// selected devices' outputs are and-ed, as on an open bus).
// With a word size of 9 bits every word takes two buffer bytes, low byte first (the low 9 bits count).
struct tw_spi_transfer_info {
    uint32_t frequency;
    unsigned mode;  // 0..3: polarity * 2 + phase
    unsigned bits;
    uint64_t levels;  // every line's level at the transfer's start (bit n: line n), e.g. a D/C line
};
struct tw_spi_model_ops {
    void (*transfer)(void *state, const tw_spi_transfer_info &info, const uint8_t *mosi, uint8_t *miso, size_t length,
                     bool selected);
};
void tw_spi_attach(unsigned cs_line, const tw_spi_model_ops *ops, void *state);
// Every transfer the controller ran (tests).
struct tw_spi_record {
    tw_spi_transfer_info info;
    std::vector<uint8_t> mosi, miso;
    int64_t start_tick, end_tick;
};
std::vector<tw_spi_record> tw_spi_history(void);
void tw_spi_reset_for_tests(void);

// ---- --dev BUS:MODEL[@ADDRESS][,key=value...] -------------------------------------------------------
// Checks one option value and remembers it; false with a one-line message for an unknown bus,
// model or key or a bad value.
bool tw_dev_add(const std::string &spec, std::string *error);
// Attaches every remembered device (after a reset, resumed: descriptors kept in
// tw_dev_uart0_pty_fd are reused and nothing is announced). False with a message on failure.
bool tw_dev_attach_all(bool resumed, std::string *error);
extern int tw_dev_uart0_pty_fd;
// The display panels write their PNG and log a little after the bus goes quiet; this writes every
// pending picture and log line now (power-off, reset, tests).
void tw_panels_flush(void);
// The models and their keys, for --help.
std::string tw_dev_help(void);
