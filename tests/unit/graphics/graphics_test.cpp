// Graphics libraries on an offscreen display with a drive.
//
// Cases.Render runs the cases graphics.py writes (TW_GRAPHICS_CASES, results to TW_GRAPHICS_OUT):
// each case's program builds `root`, which is shown on a fresh offscreen panel (native size, depth,
// grey, rotation) and written as
// NAME.raw; a program that raises writes NAME.err with the exception's repr instead. BMP files
// named by the case are put on the drive first. Cases.Fuzz mutates the headers of the seed BMPs
// named in TW_GRAPHICS_SEEDS and shows every file that opens: only exceptions may come of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "offscreen.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Group.h"
#include "supervisor/internal_flash.h"
#include "supervisor/shared/filesystem.h"
#include "tests/support/host_start.h"
#include "tw_flash_sim.h"

namespace {

alignas(16) uint8_t heap[2 * 1024 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

class Env {
public:
    Env() {
        path_ = tw_host_temp_path("tw-graphics");
        ok_ = tw_flash_open(path_.c_str());
        supervisor_flash_init();
        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
        ok_ = ok_ && filesystem_init(true, false);
    }
    ~Env() {
        ov_deinit();
        gc_deinit();
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Runs source in the main module's globals; "" on success, else the exception's repr.
std::string run(const std::string &source) {
    std::string out;
    ov_print_t print = {&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<case>"), source.c_str(), source.size(), 0);
        ov_obj_dict_t *g = &OV_STATE_VM(dict_main);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
        nlr_pop();
    } else {
        ov_obj_print_helper(&print, OV_OBJ_FROM_PTR(nlr.ret_val), PRINT_REPR);
    }
    return out;
}

ov_obj_t global(const char *name) {
    ov_map_elem_t *e = ov_map_lookup(&OV_STATE_VM(dict_main).map, OV_OBJ_NEW_QSTR(qstr_from_str(name)), OV_MAP_LOOKUP);
    return e == nullptr ? OV_OBJ_NULL : e->value;
}

void set_global(const char *name, ov_obj_t value) {
    ov_obj_dict_store(OV_OBJ_FROM_PTR(&OV_STATE_VM(dict_main)), OV_OBJ_NEW_QSTR(qstr_from_str(name)), value);
}

std::string read_host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes bytes to path on the drive.
std::string put_file(const char *path, const std::string &bytes) {
    set_global("_data", ov_obj_new_bytes((const uint8_t *)bytes.data(), bytes.size()));
    return run(std::string("with open('") + path + "', 'wb') as _f:\n    _f.write(_data)\n");
}

bool render(int width, int height, int depth, bool gray, std::vector<uint8_t> *frame, int rotation = 0) {
    Offscreen d;
    offscreen_init(&d, uint16_t(width), uint16_t(height), rotation, depth, gray, true, false, false);
    ov_obj_t root = global("root");
    if (root == OV_OBJ_NULL || !offscreen_set_root(&d, native_group(root))) {
        release_display_core(&d.core);
        return false;
    }
    offscreen_refresh(&d);
    *frame = d.frame;
    release_display_core(&d.core);
    return true;
}

struct Case {
    std::string name, source;
    int width = 0, height = 0, depth = 16, gray = 0, rotation = 0;
    std::vector<std::pair<std::string, std::string>> files;  // drive path, host path
};

std::vector<Case> read_cases(const char *path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) != 0) continue;
        Case c;
        std::istringstream head(line.substr(5));
        head >> c.name >> c.width >> c.height >> c.depth >> c.gray >> c.rotation;
        while (std::getline(in, line) && line != "end") {
            if (line.rfind("#file ", 0) == 0) {
                std::istringstream f(line.substr(6));
                std::string drive, host;
                f >> drive >> host;
                c.files.emplace_back(drive, host);
            } else {
                c.source += line + "\n";
            }
        }
        cases.push_back(c);
    }
    return cases;
}

TEST(Cases, Render) {
    const char *cases_path = getenv("TW_GRAPHICS_CASES");
    const char *out = getenv("TW_GRAPHICS_OUT");
    ASSERT_TRUE(cases_path != nullptr && out != nullptr) << "run through graphics.py";
    std::vector<Case> cases = read_cases(cases_path);
    ASSERT_FALSE(cases.empty());
    Env env;
    ASSERT_TRUE(env.ok());
    for (const Case &c : cases) {
        for (const auto &f : c.files) {
            ASSERT_EQ(put_file(f.first.c_str(), read_host_file(f.second)), "") << c.name;
        }
        run("root = None\n");
        std::string error = run(c.source);
        std::string base = std::string(out) + "/" + c.name;
        if (!error.empty()) {
            std::ofstream(base + ".err") << error;
            continue;
        }
        std::vector<uint8_t> frame;
        ASSERT_TRUE(render(c.width, c.height, c.depth, c.gray != 0, &frame, c.rotation)) << c.name;
        std::ofstream(base + ".raw", std::ios::binary).write((const char *)frame.data(), std::streamsize(frame.size()));
        run("root = None\n");
    }
}

// Header fields worth aiming at: offsets of the file and information headers and the first
// palette entries, and values at the edges of what they may hold.
constexpr uint32_t kInteresting[] = {
    0,  1,  2,   3,   4,   7,   8,   12,     15,     16,     24,      31,         32,         33,         40,
    56, 64, 108, 124, 255, 256, 257, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
constexpr uint32_t kFields[] = {2, 10, 14, 18, 20, 22, 24, 26, 28, 30, 34, 46, 50, 54, 58, 62};

TEST(Cases, Fuzz) {
    const char *seeds_path = getenv("TW_GRAPHICS_SEEDS");
    ASSERT_TRUE(seeds_path != nullptr) << "run through graphics.py";
    std::vector<std::string> seeds;
    std::ifstream list(seeds_path);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) seeds.push_back(read_host_file(line));
    }
    ASSERT_FALSE(seeds.empty());
    int cases = getenv("TW_GRAPHICS_FUZZ_CASES") != nullptr ? atoi(getenv("TW_GRAPHICS_FUZZ_CASES")) : 2000;
    Env env;
    ASSERT_TRUE(env.ok());
    ASSERT_EQ(run("import displayio\n_bf = None\n"), "");
    std::mt19937 rng(20261227);
    std::map<std::string, int> outcomes;
    for (int i = 0; i < cases; i++) {
        std::string file = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; e++) {
            switch (rng() % 3) {
                case 0: {  // one byte of the headers or the palette
                    if (file.empty()) break;
                    size_t at = rng() % (file.size() < 160 ? file.size() : 160);
                    file[at] = char(rng());
                    break;
                }
                case 1: {  // a whole 32-bit field set to an edge value
                    uint32_t at = kFields[rng() % (sizeof kFields / sizeof kFields[0])];
                    uint32_t v = kInteresting[rng() % (sizeof kInteresting / sizeof kInteresting[0])];
                    for (int b = 0; b < 4 && at + b < file.size(); b++) file[at + b] = char(v >> (8 * b));
                    break;
                }
                default:  // cut short
                    file.resize(file.empty() ? 0 : rng() % file.size());
                    break;
            }
        }
        ASSERT_EQ(run("if _bf:\n    _bf.close()\n_bf = None\nroot = None\n"), "");
        ASSERT_EQ(put_file("/fuzz.bmp", file), "");
        std::string error =
            run("_bf = open('/fuzz.bmp', 'rb')\n"
                "_odb = displayio.OnDiskBitmap(_bf)\n"
                "root = displayio.Group()\n"
                "root.append(displayio.TileGrid(_odb, pixel_shader=_odb.pixel_shader))\n");
        std::string kind = error.empty() ? "opened" : error.substr(0, error.find('('));
        outcomes[kind]++;
        ASSERT_TRUE(kind == "opened" || kind == "ValueError" || kind == "OSError") << error;
        if (error.empty()) {
            std::vector<uint8_t> frame;
            ASSERT_TRUE(render(16, 16, 16, false, &frame));
        }
    }
    for (const auto &o : outcomes) printf("fuzz: %s %d\n", o.first.c_str(), o.second);
    EXPECT_GT(outcomes["opened"], 0);
    EXPECT_GT(outcomes["ValueError"], 0);
}

