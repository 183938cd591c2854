// A TFT panel with a DCS-command controller on SPI (spi4:tft). The controller takes a command
// byte with D/C low and its parameters with D/C high (4-wire), or 9-bit words whose first bit is
// D/C (3-wire: a continuous bit stream; raising chip select drops the bits of an unfinished word).
// Column and row address set (CASET, RASET: start and end, inclusive) open a RAM window, and
// memory write (RAMWR) fills it from its top-left corner, column by column, then row by row,
// wrapping inside the window. Parameters continue across chip-select pulses; a command ends at
// the next command. Other commands are logged and otherwise ignored: the picture is the RAM.
// The reset line (active low) clears the RAM and the window. Pixel formats: RGB565 (two bytes,
// high byte first unless byte_order=le), RGB332, grey of 1, 2, 4 or 8 bits (below 8 bits several
// pixels per byte, first pixel in the high bits, and the column addresses count bytes).
#include <stdio.h>
#include <string.h>

#include <memory>

#include "panel.h"
#include "tw_hw_sim.h"

namespace {

enum Format { RGB565, RGB332, GREY };

struct Tft {
    tw_panel panel;
    int cs, dc, reset;
    unsigned width, height;
    Format format;
    unsigned bits;  // bits per pixel
    unsigned ppc;   // pixels per column address (grey below 8 bits)
    uint8_t caset, raset, ramwr;
    unsigned addr_bytes;
    bool little_endian;
    bool three_wire;
    std::vector<uint16_t> ram;  // pixel values, row by row
    // Decoder.
    int command;  // -1: none yet
    std::vector<uint8_t> params;
    unsigned x0, x1, y0, y1;  // the window, inclusive, in column-address units and rows
    unsigned cx, cy;          // the write pointer
    uint8_t high;             // first byte of a 16-bit pixel
    bool have_high;
    bool wrote;       // RAM written since the last completed refresh
    uint32_t stream;  // 3-wire bits not yet a word
    unsigned stream_bits;
};

void full_window(Tft *t) {
    t->x0 = t->y0 = 0;
    t->x1 = (t->width + t->ppc - 1) / t->ppc - 1;
    t->y1 = t->height - 1;
}

void clear_state(Tft *t) {
    t->command = -1;
    t->params.clear();
    full_window(t);
    t->cx = t->cy = 0;
    t->have_high = false;
    t->stream = 0;
    t->stream_bits = 0;
}

unsigned address(const Tft *t, size_t at) {
    const uint8_t *p = &t->params[at];
    if (t->addr_bytes == 1) return p[0];
    return t->little_endian ? unsigned(p[0] | p[1] << 8) : unsigned(p[0] << 8 | p[1]);
}

void put_pixel(Tft *t, unsigned x, unsigned y, uint16_t v) {
    if (x < t->width && y < t->height) t->ram[size_t(y) * t->width + x] = v;
}

void advance(Tft *t) {
    if (++t->cx > t->x1) {
        t->cx = t->x0;
        if (++t->cy > t->y1) t->cy = t->y0;
    }
}

void memory_byte(Tft *t, uint8_t b) {
    t->wrote = true;
    if (t->format == RGB565) {
        if (!t->have_high) {
            t->high = b;
            t->have_high = true;
            return;
        }
        t->have_high = false;
        uint16_t v = t->little_endian ? uint16_t(b << 8 | t->high) : uint16_t(t->high << 8 | b);
        put_pixel(t, t->cx, t->cy, v);
    } else if (t->bits == 8) {
        put_pixel(t, t->cx, t->cy, b);
    } else {
        for (unsigned i = 0; i < t->ppc; i++) {
            unsigned shift = 8 - t->bits * (i + 1);
            put_pixel(t, t->cx * t->ppc + i, t->cy, uint16_t((b >> shift) & ((1u << t->bits) - 1)));
        }
    }
    advance(t);
}

void end_write(Tft *t) {
    if (t->wrote) panel_changed(&t->panel);
    t->wrote = false;
}

// `shown` is what the log shows: the byte, or the 9-bit word.
void command_byte(Tft *t, uint8_t b, const char *form, unsigned shown) {
    end_write(t);
    t->command = b;
    t->params.clear();
    t->have_high = false;
    panel_log_start(&t->panel, form, shown);
    if (b == t->ramwr) {
        t->cx = t->x0;
        t->cy = t->y0;
    } else if (b == 0x01) {  // software reset: registers, not RAM
        full_window(t);
    }
}

void data_byte(Tft *t, uint8_t b, const char *form, unsigned shown) {
    if (t->command < 0) {
        if (t->panel.line.empty()) panel_log_start(&t->panel, "??");
    }
    panel_log_add(&t->panel, form, shown);
    if (t->command < 0) return;
    if (t->command == t->ramwr) {
        memory_byte(t, b);
        return;
    }
    t->params.push_back(b);
    size_t n = t->params.size(), a = t->addr_bytes;
    if (n == 2 * a && (t->command == t->caset || t->command == t->raset)) {
        bool column = t->command == t->caset;
        unsigned start = address(t, 0), end = address(t, a);
        (column ? t->x0 : t->y0) = start;
        (column ? t->x1 : t->y1) = end < start ? start : end;
    }
}

// One 9-bit word of the 3-wire stream: D/C, then the byte.
void word9(Tft *t, unsigned w) {
    if (w & 0x100) {
        data_byte(t, uint8_t(w), " %03X", w);
    } else {
        command_byte(t, uint8_t(w), "%03X", w);
    }
}

void transfer(void *s, const tw_spi_transfer_info &info, const uint8_t *mosi, uint8_t *, size_t n, bool selected) {
    Tft *t = static_cast<Tft *>(s);
    if (!selected) return;
    std::lock_guard<std::mutex> g(t->panel.lock);
    panel_activity(&t->panel);
    if (t->three_wire) {
        if (info.bits == 9) {
            for (size_t i = 0; i < n; i += 2) word9(t, (mosi[i] | (i + 1 < n ? mosi[i + 1] << 8 : 0)) & 0x1ff);
            return;
        }
        for (size_t i = 0; i < n; i++) {
            t->stream = (t->stream << 8) | mosi[i];
            t->stream_bits += 8;
            if (t->stream_bits >= 9) {
                t->stream_bits -= 9;
                word9(t, (t->stream >> t->stream_bits) & 0x1ff);
                t->stream &= (1u << t->stream_bits) - 1;
            }
        }
        return;
    }
    bool data = (info.levels >> t->dc) & 1;
    size_t step = info.bits == 9 ? 2 : 1;  // a 9-bit word: its low byte counts
    for (size_t i = 0; i < n; i += step) {
        if (data) {
            data_byte(t, mosi[i], " %02X", mosi[i]);
        } else {
            command_byte(t, mosi[i], "%02X", mosi[i]);
        }
    }
}

const tw_spi_model_ops tft_ops = {transfer};

void line_changed(void *s, unsigned line, int level) {
    Tft *t = static_cast<Tft *>(s);
    if (int(line) == t->cs && level) {
        std::lock_guard<std::mutex> g(t->panel.lock);
        panel_activity(&t->panel);
        if (t->three_wire) {  // the bits of an unfinished word are dropped; the marker joins the stream
            t->stream = 0;
            t->stream_bits = 0;
            if (t->panel.line.empty() && !t->panel.line_flushed) {
                panel_log_start(&t->panel, "CS");
            } else {
                panel_log_add(&t->panel, " CS");
            }
        }
        end_write(t);
    } else if (int(line) == t->reset && !level) {
        std::lock_guard<std::mutex> g(t->panel.lock);
        panel_activity(&t->panel);
        panel_log_start(&t->panel, "RESET");
        panel_log_end(&t->panel);
        clear_state(t);
        std::fill(t->ram.begin(), t->ram.end(), 0);
        t->wrote = false;
        panel_changed(&t->panel);
    }
}

void render(tw_panel *p, tw_png_image *out) {
    const Tft *t = static_cast<const Tft *>(p->model);
    out->width = t->width;
    out->height = t->height;
    out->rgb = t->format != GREY;
    out->depth = out->rgb ? 8 : t->bits;
    out->rows.assign(out->stride() * t->height, 0);
    for (unsigned y = 0; y < t->height; y++) {
        uint8_t *row = &out->rows[y * out->stride()];
        for (unsigned x = 0; x < t->width; x++) {
            unsigned v = t->ram[size_t(y) * t->width + x];
            if (t->format == RGB565) {
                row[3 * x] = uint8_t((v >> 11) << 3);
                row[3 * x + 1] = uint8_t(((v >> 5) & 0x3f) << 2);
                row[3 * x + 2] = uint8_t((v & 0x1f) << 3);
            } else if (t->format == RGB332) {
                row[3 * x] = uint8_t((v >> 5) << 5);
                row[3 * x + 1] = uint8_t(((v >> 2) & 7) << 5);
                row[3 * x + 2] = uint8_t((v & 3) << 6);
            } else {
                unsigned per = 8 / t->bits;
                row[x / per] |= uint8_t(v << (t->bits * (per - 1 - x % per)));
            }
        }
    }
}

bool byte_key(const tw_dev_spec &spec, const char *key, unsigned dflt, uint8_t *out, std::string *error) {
    unsigned v;
    if (!panel_uint_key(spec, key, dflt, 0, 255, &v, error)) return false;
    *out = uint8_t(v);
    return true;
}

}  // namespace

