// Import of precompiled .orv files from the internal drive: orv-cross writes them, the test puts
// them on a freshly formatted drive beside plain sources, and programs import them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "supervisor/internal_flash.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objlist.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"
#include "supervisor/shared/filesystem.h"
#include "tw_flash_sim.h"
#include "tests/support/import_fixture.h"

namespace {

alignas(16) uint8_t heap[512 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

// Modules written by orv-cross from these sources (and, for "both", a .py beside the .orv).
const char *const orv_sources[][2] = {
    {"/lib/pre", "print('running', __name__)\nX = [i * i for i in range(4)]\ndef f(a, b=2):\n    return a + b\n"},
    {"/both_kinds", "KIND = 'orv'\n"},
    {"/only_orv", "KIND = 'orv'\n"},
};
const char *const tree[][2] = {
    {"/both_kinds.py", "KIND = 'py'\n"},
    {"/bad.orv", "T\x07\x00\x1f\x01\x00"},
    {"/other.orv", "O\x06\x01\x1f\x01\x01"},
};

std::string compile_orv(const char *source) {
    char dir[] = "/tmp/tw-orv-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return "";
    }
    std::string py = std::string(dir) + "/m.py", orv = std::string(dir) + "/m.orv";
    std::ofstream(py) << source;
    std::string cmd = std::string(TW_ORV_CROSS) + " -o " + orv + " " + py;
    std::string data;
    if (system(cmd.c_str()) == 0) {
        std::ifstream in(orv, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        data = ss.str();
    }
    unlink(py.c_str());
    unlink(orv.c_str());
    rmdir(dir);
    return data;
}

class OrvImport : public ImportFixture {
protected:
    void SetUp() override {
        start_drive(heap, sizeof heap, pystack, sizeof pystack);
        f_mkdir(fs(), "/lib");
        for (auto &s : orv_sources) {
            std::string data = compile_orv(s[1]);
            ASSERT_FALSE(data.empty()) << s[0];
            put(std::string(s[0]) + ".orv", data);
        }
        for (auto &f : tree) put(f[0], f[1]);
        set_run_sys_path();
    }
};

TEST_F(OrvImport, PrecompiledModulesFromTheDrive) {
    struct {
        const char *program;
        const char *expected;
    } cases[] = {
        {"import pre\nprint(pre.X, pre.f(1), pre.__file__)\n", "running pre\n[0, 1, 4, 9] 3 /lib/pre.orv\n"},
        // The source beats the precompiled file of the same name in the same folder.
        {"import both_kinds\nprint(both_kinds.KIND)\n", "py\n"},
        {"import only_orv\nprint(only_orv.KIND)\n", "orv\n"},
        {"import bad\n", "EXC: ValueError('incompatible .orv file',)"},
        {"import other\n", "EXC: ValueError('Orvane .orv file; use Tarnwick orv-cross',)"},
        // A refused file leaves no module behind: importing again refuses again.
        {"try:\n    import bad\nexcept ValueError:\n    pass\nimport bad\n",
         "EXC: ValueError('incompatible .orv file',)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.program), c.expected) << c.program;
    }
}

}  // namespace
