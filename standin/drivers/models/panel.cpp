// The panel models' shared parts: PNG writing, the command log and the writer thread.
#include "panel.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>

#include "rtos/kernel.h"
#include "tw_hw_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
// LONGEST counts from the first unsaved change, so a panel that is written to without a pause
// still gets its picture on disk. Either limit is checked only when the writer thread wakes, about
// every 5 ms.
constexpr auto QUIET = std::chrono::milliseconds(20);
constexpr auto LONGEST = std::chrono::milliseconds(200);

std::mutex &registry_lock = *new std::mutex;  // never destroyed: the writer thread outlives exit
std::vector<tw_panel *> &panels = *new std::vector<tw_panel *>;
// Guarded by registry_lock, so the thread and the exit handler are set up once however many panels
// register.
bool writer_started;

// PNG stores its 32-bit numbers high byte first, whatever the host's order.
void put32(std::string &out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The length field counts the data alone, while the CRC covers the four type letters and the data.
// IEND therefore has length 0 but still carries a CRC over its type.
void chunk(std::string &out, const char *type, const std::string &data) {
    put32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

// Leaves line_flushed alone: it is read here for the "+" mark, so callers change it only after
// this call.
void write_line(tw_panel *p) {
    if (!p->log || p->line.empty()) return;
    fprintf(p->log, "%s%s\n", p->line_flushed ? "+" : "", p->line.c_str());
    fflush(p->log);
    p->line.clear();
}

// May return with the panel lock already released, which is why it takes the caller's unique_lock
// by reference.
void flush(tw_panel *panel, std::unique_lock<std::mutex> &held, bool picture);

void writer_loop() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<tw_panel *> list;
        {
            std::lock_guard<std::mutex> g(registry_lock);
            // Working on a copy lets panels register while others are rendered. The pointers stay
            // good because entries are never taken off the list.
            list = panels;
        }
        // Taken before the panel locks, so a panel may have newer activity than this. The signed
        // difference is then negative and the panel does not count as quiet.
        auto now = Clock::now();
        for (tw_panel *p : list) {
            std::unique_lock<std::mutex> g(p->lock);
            bool quiet = now - p->last_activity >= QUIET;
            if (quiet || (p->dirty && now - p->dirty_since >= LONGEST)) flush(p, g, true);
        }
    }
}

}  // namespace

bool tw_png_write(const std::string &path, const tw_png_image &image) {
    size_t stride = image.stride();
    std::string raw;
    // Each row gains a filter byte: 296 x 128 in RGB has a stride of 888, so 889 * 128 = 113792
    // bytes.
    raw.reserve((stride + 1) * image.height);
    for (unsigned y = 0; y < image.height; y++) {
        raw.push_back(0);  // filter: none
        raw.append(reinterpret_cast<const char *>(image.rows.data()) + y * stride, stride);
    }
    // packed_size goes in as the worst-case room and comes back as the real length, to which the
    // string is then cut.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &packed_size, reinterpret_cast<const Bytef *>(raw.data()),
                  uLong(raw.size()), 1) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string header;
    put32(header, image.width);
    put32(header, image.height);
    header.push_back(char(image.depth));
    header.push_back(char(image.rgb ? 2 : 0));  // colour type: truecolour or grey
    header.append(3, '\0');                     // deflate, adaptive filtering, no interlace
    std::string file("\x89PNG\r\n\x1a\n", 8);
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", "");
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first in the expression so the file is closed even after a short write. Its
    // result counts because buffered bytes may fail only here, and a bad file must not replace the
    // old picture.
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

void panel_register(tw_panel *panel) {
    std::lock_guard<std::mutex> g(registry_lock);
    panels.push_back(panel);
    if (!writer_started) {
        writer_started = true;
        std::thread(writer_loop).detach();
        // Writes what is still pending at a normal exit, when the thread may not get another turn.
        atexit(tw_panels_flush);
    }
}

void panel_activity(tw_panel *panel) { panel->last_activity = Clock::now(); }

void panel_changed(tw_panel *panel) {
    // Later changes keep the first time, otherwise steady drawing would push the LONGEST limit
    // ahead of itself.
    if (!panel->dirty) panel->dirty_since = Clock::now();
    panel->dirty = true;
}

void panel_log_start(tw_panel *panel, const char *format, ...) {
    // The old line goes out before line_flushed is cleared, since it may still need its "+".
    write_line(panel);
    panel->line_flushed = false;
    if (!panel->log) return;
    char text[64];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    panel->line = panel->log_time ? std::to_string(k_uptime_get()) + " " + text : std::string(text);
}

