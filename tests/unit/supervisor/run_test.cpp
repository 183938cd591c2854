// One interpreter run after another: every run starts from a fresh heap and gives all of it back,
// and the kept traceback text survives the clean-up even when printing the exception misbehaves.
#include <gtest/gtest.h>

#include <string>

#include "py/misc.h"
#include "py/obj.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/run.h"
#include "supervisor/internal_flash.h"
#include "tw_flash_sim.h"
#include "tw_standin.h"
#include "tests/support/host_start.h"

#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Runs source as a program; the result holds its uncaught exception.
pyexec_result_t run(const std::string &source) {
    vstr_t vstr;
    vstr_init(&vstr, source.size() + 1);
    vstr_add_strn(&vstr, source.data(), source.size());
    pyexec_result_t result = {};
    parse_compile_execute(&vstr, OV_PARSE_FILE_INPUT, PYEXEC_RUN_FROM_VSTR, &result);
    return result;
}

std::string kept() {
    const char *t = supervisor_previous_traceback();
    return t ? t : "";
}

struct Runs : ::testing::Test {
    static void SetUpTestSuite() { port_heap_init(); }
};

TEST_F(Runs, EachRunStartsFreshAndGivesItsMemoryBack) {
    // One run first, so that what lives across runs (the traceback text) is set up already.
    start_ov(SAFE_MODE_NONE);
    cleanup_after_vm(OV_OBJ_NULL);
    size_t largest = port_heap_get_largest_free_size();
    size_t used = port_heap_get_used();
    for (int i = 0; i < 100; i++) {
        start_ov(SAFE_MODE_NONE);
        // More than the starting heap: the heap grows into further port-heap blocks.
        pyexec_result_t r =
            run("keep = [str(i) * 40 for i in range(400)]\nrun_name_" + std::to_string(i) + " = len(keep)\n");
        ASSERT_EQ(r.return_code, 0);
        ASSERT_NE(qstr_find_strn("keep", 4), 0u);
        cleanup_after_vm(OV_OBJ_NULL);
    }
    EXPECT_EQ(port_heap_get_used(), used);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);

    start_ov(SAFE_MODE_NONE);
    EXPECT_EQ(qstr_find_strn("keep", 4), 0u);  // interned names do not outlive their run
    pyexec_result_t r = run("keep\n");
    EXPECT_EQ(r.return_code, PYEXEC_END_EXCEPTION);  // NameError: neither do globals
    cleanup_after_vm(OV_OBJ_NULL);
}

// The exception's argument answers __str__ differently each time it is asked: the console's
// printing asks first, then the clean-up counts the text and prints it again into a buffer of the
// counted size.
TEST_F(Runs, KeptTracebackFitsWhenThePrintingChanges) {
    struct Case {
        const char *answers;  // what __str__ returns at the 1st, 2nd and 3rd call
        std::string want_end;
    } cases[] = {
        {"['a', 'short', 'L' * 3000]", "Err: LLLLLL"},   // longer at the second printing: cut to the counted size
        {"['a', 'L' * 3000, 'short']", "Err: short\n"},  // shorter: the whole shorter text
        {"['a', 'same', 'same']", "Err: same\n"},
    };
    for (const Case &c : cases) {
        start_ov(SAFE_MODE_NONE);
        pyexec_result_t r = run(std::string("answers = ") + c.answers +
                                "\nclass Answer:\n"
                                "    def __str__(self):\n"
                                "        return answers.pop(0)\n"
                                "class Err(Exception):\n"
                                "    pass\n"
                                "raise Err(Answer())\n");
        ASSERT_EQ(r.return_code, PYEXEC_END_EXCEPTION);
        cleanup_after_vm(r.exception);
        std::string text = kept();
        EXPECT_EQ(text.rfind("Traceback (most recent call last):", 0), 0u) << text;
        EXPECT_GE(text.size(), c.want_end.size());
        EXPECT_EQ(text.substr(text.size() - c.want_end.size()), c.want_end) << c.answers;
        EXPECT_LT(text.size(), 200u) << c.answers;  // never the 3000-letter text
    }
}

