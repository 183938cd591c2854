// The golden matrix's rendering side: every scene of TW_GOLDEN_SCENES (written by golden.py) is
// built by its Python program, shown on an offscreen display and written to TW_GOLDEN_OUT as
// NAME.png and NAME.raw. golden.py draws the expected panels itself and compares.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "offscreen.h"
#include "scene_env.h"

namespace {

struct SceneCase {
    std::string name, source;
    int width = 0, height = 0, rotation = 0, depth = 16;
    int gray = 0, share_row = 1, reverse_pixels = 0, reverse_bytes = 0;
};

std::vector<SceneCase> read_scenes(const char *path) {
    std::vector<SceneCase> cases;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) != 0) continue;
        SceneCase c;
        std::istringstream head(line.substr(5));
        head >> c.name >> c.width >> c.height >> c.rotation >> c.depth >> c.gray >> c.share_row >> c.reverse_pixels >>
            c.reverse_bytes;
        while (std::getline(in, line) && line != "end") c.source += line + "\n";
        cases.push_back(c);
    }
    return cases;
}

TEST(Golden, RenderScenes) {
    const char *scenes = getenv("TW_GOLDEN_SCENES");
    const char *out = getenv("TW_GOLDEN_OUT");
    ASSERT_TRUE(scenes != nullptr && out != nullptr) << "run through golden.py";
    std::vector<SceneCase> cases = read_scenes(scenes);
    ASSERT_FALSE(cases.empty());
    scene_env_start();
    for (const SceneCase &c : cases) {
        ASSERT_EQ(scene_run(c.source.c_str()), "") << c.name;
        Offscreen d;
        offscreen_init(&d, uint16_t(c.width), uint16_t(c.height), c.rotation, c.depth, c.gray != 0, c.share_row != 0,
                       c.reverse_pixels != 0, c.reverse_bytes != 0);
        ASSERT_TRUE(offscreen_set_root(&d, scene_group("root"))) << c.name;
        offscreen_refresh(&d);
        std::string base = std::string(out) + "/" + c.name;
        EXPECT_TRUE(offscreen_write_png(&d, base + ".png"));
        EXPECT_TRUE(offscreen_write_raw(&d, base + ".raw"));
        release_display_core(&d.core);
    }
    scene_env_stop();
}

}  // namespace
