// A monochrome OLED with an SSD1306- or SH1107-style controller, on I2C (i2c1:oled@ADDR) or SPI
// (spi4:oled). RAM bytes are 8 vertical pixels of one page (bit 0 on top); the data pointer is a
// page and a column. On I2C every write starts with a control byte: bit 0x40 says data (else
// commands), and with bit 0x80 (continuation) only one byte follows before the next control byte;
// without it the rest of the write is of that kind. On SPI the D/C line says which.
//
// Commands decoded (the others take the parameter count of their controller and are logged):
// 0x00-0x0F and 0x10-0x1F column low and high nibble, 0xB0 | page, and for the SSD1306 0x20 mode
// (0 horizontal, 1 vertical, 2 page), 0x21 column range and 0x22 page range; the SH1107 has
// single-byte 0x20 (page) and 0x21 (vertical) modes. The picture is the RAM: display on/off,
// inversion, contrast and remapping are logged, not applied.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "panel.h"
#include "tw_hw_sim.h"

namespace {

enum Mode { HORIZONTAL, VERTICAL, PAGE };

struct Oled {
    tw_panel panel;
    bool sh1107;
    bool i2c;
    int cs, dc, reset;
    unsigned width, height;
    unsigned columns, pages;   // the controller's RAM
    std::vector<uint8_t> ram;  // pages x columns
    Mode mode;
    unsigned col, page;
    unsigned col_start, col_end, page_start, page_end;
    // Command decoding.
    int command;  // waiting for its parameters; -1: none
    unsigned wanted;
    uint8_t params[8];
    unsigned have;
    bool wrote;
    // I2C write decoding.
    enum { CONTROL, ONE, REST } i2c_state;
    bool i2c_data;
    bool data_line;  // SPI log: a DATA line is open
};

void clear_state(Oled *o) {
    o->mode = PAGE;
    o->col = o->page = 0;
    o->col_start = 0;
    o->col_end = o->columns - 1;
    o->page_start = 0;
    o->page_end = o->pages - 1;
    o->command = -1;
    o->have = 0;
    o->i2c_state = Oled::CONTROL;
    o->data_line = false;
}

unsigned param_count(const Oled *o, uint8_t c) {
    if (o->sh1107) {
        switch (c) {
            case 0x81:
            case 0xA8:
            case 0xAD:
            case 0xD3:
            case 0xD5:
            case 0xD9:
            case 0xDB:
            case 0xDC: return 1;
            default: return 0;
        }
    }
    switch (c) {
        case 0x20:
        case 0x81:
        case 0x8D:
        case 0xA8:
        case 0xD3:
        case 0xD5:
        case 0xD6:
        case 0xD9:
        case 0xDA:
        case 0xDB: return 1;
        case 0x21:
        case 0x22:
        case 0xA3: return 2;
        case 0x29:
        case 0x2A: return 5;
        case 0x26:
        case 0x27: return 6;
        default: return 0;
    }
}

void run_command(Oled *o, uint8_t c, const uint8_t *p) {
    if (c <= 0x0F) {
        o->col = (o->col & 0xF0) | c;
    } else if (c <= 0x17 || (c <= 0x1F && !o->sh1107)) {
        o->col = (o->col & 0x0F) | (c & 0x0F) << 4;
    } else if ((c & 0xF0) == 0xB0) {
        o->page = (c & 0x0F) % o->pages;
    } else if (o->sh1107) {
        if (c == 0x20) o->mode = PAGE;
        if (c == 0x21) o->mode = VERTICAL;
    } else if (c == 0x20) {
        o->mode = (p[0] & 3) == 0 ? HORIZONTAL : (p[0] & 3) == 1 ? VERTICAL : PAGE;
    } else if (c == 0x21) {
        o->col_start = p[0] % o->columns;
        o->col_end = p[1] % o->columns;
        o->col = o->col_start;
    } else if (c == 0x22) {
        o->page_start = p[0] % o->pages;
        o->page_end = p[1] % o->pages;
        o->page = o->page_start;
    }
}

void end_data(Oled *o) {
    if (o->data_line) panel_log_end(&o->panel);
    o->data_line = false;
}

// Logs only on SPI: I2C logs the raw bytes of each write.
void command_byte(Oled *o, uint8_t b) {
    if (!o->i2c) end_data(o);
    if (o->command >= 0) {
        o->params[o->have++] = b;
        if (!o->i2c) panel_log_add(&o->panel, " %02X", b);
    } else {
        o->command = b;
        o->wanted = param_count(o, b);
        o->have = 0;
        if (!o->i2c) panel_log_start(&o->panel, "%02X", b);
    }
    if (o->have == o->wanted) {
        run_command(o, uint8_t(o->command), o->params);
        o->command = -1;
        if (!o->i2c) panel_log_end(&o->panel);
    }
}

void data_byte(Oled *o, uint8_t b) {
    if (!o->i2c) {
        if (!o->data_line) panel_log_start(&o->panel, "DATA");
        o->data_line = true;
        panel_log_add(&o->panel, " %02X", b);
    }
    o->command = -1;  // data ends a command that lacks parameters
    if (o->col < o->columns) o->ram[o->page * o->columns + o->col] = b;
    o->wrote = true;
    bool ranged = !o->sh1107 && o->mode != PAGE;
    unsigned c0 = ranged ? o->col_start : 0, c1 = ranged ? o->col_end : o->columns - 1;
    unsigned p0 = ranged ? o->page_start : 0, p1 = ranged ? o->page_end : o->pages - 1;
    if (o->mode == PAGE) {
        if (++o->col > c1) o->col = c0;
    } else if (o->mode == HORIZONTAL) {
        if (++o->col > c1) {
            o->col = c0;
            if (++o->page > p1) o->page = p0;
        }
    } else if (++o->page > p1) {
        o->page = p0;
        if (++o->col > c1) o->col = c0;
    }
}

void finish(Oled *o) {
    if (o->wrote) panel_changed(&o->panel);
    o->wrote = false;
}

// ---- I2C ----
void i2c_start(void *s, bool) {
    Oled *o = static_cast<Oled *>(s);
    std::lock_guard<std::mutex> g(o->panel.lock);
    panel_activity(&o->panel);
    o->i2c_state = Oled::CONTROL;
    panel_log_end(&o->panel);
}

bool i2c_write(void *s, uint8_t b) {
    Oled *o = static_cast<Oled *>(s);
    std::lock_guard<std::mutex> g(o->panel.lock);
    panel_activity(&o->panel);
    if (o->panel.line.empty()) {
        panel_log_start(&o->panel, "%02X", b);
    } else {
        panel_log_add(&o->panel, " %02X", b);
    }
    if (o->i2c_state == Oled::CONTROL) {
        o->i2c_data = b & 0x40;
        o->i2c_state = (b & 0x80) ? Oled::ONE : Oled::REST;
        return true;
    }
    if (o->i2c_state == Oled::ONE) o->i2c_state = Oled::CONTROL;
    if (o->i2c_data) {
        data_byte(o, b);
    } else {
        command_byte(o, b);
    }
    return true;
}

uint8_t i2c_read(void *) { return 0x00; }  // status: display on, not busy

void i2c_stop(void *s) {
    Oled *o = static_cast<Oled *>(s);
    std::lock_guard<std::mutex> g(o->panel.lock);
    panel_activity(&o->panel);
    panel_log_end(&o->panel);
    finish(o);
}

const tw_i2c_model_ops oled_i2c_ops = {i2c_start, i2c_write, i2c_read, i2c_stop};

// ---- SPI ----
void spi_transfer(void *s, const tw_spi_transfer_info &info, const uint8_t *mosi, uint8_t *, size_t n, bool selected) {
    Oled *o = static_cast<Oled *>(s);
    if (!selected) return;
    std::lock_guard<std::mutex> g(o->panel.lock);
    panel_activity(&o->panel);
    bool data = (info.levels >> o->dc) & 1;
    size_t step = info.bits == 9 ? 2 : 1;
    for (size_t i = 0; i < n; i += step) {
        if (data) {
            data_byte(o, mosi[i]);
        } else {
            command_byte(o, mosi[i]);
        }
    }
}

const tw_spi_model_ops oled_spi_ops = {spi_transfer};

void line_changed(void *s, unsigned line, int level) {
    Oled *o = static_cast<Oled *>(s);
    if (int(line) == o->cs && level) {
        std::lock_guard<std::mutex> g(o->panel.lock);
        panel_activity(&o->panel);
        end_data(o);
        finish(o);
    } else if (int(line) == o->reset && !level) {
        std::lock_guard<std::mutex> g(o->panel.lock);
        panel_activity(&o->panel);
        end_data(o);
        panel_log_start(&o->panel, "RESET");
        panel_log_end(&o->panel);
        clear_state(o);
        std::fill(o->ram.begin(), o->ram.end(), 0);
        o->wrote = false;
        panel_changed(&o->panel);
    }
}

void render(tw_panel *p, tw_png_image *out) {
    const Oled *o = static_cast<const Oled *>(p->model);
    out->width = o->width;
    out->height = o->height;
    out->rgb = false;
    out->depth = 1;
    out->rows.assign(out->stride() * o->height, 0);
    for (unsigned y = 0; y < o->height; y++) {
        for (unsigned x = 0; x < o->width; x++) {
            if ((o->ram[(y / 8) * o->columns + x] >> (y % 8)) & 1)
                out->rows[y * out->stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
}

bool attach(const tw_dev_spec &spec, bool i2c, std::string *error) {
    auto owner = std::make_unique<Oled>();  // kept for good once attached
    Oled *o = owner.get();
    static const char *const controllers[] = {"ssd1306", "sh1107", nullptr};
    unsigned controller;
    if (!panel_choice_key(spec, "controller", controllers, &controller, error)) return false;
    o->sh1107 = controller == 1;
    o->i2c = i2c;
    o->columns = 128;
    o->pages = o->sh1107 ? 16 : 8;
    o->cs = o->dc = -1;
    if (!i2c && (!panel_pin_key(spec, "cs", true, &o->cs, error) || !panel_pin_key(spec, "dc", true, &o->dc, error)))
        return false;
    // error=: every write that carries bytes fails so (the address, and so the probe, still answers).
    int fault = 0;
    if (const std::string *v = spec.key("error")) {
        if (!i2c || (*v != "-5" && *v != "-16" && *v != "-134")) return *error = "error takes -5, -16 or -134", false;
        fault = atoi(v->c_str());
    }
    if (!panel_pin_key(spec, "reset", false, &o->reset, error) ||
        !panel_uint_key(spec, "width", 128, 1, o->columns, &o->width, error) ||
        !panel_uint_key(spec, "height", o->sh1107 ? 128 : 64, 1, o->pages * 8, &o->height, error) ||
        !panel_files(spec, &o->panel, error))
        return false;
    o->ram.assign(size_t(o->pages) * o->columns, 0);
    clear_state(o);
    o->panel.render = render;
    o->panel.model = o;
    panel_register(&o->panel);
    if (o->reset >= 0 || o->cs >= 0) tw_gpio_add_level_hook(line_changed, o);
    if (i2c) {
        tw_i2c_attach(uint16_t(spec.address), &oled_i2c_ops, o, false, fault);
    } else {
        tw_spi_attach(unsigned(o->cs), &oled_spi_ops, o);
    }
    owner.release();
    return true;
}

}  // namespace

bool tw_model_oled_i2c_attach(const tw_dev_spec &spec, std::string *error) { return attach(spec, true, error); }
bool tw_model_oled_spi_attach(const tw_dev_spec &spec, std::string *error) { return attach(spec, false, error); }
