// Import from the internal drive: a tree of modules and packages is written onto a freshly
// formatted drive and Python programs import from it; the same tree is checked against CPython
// by import_cpython_check.py where the two agree.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ports/zephyr-tw/supervisor/internal_flash.h"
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
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"

namespace {

alignas(16) uint8_t heap[512 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

// The module tree (also in import_tree.txt for the CPython check).
const char *const tree[][2] = {
    {"/lib/pkg/__init__.py", "X = 'pkg init'\n"},
    {"/lib/pkg/sub.py", "from . import sibling\nY = 'sub sees ' + sibling.Z\n"},
    {"/lib/pkg/sibling.py", "Z = 'sibling'\n"},
    {"/lib/pkg/inner/__init__.py", "from .. import sibling as s\nW = s.Z + ' from inner'\n"},
    {"/lib/nsp/part.py", "P = 'namespace part'\n"},
    {"/json.py", "SHADOW = 'json from the drive'\n"},
    {"/builtins.py", "SHADOW = 'never'\n"},
    {"/broken.py", "A = 1\nraise ValueError('broken on purpose')\n"},
    {"/lazy.py", "def __getattr__(name):\n    return 'lazy ' + name\n"},
    {"/both.py", "KIND = 'file'\n"},
    {"/both/readme.txt", "a directory without an initialiser\n"},
    {"/toplevel.py", "from . import nothing\n"},
};

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tw_host_temp_path("tw-import");
    ASSERT_TRUE(tw_flash_open(path_.c_str()));
    supervisor_flash_init();

    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 256 * 1024);

    ASSERT_TRUE(filesystem_init(true, false));
    FATFS *fs = &filesystem_fenlock()->fatfs;
    f_mkdir(fs, "/lib/pkg");
    f_mkdir(fs, "/lib/pkg/inner");
    f_mkdir(fs, "/lib/nsp");
    f_mkdir(fs, "/both");
    for (auto &f : tree) {
      FIL fp;
      ASSERT_EQ(f_open(fs, &fp, f[0], FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << f[0];
      UINT bw;
      f_write(&fp, f[1], UINT(strlen(f[1])), &bw);
      f_close(&fp);
    }
    // sys.path as the supervisor sets it for a run: "", "/", "/lib".
    ov_obj_t sys_path = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj));
    ov_obj_list_append(sys_path, OV_OBJ_NEW_QSTR(qstr_from_str("/")));
    ov_obj_list_append(sys_path, OV_OBJ_NEW_QSTR(qstr_from_str("/lib")));
  }
  void TearDown() override {
    ov_deinit();
    gc_deinit();
    filesystem_flush();
    supervisor_flash_deinit_for_tests();
    tw_flash_close();
    unlink(path_.c_str());
  }
  // Runs a program; what it prints, or the exception as "EXC: ..." .
  std::string run(const char *source) { return tw_test_run(source, strlen(source)); }
  std::string path_;
};

TEST_F(Import, ModulesAndPackagesFromTheDrive) {
  struct {
    const char *program;
    const char *expected;
  } cases[] = {
      {"import pkg\nprint(pkg.X, pkg.__path__)\n", "pkg init /lib/pkg\n"},
      {"import pkg.sub\nprint(pkg.sub.Y)\n", "sub sees sibling\n"},
      {"from pkg import inner\nprint(inner.W)\n", "sibling from inner\n"},
      {"from pkg.sub import Y\nprint(Y)\n", "sub sees sibling\n"},
      {"import nsp.part\nprint(nsp.part.P, nsp.__path__)\n", "namespace part /lib/nsp\n"},
      {"import json\nprint(json.SHADOW)\n", "json from the drive\n"},
      {"import builtins\nprint(hasattr(builtins, 'SHADOW'))\n", "False\n"},
      {"import lazy\nprint(lazy.anything)\n", "lazy anything\n"},
      {"import both\nprint(both.KIND)\n", "file\n"},
      {"import pkg.sibling\nprint(pkg.sibling.__file__)\n", "/lib/pkg/sibling.py\n"},
      {"import nope\n", "EXC: ImportError(\"no module named 'nope'\",)"},
      {"import pkg.nope\n", "EXC: ImportError(\"no module named 'pkg.nope'\",)"},
      {"from pkg import nope\n", "EXC: ImportError(\"no module named 'pkg.nope'\",)"},
      {"from pkg.sibling import nope\n", "EXC: ImportError(\"can't import name nope\",)"},
      {"import toplevel\n", "EXC: ImportError(\"can't perform relative import\",)"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(run(c.program), c.expected) << c.program;
  }
}

TEST_F(Import, FailedImportLeavesNothingInSysModules) {
  EXPECT_EQ(run("try:\n    import broken\nexcept ValueError as e:\n    print('caught', e)\n"), "caught broken on purpose\n");
  ov_map_t *modules = &OV_STATE_VM(ov_loaded_modules_dict).map;
  EXPECT_EQ(ov_map_lookup(modules, OV_OBJ_NEW_QSTR(qstr_from_str("broken")), OV_MAP_LOOKUP), nullptr);
  EXPECT_EQ(run("import pkg.sub\n"), "");
  EXPECT_NE(ov_map_lookup(modules, OV_OBJ_NEW_QSTR(qstr_from_str("pkg.sub")), OV_MAP_LOOKUP), nullptr);
}

TEST_F(Import, SysPathMustBeAListOfStr) {
  ov_obj_t sys_path = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj));
  ov_obj_list_append(sys_path, OV_OBJ_NEW_SMALL_INT(5));
  // Found before the bad entry is reached; a search reaching it raises TypeError.
  EXPECT_EQ(run("import pkg\nprint(pkg.X)\n"), "pkg init\n");
  EXPECT_EQ(run("import nope\n"), "EXC: TypeError('sys.path entries must be str',)");
}

// Import reads the sys.path a program stored: a new list replaces the old one, a deleted sys.path
// searches nothing (built-ins still import), and anything but a list is refused.
TEST_F(Import, ReplacedOrDeletedSysPathIsWhatImportReads) {
  EXPECT_EQ(run("import sys\nold = sys.path\nsys.path = ['/lib/pkg']\nprint(old, sys.path)\n"
                "import sibling\nprint(sibling.Z)\n"
                "try:\n    import nsp\nexcept ImportError:\n    print('old list not searched')\n"),
            "['', '/', '/lib'] ['/lib/pkg']\nsibling\nold list not searched\n");
  EXPECT_EQ(run("import sys\ndel sys.path\nimport gc\nprint(hasattr(sys, 'path'))\nimport both\n"),
            "False\nEXC: ImportError(\"no module named 'both'\",)");
  EXPECT_EQ(run("import sys\nsys.path = ('/',)\nimport both\n"), "EXC: TypeError('sys.path must be a list',)");
  EXPECT_EQ(run("import sys\nsys.path = ['/']\nimport both\nprint(both.KIND)\n"), "file\n");
}

}  // namespace
