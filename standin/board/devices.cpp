// --dev BUS:MODEL[@ADDRESS][,key=value...]: the devices wired to the board's buses. Adding a
// model is one entry of `models` (its keys and attach function); the syntax, the checks and the
// help text follow from the table.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "standin/drivers/models/models.h"
#include "tw_hw_sim.h"
#include "tw_standin.h"

namespace {

// Turns the text of --dev options into checked records and later connects the devices they
// describe. tw_dev_add parses one option, validates it against the `models` table and appends it
// to `specs`; nothing is attached at that point. tw_dev_attach_all then walks `specs` in the order
// the options were added and calls the attach function of the matching table row, stopping at the
// first failure. tw_dev_help prints the same table, so the accepted syntax and the help text
// cannot drift apart.
struct Key {
    const char *name;
    const char *help;
};

// One table row. A row is identified by bus and name together, which is why "oled" can appear
// under both spi4 and i2c1 with different keys and attach functions.
struct Model {
    const char *bus;
    const char *name;
    const char *help;
    bool address;  // takes @ADDRESS (required)
    // Slots a row leaves out are zero-initialised, so a null name marks an unused one and the
    // loops over the keys must test for it. The epaper row fills all 20, so another key there
    // needs a larger array.
    Key keys[20];
    // Returns false after storing a reason in *error; tw_dev_attach_all puts the option's bus and
    // model in front of it.
    bool (*attach)(const tw_dev_spec &spec, std::string *error);
};

// Declared ahead because the table takes its address before the definition.
bool uart_pty_attach(const tw_dev_spec &spec, std::string *error);

const Model models[] = {
    {"i2c1",
     "eeprom",
     "256-byte register memory (first byte written sets the address)",
     true,
     {{"nack", "1: the address is not acknowledged"}, {"error", "-5, -16 or -134: every transfer fails so"}},
     tw_model_eeprom_attach},
    {"spi4",
     "loopback",
     "MISO echoes MOSI while selected",
     false,
     {{"cs", "chip-select pin (D10, P1_12, ...)"}},
     tw_model_spi_loopback_attach},
    {"spi4",
     "record",
     "writes each selected transfer to a file",
     false,
     {{"cs", "chip-select pin"}, {"file", "PATH: one line per transfer (freq, mode, bits, bytes)"}},
     tw_model_spi_record_attach},
    {"spi4",
     "sdcard",
     "an SD card in SPI mode over an image file",
     false,
     {{"cs", "chip-select pin"},
      {"image", "PATH: the card's blocks (a multiple of 512 KiB; 256 KiB for sdsc, v1)"},
      {"kind", "sdhc (default), sdsc or v1"},
      {"absent", "1: no card in the slot"},
      {"slow_init", "N: ACMD41 answers idle N more times"},
      {"token_timeout", "1: reads never send their token"},
      {"reject_writes", "1: every data block is refused"},
      {"remove_after", "N: the card goes away after N blocks"},
      {"log", "PATH: one line per command"}},
     tw_model_sdcard_attach},
    {"spi4",
     "tft",
     "a TFT panel with a DCS-command controller",
     false,
     {{"cs", "chip-select pin"},
      {"dc", "data/command pin (4-wire)"},
      {"reset", "reset pin (active low)"},
      {"wire", "4 (default) or 3 (9-bit words, D/C first, no dc)"},
      {"width", "pixels (default 240)"},
      {"height", "pixels (default 240)"},
      {"format", "rgb565 (default), rgb332 or grey"},
      {"bits", "grey depth: 1, 2, 4 or 8 (default)"},
      {"caset", "column command (default 0x2A)"},
      {"raset", "row command (default 0x2B)"},
      {"ramwr", "memory write command (default 0x2C)"},
      {"addr_bytes", "1 or 2 (default) bytes per window address"},
      {"byte_order", "be (default) or le: 16-bit pixels and addresses"},
      {"png", "PATH: the picture"},
      {"log", "PATH: one decoded command per line"},
      {"log_time", "1: log lines start with the board time in ms"}},
     tw_model_tft_attach},
    {"spi4",
     "oled",
     "an SSD1306/SH1107 OLED on SPI",
     false,
     {{"cs", "chip-select pin"},
      {"dc", "data/command pin"},
      {"reset", "reset pin (active low)"},
      {"controller", "ssd1306 (default) or sh1107"},
      {"width", "pixels (default 128)"},
      {"height", "pixels (default 64; sh1107 128)"},
      {"png", "PATH: the picture"},
      {"log", "PATH: one decoded command (or DATA run) per line"},
      {"log_time", "1: log lines start with the board time in ms"}},
     tw_model_oled_spi_attach},
    {"i2c1",
     "oled",
     "an SSD1306/SH1107 OLED on I2C",
     true,
     {{"reset", "reset pin (active low)"},
      {"controller", "ssd1306 (default) or sh1107"},
      {"width", "pixels (default 128)"},
      {"height", "pixels (default 64; sh1107 128)"},
      {"error", "-5, -16 or -134: every write with bytes fails so (the probe still answers)"},
      {"png", "PATH: the picture"},
      {"log", "PATH: the bytes of each I2C write, one per line"},
      {"log_time", "1: log lines start with the board time in ms"}},
     tw_model_oled_i2c_attach},
    {"spi4",
     "sharp",
     "a Sharp memory LCD (selected while chip select is high)",
     false,
     {{"cs", "chip-select pin (active high)"},
      {"kind", "sharp (default) or jdi (4-bit colour, plain line numbers)"},
      {"width", "pixels (default 400)"},
      {"height", "pixels (default 240)"},
      {"png", "PATH: the picture"},
      {"log", "PATH: the mode byte, then one line per line written"},
      {"log_time", "1: log lines start with the board time in ms"}},
     tw_model_sharp_attach},
    {"spi4",
     "epaper",
     "an e-paper panel (SSD1680-style commands, two RAM planes)",
     false,
     {{"cs", "chip-select pin"},
      {"dc", "data/command pin"},
      {"busy", "busy pin (output of the panel)"},
      {"reset", "reset pin (active low)"},
      {"width", "pixels (default 296)"},
      {"height", "pixels (default 128)"},
      {"busy_ms", "board milliseconds a refresh keeps busy (default 1000)"},
      {"busy_level", "1 (default) or 0: the busy line's level while busy"},
      {"bw_ram", "write black/white RAM command (default 0x24)"},
      {"colour_ram", "write colour RAM command (default 0x26)"},
      {"refresh", "refresh command (default 0x20)"},
      {"xwin", "x window command (default 0x44)"},
      {"ywin", "y window command (default 0x45)"},
      {"xcount", "x counter command (default 0x4E)"},
      {"ycount", "y counter command (default 0x4F)"},
      {"byte_order", "le (default) or be: two-byte addresses"},
      {"colour", "0xRRGGBB of colour-plane pixels (default 0xFF0000)"},
      {"png", "PATH: the picture"},
      {"log", "PATH: one decoded command per line"},
      {"log_time", "1: log lines start with the board time in ms"}},
     tw_model_epaper_attach},
    {"uart0",
     "pty",
     "the UART's far end on a new pseudo-terminal (path on standard error)",
     false,
     {},
     uart_pty_attach},
};

// Allocated and never freed, so no destructor runs at exit while other threads may still be
// active. The reference is bound during static initialisation, so options should be added from
// main onwards, not from another file's static constructor.
std::vector<tw_dev_spec> &specs = *new std::vector<tw_dev_spec>;

// The result points into the static table and stays valid for the whole run; null means that no
// row has this bus and model.
const Model *find_model(const tw_dev_spec &s) {
    for (const Model &m : models) {
        if (s.bus == m.bus && s.model == m.name) return &m;
    }
    return nullptr;
}

// Kept apart from find_model so that tw_dev_add can report a mistyped bus differently from a model
// that is missing on a real bus.
bool known_bus(const std::string &bus) {
    for (const Model &m : models) {
        if (bus == m.bus) return true;
    }
    return false;
}

// Creates the pseudo-terminal when no descriptor is held yet; otherwise it goes straight to
// attaching the UART to the existing one, so the path a terminal program has open stays valid.
bool uart_pty_attach(const tw_dev_spec &, std::string *error) {
    bool fresh = tw_dev_uart0_pty_fd < 0;
    if (fresh) {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, which
        // would let it deliver signals such as hangup here.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return *error = "cannot create a pseudo-terminal", false;
        // The far side raw, so that what the board sends is not echoed back to it; holding it open
        // keeps reads from failing while no terminal program is attached.
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return *error = "cannot open the pseudo-terminal", false;
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        // Stored after the far side is open and raw, so a failed attempt leaves the descriptor
        // negative and a later call starts afresh.
        tw_dev_uart0_pty_fd = master;
        fprintf(stderr, "uart0: %s\n", ptsname(master));
        fflush(stderr);
    }
    tw_uart_attach("uart0", tw_dev_uart0_pty_fd, tw_dev_uart0_pty_fd, false, -1);
    return true;
}

}  // namespace