void panel_log_add(tw_panel *panel, const char *format, ...) {
    if (!panel->log) return;
    char text[64];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (panel->line.empty() && panel->line_flushed) {
        // Skips the separating space at the start of a continuation: " 3F" becomes "3F" and is
        // written as "+3F".
        panel->line = text + (text[0] == ' ');
    } else {
        panel->line += text;
    }
}

void panel_log_end(tw_panel *panel) {
    write_line(panel);
    panel->line_flushed = false;
}

namespace {
// Writes the pending log line and, when the picture changed, renders it under the panel's lock
// and writes the PNG after letting go of it, so the bus is not held up by compression and disk.
// The file lock, taken before the panel lock is released, keeps the pictures in order.
void flush(tw_panel *panel, std::unique_lock<std::mutex> &held, bool picture) {
    if (!panel->line.empty()) {
        write_line(panel);
        panel->line_flushed = true;  // more parameters of this command continue on a "+" line
    }
    if (!picture || !panel->dirty) return;
    // Cleared while the lock is held, so a change made during the file write marks the panel
    // again.
    panel->dirty = false;
    if (panel->png_path.empty() || !panel->render) return;
    tw_png_image image;
    panel->render(panel, &image);
    std::lock_guard<std::mutex> file(panel->file_lock);
    held.unlock();
    tw_png_write(panel->png_path, image);
}
}  // namespace

void tw_panels_flush(void) {
    std::vector<tw_panel *> list;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        list = panels;
    }
    for (tw_panel *p : list) {
        std::unique_lock<std::mutex> g(p->lock);
        flush(p, g, true);
    }
}

// A missing optional pin succeeds with *line at -1, which the models test before using the line.
bool panel_pin_key(const tw_dev_spec &spec, const char *key, bool required, int *line, std::string *error) {
    *line = -1;
    const std::string *v = spec.key(key);
    if (!v) {
        if (required) *error = spec.model + " needs " + key + "=PIN";
        return !required;
    }
    *line = tw_gpio_line_by_name(*v);
    if (*line < 0) return *error = "unknown pin " + *v, false;
    return true;
}

bool panel_uint_key(const tw_dev_spec &spec, const char *key, unsigned dflt, unsigned min, unsigned max,
                    unsigned *value, std::string *error) {
    *value = dflt;
    const std::string *v = spec.key(key);
    if (!v) return true;
    char *end;
    unsigned long n = strtoul(v->c_str(), &end, 0);
    // Base 0 takes 0x24 as well as 36. The minus sign is refused by hand because strtoul would
    // accept it and wrap the value, and *end catches trailing text such as "12px".
    if (v->empty() || *end || (*v)[0] == '-' || n < min || n > max)
        return *error = std::string(key) + " takes " + std::to_string(min) + ".." + std::to_string(max), false;
    *value = unsigned(n);
    return true;
}

// Without the key the first choice is the default. The list must end in a null pointer; for "le"
// and "be" the error ends in "le|be".
bool panel_choice_key(const tw_dev_spec &spec, const char *key, const char *const *choices, unsigned *index,
                      std::string *error) {
    *index = 0;
    const std::string *v = spec.key(key);
    if (!v) return true;
    std::string all;
    for (unsigned i = 0; choices[i]; i++) {
        if (*v == choices[i]) return *index = i, true;
        all += std::string(i ? "|" : "") + choices[i];
    }
    return *error = std::string(key) + " takes " + all, false;
}

bool panel_files(const tw_dev_spec &spec, tw_panel *panel, std::string *error) {
    if (const std::string *v = spec.key("png")) {
        // Refused at start-up rather than silently never written.
        std::string tmp = *v + ".tmp";
        FILE *f = fopen(tmp.c_str(), "wb");
        if (!f) return *error = "cannot write " + *v, false;
        fclose(f);
        unlink(tmp.c_str());
        panel->png_path = *v;
    }
    if (const std::string *v = spec.key("log_time")) {
        if (*v != "0" && *v != "1") return *error = "log_time takes 0 or 1", false;
        panel->log_time = *v == "1";
    }
    if (const std::string *v = spec.key("log")) {
        // Appending after a board reset keeps the lines logged before it.
        panel->log = fopen(v->c_str(), tw_dev_resumed ? "a" : "w");
        if (!panel->log) return *error = "cannot open " + *v, false;
    }
    return true;
}
