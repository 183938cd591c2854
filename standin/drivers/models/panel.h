// What the display panel models share: the picture as a PNG file, the command log, the writer
// thread that puts both on disk, and the parsing of their --dev keys.
//
// A model changes its picture under its panel's lock and calls panel_changed at the end of every
// completed refresh. The PNG is then rewritten (to PATH.tmp, renamed over PATH, so a reader never
// sees half a file) once the panel has been quiet for 20 ms of host time, or at the latest 200 ms
// after the change, and always by tw_panels_flush (power-off, reset, tests). A log line is
// written once it is complete: at the next command, or by the same quiet-time rule.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "models.h"

struct tw_png_image {
    unsigned width, height;
    unsigned depth;             // bits per sample: 8 for rgb, 1/2/4/8 for grey
    bool rgb;                   // 8-bit RGB, else grey
    std::vector<uint8_t> rows;  // height rows of the packed row bytes (no filter byte)
    size_t stride() const { return rgb ? size_t(width) * 3 : (size_t(width) * depth + 7) / 8; }
};
// Writes the image as a PNG at path (via path.tmp and a rename); false when it cannot.
bool tw_png_write(const std::string &path, const tw_png_image &image);

struct tw_panel {
    std::mutex lock;
    std::mutex file_lock;  // the PNG being written (taken under `lock`, held after it)
    std::string png_path;
    FILE *log = nullptr;
    bool log_time = false;      // lines start with the board time in milliseconds
    std::string line;           // the log line being decoded
    bool line_flushed = false;  // `line` went out early (quiet time): the rest continues on a "+" line
    bool dirty = false;
    std::chrono::steady_clock::time_point last_activity, dirty_since;
    // Renders the picture (lock held).
    void (*render)(tw_panel *panel, tw_png_image *out) = nullptr;
    void *model = nullptr;
};

// Registers the panel with the writer thread (started on first use).
void panel_register(tw_panel *panel);
// Lock held in all of these.
void panel_activity(tw_panel *panel);
void panel_changed(tw_panel *panel);
// The log: start a new line (the previous one is written), append to it, end it.
void panel_log_start(tw_panel *panel, const char *format, ...) __attribute__((format(printf, 2, 3)));
void panel_log_add(tw_panel *panel, const char *format, ...) __attribute__((format(printf, 2, 3)));
void panel_log_end(tw_panel *panel);

// Key parsing for the attach functions; each returns false with *error set.
bool panel_pin_key(const tw_dev_spec &spec, const char *key, bool required, int *line, std::string *error);
bool panel_uint_key(const tw_dev_spec &spec, const char *key, unsigned dflt, unsigned min, unsigned max,
                    unsigned *value, std::string *error);
bool panel_choice_key(const tw_dev_spec &spec, const char *key, const char *const *choices, unsigned *index,
                      std::string *error);
// png=, log= (the log file is created afresh) and log_time=1.
bool panel_files(const tw_dev_spec &spec, tw_panel *panel, std::string *error);