// Negative means that no pseudo-terminal exists yet. A descriptor placed here before attaching is
// used as it is.
int tw_dev_uart0_pty_fd = -1;
// Set by tw_dev_attach_all before the first attach function runs, so models can read it while
// attaching.
bool tw_dev_resumed;

// Example: "i2c1:eeprom@0x50,nack=1" gives bus "i2c1", head "eeprom@0x50", model "eeprom", address
// 80 and the pair ("nack", "1"). The spec is stored as the last step, so a refused option leaves
// `specs` unchanged.
bool tw_dev_add(const std::string &text, std::string *error) {
    tw_dev_spec s;
    // Stays -1 for models that take no address.
    s.address = -1;
    size_t colon = text.find(':');
    if (colon == std::string::npos) return *error = "--dev " + text + ": expected BUS:MODEL", false;
    s.bus = text.substr(0, colon);
    if (!known_bus(s.bus)) return *error = "--dev " + text + ": unknown bus " + s.bus, false;
    std::string rest = text.substr(colon + 1);
    size_t comma = rest.find(',');
    // Without a comma the count is npos, and substr then takes the whole rest; the same holds for
    // '@' in the model name below.
    std::string head = rest.substr(0, comma);
    size_t at = head.find('@');
    s.model = head.substr(0, at);
    const Model *m = find_model(s);
    if (!m) return *error = "--dev " + text + ": unknown model " + s.model + " on " + s.bus + " (see --help)", false;
    if (at != std::string::npos) {
        std::string a = head.substr(at + 1);
        char *end;
        s.address = strtol(a.c_str(), &end, 0);
        // Base 0 accepts 0x50 and 80 alike, but reads a leading zero as octal: 050 is 40. The
        // empty check is needed because strtol turns "" into 0 with *end at the terminator, which
        // would pass as address 0. *end catches trailing text such as "0x50z", and the range is
        // that of 7-bit I2C addresses.
        if (!m->address || a.empty() || *end || s.address < 0 || s.address > 0x7f)
            return *error = "--dev " + text + ": bad address " + a, false;
    } else if (m->address) {
        return *error = "--dev " + text + ": " + s.model + " needs @ADDRESS", false;
    }
    // `comma` is the position of the separator before the next pair, and npos ends the loop. A
    // trailing comma yields an empty pair, which is refused as an unknown key.
    while (comma != std::string::npos) {
        size_t next = rest.find(',', comma + 1);
        std::string kv = rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        comma = next;
        // Splits at the first '=', so a value may contain further ones, but it cannot contain a
        // comma.
        size_t eq = kv.find('=');
        std::string key = kv.substr(0, eq);
        bool known = false;
        // The null test must come first, since comparing a std::string with a null pointer is
        // undefined.
        for (const Key &k : m->keys) known = known || (k.name && key == k.name);
        if (!known || eq == std::string::npos)
            return *error = "--dev " + text + ": unknown key " + kv + " for " + s.model, false;
        // Values are passed on as text without a check here. A repeated key is stored again, in
        // the order given.
        s.keys.emplace_back(key, kv.substr(eq + 1));
    }
    specs.push_back(s);
    return true;
}

