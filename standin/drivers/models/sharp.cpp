// A Sharp memory LCD on SPI (spi4:sharp): 1 bit per pixel, 1 = white. The panel is selected while
// its chip-select line is HIGH. Each selection starts with a mode byte: 0x80 write lines, 0x20
// clear the memory (all white), 0x40 the VCOM bit (the panel's polarity; it must alternate). A
// line write is then, per line, the line number (1..height) with its bits in reverse order (the
// panel reads it least significant bit first), width / 8 data bytes (the first pixel in the high
// bit) and one zero byte; a zero where a line number should be ends the write. kind=jdi: a JDI
// memory LCD, 4 bits per pixel (red, green, blue, unused; the first pixel in the high nibble),
// plain line numbers, mode byte 0x90.
#include <string.h>

#include <memory>

#include "panel.h"
#include "tw_hw_sim.h"

namespace {

struct Sharp {
    tw_panel panel;
    int cs;
    bool jdi;
    unsigned width, height, line_bytes;
    std::vector<uint8_t> ram;  // height x line_bytes
    enum { IDLE, MODE, ADDRESS, DATA, TRAILER, DONE } state;
    unsigned line, at;
    bool wrote;
};

uint8_t reverse8(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void byte_in(Sharp *s, uint8_t b) {
    tw_panel *p = &s->panel;
    switch (s->state) {
        case Sharp::IDLE:
        case Sharp::DONE: return;
        case Sharp::MODE: {
            panel_log_start(p, "%02X", b);
            if (b & 0x20) {  // clear: all white
                std::fill(s->ram.begin(), s->ram.end(), 0xFF);
                s->wrote = true;
                s->state = Sharp::DONE;
            } else if (b & 0x80) {
                s->state = Sharp::ADDRESS;
            } else {
                s->state = Sharp::DONE;
            }
            panel_log_end(p);
            return;
        }
        case Sharp::ADDRESS:
            if (b == 0) {
                s->state = Sharp::DONE;
                return;
            }
            panel_log_start(p, "%02X", b);
            s->line = s->jdi ? b : reverse8(b);
            s->at = 0;
            s->state = Sharp::DATA;
            return;
        case Sharp::DATA:
            panel_log_add(p, " %02X", b);
            if (s->line >= 1 && s->line <= s->height) s->ram[(s->line - 1) * s->line_bytes + s->at] = b;
            s->wrote = true;
            if (++s->at == s->line_bytes) s->state = Sharp::TRAILER;
            return;
        case Sharp::TRAILER:
            panel_log_add(p, " %02X", b);
            panel_log_end(p);
            s->state = Sharp::ADDRESS;
            return;
    }
}

// The panel listens while chip select is high, which the bus calls "not selected".
void transfer(void *st, const tw_spi_transfer_info &info, const uint8_t *mosi, uint8_t *, size_t n, bool) {
    Sharp *s = static_cast<Sharp *>(st);
    if (!((info.levels >> s->cs) & 1)) return;
    std::lock_guard<std::mutex> g(s->panel.lock);
    panel_activity(&s->panel);
    size_t step = info.bits == 9 ? 2 : 1;
    for (size_t i = 0; i < n; i += step) byte_in(s, mosi[i]);
}

const tw_spi_model_ops sharp_ops = {transfer};

void line_changed(void *st, unsigned line, int level) {
    Sharp *s = static_cast<Sharp *>(st);
    if (int(line) != s->cs) return;
    std::lock_guard<std::mutex> g(s->panel.lock);
    panel_activity(&s->panel);
    if (level) {
        s->state = Sharp::MODE;
    } else {
        panel_log_end(&s->panel);  // a line cut short
        s->state = Sharp::IDLE;
        if (s->wrote) panel_changed(&s->panel);
        s->wrote = false;
    }
}

void render(tw_panel *p, tw_png_image *out) {
    const Sharp *s = static_cast<const Sharp *>(p->model);
    out->width = s->width;
    out->height = s->height;
    out->rgb = s->jdi;
    out->depth = s->jdi ? 8 : 1;
    out->rows.assign(out->stride() * s->height, 0);
    if (s->jdi) {
        for (unsigned y = 0; y < s->height; y++) {
            for (unsigned x = 0; x < s->width; x++) {
                unsigned v = s->ram[y * s->line_bytes + x / 2] >> (x % 2 ? 0 : 4);
                uint8_t *px = &out->rows[y * out->stride() + 3 * x];
                px[0] = (v & 8) ? 0xFF : 0;
                px[1] = (v & 4) ? 0xFF : 0;
                px[2] = (v & 2) ? 0xFF : 0;
            }
        }
        return;
    }
    for (unsigned y = 0; y < s->height; y++)
        memcpy(&out->rows[y * out->stride()], &s->ram[y * s->line_bytes], out->stride());
    if (s->width % 8) {  // bits past the last pixel
        for (unsigned y = 0; y < s->height; y++)
            out->rows[y * out->stride() + out->stride() - 1] &= uint8_t(0xFF00 >> (s->width % 8));
    }
}

}  // namespace

bool tw_model_sharp_attach(const tw_dev_spec &spec, std::string *error) {
    auto owner = std::make_unique<Sharp>();  // kept for good once attached
    Sharp *s = owner.get();
    static const char *const kinds[] = {"sharp", "jdi", nullptr};
    unsigned kind;
    if (!panel_choice_key(spec, "kind", kinds, &kind, error) || !panel_pin_key(spec, "cs", true, &s->cs, error) ||
        !panel_uint_key(spec, "width", 400, 1, 2040, &s->width, error) ||
        !panel_uint_key(spec, "height", 240, 1, 255, &s->height, error) || !panel_files(spec, &s->panel, error))
        return false;
    s->jdi = kind == 1;
    s->line_bytes = s->jdi ? (s->width + 1) / 2 : (s->width + 7) / 8;
    s->ram.assign(size_t(s->height) * s->line_bytes, 0xFF);
    s->state = (tw_gpio_levels() >> s->cs) & 1 ? Sharp::MODE : Sharp::IDLE;
    s->panel.render = render;
    s->panel.model = s;
    panel_register(&s->panel);
    tw_gpio_add_level_hook(line_changed, s);
    tw_spi_attach(unsigned(s->cs), &sharp_ops, s);
    owner.release();
    return true;
}
