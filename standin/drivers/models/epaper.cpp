// An e-paper panel with an SSD1680-style controller on SPI (spi4:epaper): commands with D/C low,
// parameters with D/C high. Two RAM planes of 1 bit per pixel (a byte is 8 pixels of a row, the
// first in the high bit): black/white (1 = white) and colour (1 = the highlight colour). The
// window commands take the start and end address (x in bytes, y in rows; one byte each, or two
// each in byte_order), the counter commands the address where the next RAM write begins; each
// write-RAM command fills its plane from there, along the row, then down, wrapping inside the
// window. The panel shows its RAM only when the refresh command comes: then the busy line is
// held at its busy level for busy_ms of board time (so --time-scale shortens it), otherwise it
// rests at the other level. Commands while busy are logged and ignored. Reset (active low)
// ends a refresh and clears the controller's state.
#include <string.h>

#include <memory>

#include "panel.h"
#include "rtos/kernel.h"
#include "tw_hw_sim.h"

namespace {

struct Epaper {
    tw_panel panel;
    int cs, dc, busy, reset;
    unsigned width, height, row_bytes;
    unsigned busy_ms;
    int busy_level;
    uint8_t bw_cmd, colour_cmd, refresh_cmd, xwin_cmd, ywin_cmd, xcount_cmd, ycount_cmd;
    bool little_endian;
    uint8_t colour[3];
    std::vector<uint8_t> ram[2];    // black/white, colour: height x row_bytes
    std::vector<uint8_t> shown[2];  // what the last refresh put on the glass
    int command;
    std::vector<uint8_t> params;
    unsigned x0, x1, y0, y1, xc, yc;  // window (inclusive) and counter
    unsigned px, py;                  // the write pointer
    bool refreshing;
    k_timer done;
};

void clear_state(Epaper *e) {
    e->command = -1;
    e->params.clear();
    e->x0 = e->y0 = e->xc = e->yc = e->px = e->py = 0;
    e->x1 = e->row_bytes - 1;
    e->y1 = e->height - 1;
}

unsigned value(const Epaper *e, size_t at, size_t bytes) {
    const uint8_t *p = &e->params[at];
    if (bytes == 1) return p[0];
    return e->little_endian ? unsigned(p[0] | p[1] << 8) : unsigned(p[0] << 8 | p[1]);
}

void param(Epaper *e, uint8_t b) {
    e->params.push_back(b);
    size_t n = e->params.size();
    uint8_t c = uint8_t(e->command);
    if ((c == e->xwin_cmd || c == e->ywin_cmd) && (n == 2 || n == 4)) {
        size_t w = n / 2;
        unsigned start = value(e, 0, w), end = value(e, w, w);
        if (end < start) end = start;
        if (c == e->xwin_cmd) {
            e->x0 = e->xc = start;
            e->x1 = end;
        } else {
            e->y0 = e->yc = start;
            e->y1 = end;
        }
    } else if ((c == e->xcount_cmd || c == e->ycount_cmd) && n <= 2) {
        (c == e->xcount_cmd ? e->xc : e->yc) = value(e, 0, n);
    } else if (c == e->bw_cmd || c == e->colour_cmd) {
        std::vector<uint8_t> &plane = e->ram[c == e->bw_cmd ? 0 : 1];
        if (e->px < e->row_bytes && e->py < e->height) plane[e->py * e->row_bytes + e->px] = b;
        if (++e->px > e->x1) {
            e->px = e->x0;
            if (++e->py > e->y1) e->py = e->y0;
        }
    }
}

// Returns true when the busy line must go to its busy level (done by the caller, unlocked).
bool command(Epaper *e, uint8_t b) {
    panel_log_start(&e->panel, "%02X", b);
    if (e->refreshing) {
        e->command = -1;
        return false;
    }
    e->command = b;
    e->params.clear();
    if (b == e->bw_cmd || b == e->colour_cmd) {
        e->px = e->xc;
        e->py = e->yc;
    } else if (b == e->refresh_cmd) {
        e->shown[0] = e->ram[0];
        e->shown[1] = e->ram[1];
        panel_changed(&e->panel);
        e->refreshing = true;
        return true;
    }
    return false;
}

void transfer(void *s, const tw_spi_transfer_info &info, const uint8_t *mosi, uint8_t *, size_t n, bool selected) {
    Epaper *e = static_cast<Epaper *>(s);
    if (!selected) return;
    bool data = (info.levels >> e->dc) & 1;
    bool raise = false;
    {
        std::lock_guard<std::mutex> g(e->panel.lock);
        panel_activity(&e->panel);
        size_t step = info.bits == 9 ? 2 : 1;
        for (size_t i = 0; i < n; i += step) {
            if (!data) {
                raise = command(e, mosi[i]) || raise;
                continue;
            }
            if (e->command < 0 && e->panel.line.empty()) panel_log_start(&e->panel, "??");
            panel_log_add(&e->panel, " %02X", mosi[i]);
            if (e->command >= 0) param(e, mosi[i]);
        }
    }
    // The GPIO side runs line hooks under its lock, which take the panel lock: drive it unlocked,
    // and only then start the timer that releases it.
    if (!raise) return;
    if (e->busy >= 0) tw_gpio_drive(unsigned(e->busy), e->busy_level);
    k_timer_start(&e->done, K_MSEC(e->busy_ms), K_NO_WAIT);
}

const tw_spi_model_ops epaper_ops = {transfer};

void release_busy(k_timer *timer) {
    Epaper *e = static_cast<Epaper *>(k_timer_user_data_get(timer));
    {
        std::lock_guard<std::mutex> g(e->panel.lock);
        panel_activity(&e->panel);
        e->refreshing = false;
    }
    if (e->busy >= 0) tw_gpio_drive(unsigned(e->busy), !e->busy_level);
}

void line_changed(void *s, unsigned line, int level) {
    Epaper *e = static_cast<Epaper *>(s);
    if (int(line) != e->reset || level) return;
    std::lock_guard<std::mutex> g(e->panel.lock);
    panel_activity(&e->panel);
    panel_log_start(&e->panel, "RESET");
    panel_log_end(&e->panel);
    clear_state(e);
    // The busy line follows when the timer fires (it cannot be driven from inside a line hook).
    if (e->refreshing) k_timer_start(&e->done, K_NO_WAIT, K_NO_WAIT);
}

void render(tw_panel *p, tw_png_image *out) {
    const Epaper *e = static_cast<const Epaper *>(p->model);
    out->width = e->width;
    out->height = e->height;
    out->rgb = true;
    out->depth = 8;
    out->rows.assign(out->stride() * e->height, 0);
    for (unsigned y = 0; y < e->height; y++) {
        for (unsigned x = 0; x < e->width; x++) {
            size_t at = y * e->row_bytes + x / 8;
            uint8_t bit = uint8_t(0x80 >> (x % 8));
            uint8_t *px = &out->rows[y * out->stride() + 3 * x];
            if (e->shown[1][at] & bit) {
                memcpy(px, e->colour, 3);
            } else if (e->shown[0][at] & bit) {
                memset(px, 0xFF, 3);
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

bool tw_model_epaper_attach(const tw_dev_spec &spec, std::string *error) {
    auto owner = std::make_unique<Epaper>();  // kept for good once attached
    Epaper *e = owner.get();
    static const char *const orders[] = {"le", "be", nullptr};
    unsigned order, level, colour;
    if (!panel_pin_key(spec, "cs", true, &e->cs, error) || !panel_pin_key(spec, "dc", true, &e->dc, error) ||
        !panel_pin_key(spec, "busy", false, &e->busy, error) ||
        !panel_pin_key(spec, "reset", false, &e->reset, error) ||
        !panel_uint_key(spec, "width", 296, 1, 2048, &e->width, error) ||
        !panel_uint_key(spec, "height", 128, 1, 2048, &e->height, error) ||
        !panel_uint_key(spec, "busy_ms", 1000, 0, 600000, &e->busy_ms, error) ||
        !panel_uint_key(spec, "busy_level", 1, 0, 1, &level, error) ||
        !byte_key(spec, "bw_ram", 0x24, &e->bw_cmd, error) ||
        !byte_key(spec, "colour_ram", 0x26, &e->colour_cmd, error) ||
        !byte_key(spec, "refresh", 0x20, &e->refresh_cmd, error) ||
        !byte_key(spec, "xwin", 0x44, &e->xwin_cmd, error) || !byte_key(spec, "ywin", 0x45, &e->ywin_cmd, error) ||
        !byte_key(spec, "xcount", 0x4E, &e->xcount_cmd, error) ||
        !byte_key(spec, "ycount", 0x4F, &e->ycount_cmd, error) ||
        !panel_choice_key(spec, "byte_order", orders, &order, error) ||
        !panel_uint_key(spec, "colour", 0xFF0000, 0, 0xFFFFFF, &colour, error) || !panel_files(spec, &e->panel, error))
        return false;
    e->busy_level = int(level);
    e->little_endian = order == 0;
    e->colour[0] = uint8_t(colour >> 16);
    e->colour[1] = uint8_t(colour >> 8);
    e->colour[2] = uint8_t(colour);
    e->row_bytes = (e->width + 7) / 8;
    for (int i = 0; i < 2; i++) {
        e->ram[i].assign(size_t(e->height) * e->row_bytes, i == 0 ? 0xFF : 0x00);
        e->shown[i] = e->ram[i];
    }
    clear_state(e);
    k_timer_init(&e->done, release_busy, nullptr);
    k_timer_user_data_set(&e->done, e);
    e->panel.render = render;
    e->panel.model = e;
    panel_register(&e->panel);
    if (e->reset >= 0) tw_gpio_add_level_hook(line_changed, e);
    if (e->busy >= 0) tw_gpio_drive(unsigned(e->busy), !e->busy_level);
    tw_spi_attach(unsigned(e->cs), &epaper_ops, e);
    owner.release();
    return true;
}