// Devices attached before a failing one stay attached; there is no rollback.
bool tw_dev_attach_all(bool resumed, std::string *error) {
    // A kept pseudo-terminal is reused and not announced again; panel logs go on after a reset.
    tw_dev_resumed = resumed;
    for (const tw_dev_spec &s : specs) {
        std::string why;
        // The lookup cannot give null: tw_dev_add is the one place that fills `specs`, and it
        // stores a spec after finding its row.
        if (!find_model(s)->attach(s, &why)) return *error = "--dev " + s.bus + ":" + s.model + ": " + why, false;
    }
    return true;
}

// Builds one line per model followed by its keys, for example "  i2c1:eeprom@ADDR  256-byte
// register memory ..." and then "      nack=  1: the address is not acknowledged".
std::string tw_dev_help(void) {
    std::string out = "devices (--dev BUS:MODEL[@ADDRESS][,key=value...], repeatable):\n";
    for (const Model &m : models) {
        // Starting with a std::string makes the chain string concatenation; adding two character
        // pointers would not compile.
        out += std::string("  ") + m.bus + ":" + m.name + (m.address ? "@ADDR" : "") + "  " + m.help + "\n";
        for (const Key &k : m.keys) {
            // Skips unused slots, so uart0:pty, which has no keys, gets its model line alone.
            if (k.name) out += std::string("      ") + k.name + "=  " + k.help + "\n";
        }
    }
    return out;
}