bool tw_model_tft_attach(const tw_dev_spec &spec, std::string *error) {
    auto owner = std::make_unique<Tft>();  // kept for good once attached
    Tft *t = owner.get();
    static const char *const formats[] = {"rgb565", "rgb332", "grey", nullptr};
    static const char *const orders[] = {"be", "le", nullptr};
    static const char *const wires[] = {"4", "3", nullptr};
    unsigned format, order, wire, bits;
    if (!panel_choice_key(spec, "wire", wires, &wire, error)) return false;
    t->three_wire = wire == 1;
    if (!panel_pin_key(spec, "cs", true, &t->cs, error) || !panel_pin_key(spec, "dc", !t->three_wire, &t->dc, error) ||
        !panel_pin_key(spec, "reset", false, &t->reset, error))
        return false;
    if (t->three_wire && t->dc >= 0) return *error = "wire=3 takes no dc", false;
    if (!panel_uint_key(spec, "width", 240, 1, 1024, &t->width, error) ||
        !panel_uint_key(spec, "height", 240, 1, 1024, &t->height, error) ||
        !panel_choice_key(spec, "format", formats, &format, error) ||
        !panel_uint_key(spec, "bits", 8, 1, 8, &bits, error) || !byte_key(spec, "caset", 0x2A, &t->caset, error) ||
        !byte_key(spec, "raset", 0x2B, &t->raset, error) || !byte_key(spec, "ramwr", 0x2C, &t->ramwr, error) ||
        !panel_uint_key(spec, "addr_bytes", 2, 1, 2, &t->addr_bytes, error) ||
        !panel_choice_key(spec, "byte_order", orders, &order, error))
        return false;
    t->format = Format(format);
    if (t->format == GREY) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return *error = "bits takes 1, 2, 4 or 8", false;
        t->bits = bits;
    } else {
        if (spec.key("bits")) return *error = "bits is for format=grey", false;
        t->bits = t->format == RGB565 ? 16 : 8;
    }
    t->ppc = t->bits < 8 ? 8 / t->bits : 1;
    t->little_endian = order == 1;
    if (!panel_files(spec, &t->panel, error)) return false;
    t->ram.assign(size_t(t->width) * t->height, 0);
    clear_state(t);
    t->panel.render = render;
    t->panel.model = t;
    panel_register(&t->panel);
    tw_gpio_add_level_hook(line_changed, t);
    tw_spi_attach(unsigned(t->cs), &tft_ops, t);
    owner.release();
    return true;
}