TEST_F(Runs, RaisingStrDuringCleanUpIsContained) {
    start_ov(SAFE_MODE_NONE);
    pyexec_result_t r =
        run("class Answer:\n"
            "    calls = 0\n"
            "    def __str__(self):\n"
            "        Answer.calls += 1\n"
            "        if Answer.calls > 1:\n"
            "            raise RuntimeError('again')\n"
            "        return 'first'\n"
            "class Err(Exception):\n"
            "    pass\n"
            "raise Err(Answer())\n");
    ASSERT_EQ(r.return_code, PYEXEC_END_EXCEPTION);
    cleanup_after_vm(r.exception);  // returns: the raise stays inside the clean-up
    EXPECT_EQ(kept().rfind("Traceback (most recent call last):", 0), 0u) << kept();
    EXPECT_EQ(kept().find("first"), std::string::npos);

    // A REPL stay keeps the text; a run that ended without an exception clears it; a reload keeps none.
    start_ov(SAFE_MODE_NONE);
    r = run("raise ValueError(7)\n");
    cleanup_after_vm(r.exception);
    std::string text = kept();
    EXPECT_NE(text.find("ValueError: 7"), std::string::npos) << text;
    start_ov(SAFE_MODE_NONE);
    cleanup_after_vm(OV_OBJ_SENTINEL);
    EXPECT_EQ(kept(), text);
    start_ov(SAFE_MODE_NONE);
    cleanup_after_vm(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception)));
    EXPECT_EQ(supervisor_previous_traceback(), nullptr);
}

// The heap and Python stack sizes that the settings ask for, over a drive on a fresh flash chip.
struct Sizes : Runs {
    void SetUp() override {
        path_ = tw_host_temp_path("tw-run");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(true, false));
    }
    void TearDown() override {
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
    }
    void settings(const std::string &text) {
        FIL f;
        UINT n;
        ASSERT_EQ(f_open(&filesystem_fenlock()->fatfs, &f, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_write(&f, text.data(), UINT(text.size()), &n), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    std::string path_;
};

TEST_F(Sizes, SettingsChooseTheSizesAndBadOnesGiveTheDefaults) {
    struct Case {
        const char *heap, *pystack;
        size_t want_heap, want_pystack;
        uint32_t refused;  // port-heap requests that fail first (a size the port heap cannot give)
    } cases[] = {
        {"20000", "4096", 20000, 4096, 0},
        {"0", "-5", 8192, 2048, 0},
        {"abc", "0x1000", 8192, 4096, 0},
        {"30000", "3000", 30000, 2048, 1},  // a Python stack the port heap cannot give: the default
    };
    for (const Case &c : cases) {
        settings(std::string("FENLOCK_HEAP_START_SIZE = ") + c.heap + "\nFENLOCK_PYSTACK_SIZE = " + c.pystack + "\n");
        port_heap_fail_next_for_tests(c.refused);
        start_ov(SAFE_MODE_NONE);
        gc_info_t info;
        gc_info(&info);
        // The pool is what is left of the block after the heap's own tables.
        EXPECT_LE(info.total, c.want_heap) << c.heap;
        EXPECT_GT(info.total, c.want_heap * 9 / 10) << c.heap;
        EXPECT_EQ(size_t(OV_STATE_CTX(pystack_end) - OV_STATE_CTX(pystack_start)), c.want_pystack) << c.pystack;
        cleanup_after_vm(OV_OBJ_NULL);
    }
    // Safe mode takes the defaults whatever the settings say.
    settings("FENLOCK_HEAP_START_SIZE = 20000\n");
    start_ov(SAFE_MODE_USER);
    gc_info_t info;
    gc_info(&info);
    EXPECT_LE(info.total, 8192u);
    cleanup_after_vm(OV_OBJ_NULL);
}

jmp_buf rebooted;
TEST_F(Sizes, NoHeapAtAllRestartsIntoSafeMode) {
    tw_set_reboot_handler([](int) { longjmp(rebooted, 1); });
    if (setjmp(rebooted) == 0) {
        port_heap_fail_next_for_tests(4);  // the wanted and the default size, twice over
        start_ov(SAFE_MODE_NONE);
        ADD_FAILURE() << "start_ov returned without a heap";
    }
    tw_set_reboot_handler(nullptr);
    port_heap_fail_next_for_tests(0);
    EXPECT_EQ(safe_mode_last_request(), SAFE_MODE_NO_HEAP);
    // Nothing of the failed start stays taken: the next start works.
    start_ov(SAFE_MODE_NONE);
    cleanup_after_vm(OV_OBJ_NULL);
}

}  // namespace
