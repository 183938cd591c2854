// Import from the internal drive: a tree of modules and packages is written onto a freshly
// formatted drive and Python programs import from it; the same tree is checked against CPython
// by import_cpython_check.py where the two agree.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

class Import : public ImportFixture {
protected:
    // The drive must be running before directories and files can be made. f_mkdir creates only the
    // last part of a path, so /lib/pkg comes before /lib/pkg/inner; /lib itself is in the starter
    // set.
    void SetUp() override {
        start_drive(heap, sizeof heap, pystack, sizeof pystack);
        for (const char *dir : {"/lib/pkg", "/lib/pkg/inner", "/lib/nsp", "/both"}) f_mkdir(fs(), dir);
        for (auto &f : tree) put(f[0], f[1]);
        set_run_sys_path();
    }
};

TEST_F(Import, ModulesAndPackagesFromTheDrive) {
    // nsp has no __init__.py and still imports as a namespace package. A drive file shadows json
    // but not builtins, and both.py wins over the plain directory both. A name missing from a
    // package is reported as a missing module, one missing from a plain module as a name that
    // cannot be imported.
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
    EXPECT_EQ(run("try:\n    import broken\nexcept ValueError as e:\n    print('caught', e)\n"),
              "caught broken on purpose\n");
    // Points at the live table, so the second lookup also sees what the later run loaded.
    ov_map_t *modules = &OV_STATE_VM(ov_loaded_modules_dict).map;
    EXPECT_EQ(ov_map_lookup(modules, OV_OBJ_NEW_QSTR(qstr_from_str("broken")), OV_MAP_LOOKUP), nullptr);
    EXPECT_EQ(run("import pkg.sub\n"), "");
    EXPECT_NE(ov_map_lookup(modules, OV_OBJ_NEW_QSTR(qstr_from_str("pkg.sub")), OV_MAP_LOOKUP), nullptr);
}

TEST_F(Import, SysPathMustBeAListOfStr) {
    ov_obj_t sys_path = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj));
    // The entry lands behind '', '/' and '/lib'. pkg is found in /lib first, while nope passes all
    // three and reaches the 5.
    ov_obj_list_append(sys_path, OV_OBJ_NEW_SMALL_INT(5));
    // Found before the bad entry is reached; a search reaching it raises TypeError.
    EXPECT_EQ(run("import pkg\nprint(pkg.X)\n"), "pkg init\n");
    EXPECT_EQ(run("import nope\n"), "EXC: TypeError('sys.path entries must be str',)");
}

// Import reads the sys.path a program stored: a new list replaces the old one, a deleted sys.path
// searches nothing (built-ins still import), and anything but a list is refused.
TEST_F(Import, ReplacedOrDeletedSysPathIsWhatImportReads) {
    // nsp lies in /lib, which only the old list names, so its failure proves that keeping a
    // reference to that list has no effect on the search.
    EXPECT_EQ(run("import sys\nold = sys.path\nsys.path = ['/lib/pkg']\nprint(old, sys.path)\n"
                  "import sibling\nprint(sibling.Z)\n"
                  "try:\n    import nsp\nexcept ImportError:\n    print('old list not searched')\n"),
              "['', '/', '/lib'] ['/lib/pkg']\nsibling\nold list not searched\n");
    EXPECT_EQ(run("import sys\ndel sys.path\nimport gc\nprint(hasattr(sys, 'path'))\nimport both\n"),
              "False\nEXC: ImportError(\"no module named 'both'\",)");
    // A tuple is refused although its only entry would lead to both.py.
    EXPECT_EQ(run("import sys\nsys.path = ('/',)\nimport both\n"), "EXC: TypeError('sys.path must be a list',)");
    // Storing a proper list again is enough to recover: neither the deletion nor the earlier
    // failed imports of both linger.
    EXPECT_EQ(run("import sys\nsys.path = ['/']\nimport both\nprint(both.KIND)\n"), "file\n");
}

}  // namespace