// Moving a shape redraws the area it left and the area it now covers, nothing else.
TEST(Vectorio, MoveRedrawsOldAndNewAreasOnly) {
    Env env;
    ASSERT_TRUE(env.ok());
    ASSERT_EQ(run("import displayio, vectorio\n"
                  "p = displayio.Palette(2)\n"
                  "p[0] = 0xFFFFFF\n"
                  "root = displayio.Group()\n"
                  "r = vectorio.Rectangle(pixel_shader=p, width=4, height=3, x=2, y=2)\n"
                  "root.append(r)\n"),
              "");
    Offscreen d;
    offscreen_init(&d, 40, 30, 0, 16, false, true, false, false);
    ASSERT_TRUE(offscreen_set_root(&d, native_group(global("root"))));
    offscreen_refresh(&d);
    offscreen_refresh(&d);
    EXPECT_EQ(d.pixels_written, 0u) << "nothing changed";
    ASSERT_EQ(run("r.location = (30, 20)\n"), "");
    offscreen_refresh(&d);
    EXPECT_EQ(d.pixels_written, 24u) << "the old and the new 4 x 3 areas";
    ASSERT_EQ(d.last_areas.size(), 2u);
    EXPECT_EQ(offscreen_pixel(&d, 2, 2), 0u);
    EXPECT_EQ(offscreen_pixel(&d, 30, 20), 0xFFFFu);
    EXPECT_EQ(offscreen_pixel(&d, 33, 22), 0xFFFFu);
    // Setting x to its value changes nothing; hidden always marks the shape.
    ASSERT_EQ(run("r.x = 30\n"), "");
    offscreen_refresh(&d);
    EXPECT_EQ(d.pixels_written, 0u);
    ASSERT_EQ(run("r.hidden = False\n"), "");
    offscreen_refresh(&d);
    EXPECT_EQ(d.pixels_written, 12u);
    // Two moves before a refresh: the left areas unite; close areas are drawn as one.
    ASSERT_EQ(run("r.x = 31\nr.x = 32\n"), "");
    offscreen_refresh(&d);
    EXPECT_EQ(d.pixels_written, 18u) << "columns 30..35 of rows 20..22";
    EXPECT_EQ(offscreen_pixel(&d, 31, 21), 0u);
    EXPECT_EQ(offscreen_pixel(&d, 32, 21), 0xFFFFu);
    release_display_core(&d.core);
    run("root = None\nr = None\n");
}

// A read-only bitmap (one made over constant data) is refused by every filter before any change.
TEST(Bitmapfilter, ReadOnlyRefused) {
    Env env;
    ASSERT_TRUE(env.ok());
    static uint32_t data[4] = {0x1234ABCD, 0x55AA55AA, 0x0F0F0F0F, 0xFFFF0000};
    displayio_bitmap_t *ro = ov_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct_from_buffer(ro, 2, 4, 16, data, true);
    set_global("ro", OV_OBJ_FROM_PTR(ro));
    const char *calls[] = {
        "bitmapfilter.morph(ro, [1] * 9)",
        "bitmapfilter.mix(ro, bitmapfilter.ChannelScale(1, 1, 1))",
        "bitmapfilter.solarize(ro)",
        "bitmapfilter.lookup(ro, abs)",
        "bitmapfilter.false_color(ro, displayio.Palette(256))",
        "bitmapfilter.blend(ro, displayio.Bitmap(2, 4, 65536), displayio.Bitmap(2, 4, 65536), lambda a, b: a)"};
    for (const char *call : calls) {
        EXPECT_EQ(run(std::string("import bitmapfilter, displayio\n") + call + "\n"), "RuntimeError('Read-only',)")
            << call;
    }
    EXPECT_EQ(data[0], 0x1234ABCDu);
    EXPECT_EQ(data[3], 0xFFFF0000u);
    run("ro = None\n");
}

}  // namespace
