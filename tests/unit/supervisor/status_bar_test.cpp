// The status line: its sequence, the sinks it reaches, and the file part after an error.
#include <gtest/gtest.h>

#include <string>

#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/exec_status.h"
#include "supervisor/shared/status_bar.h"

// What the computer receives on the USB console (console_capture.cpp).
void console_clear(void);
std::string console_text(void);

namespace {
int display_clears;
}  // namespace

// It stands outside the unnamed namespace so that the linker can match it with callers in other
// files, and it is weak so that a strong definition takes its place. This one only counts its
// calls.
__attribute__((weak)) void terminalio_terminal_clear_status_bar(void) { display_clears++; }

namespace {

const std::string kTitleStart = "\x1b]0;\xf0\x9f\x90\x8dWi-Fi: off | ";
const std::string kTitleEnd = " | " TARNWICK_FIRMWARE_VERSION "\x1b\\";

struct StatusBar : ::testing::Test {
    void SetUp() override {
        supervisor_status_bar_init();
        supervisor_set_executing_filename(nullptr);
        supervisor_set_exec_result(0, OV_OBJ_NULL, 0, nullptr);
        // Emptied last, so that nothing the set-up itself sends counts as output of the test.
        console_clear();
        display_clears = 0;
    }
};

TEST_F(StatusBar, LineShowsRunningFileThenErrorThenDone) {
    supervisor_set_executing_filename("code.py");
    supervisor_status_bar_update();
    EXPECT_EQ(console_text(), kTitleStart + "code.py" + kTitleEnd);
    supervisor_set_executing_filename(nullptr);
    static ov_obj_base_t value_error = {&ov_type_ValueError};  // only its type is read
    ov_obj_t exc = OV_OBJ_FROM_PTR(&value_error);
    supervisor_set_exec_result(0x200, exc, 3, "code.py");
    console_clear();
    supervisor_status_bar_update();
    // The file part is line@file followed by the name of the exception's type.
    EXPECT_EQ(console_text(), kTitleStart + "3@code.py ValueError" + kTitleEnd);
    supervisor_clear_exec_exception();
    console_clear();
    supervisor_status_bar_update();
    // With neither a running file nor an exception left, the line falls back to "Done".
    EXPECT_EQ(console_text(), kTitleStart + "Done" + kTitleEnd);
    // Both sinks are on again afterwards.
    EXPECT_FALSE(serial_console_write_disable(false));
    EXPECT_FALSE(serial_display_write_disable(false));
}

TEST_F(StatusBar, ConsoleOffSendsTheEmptyTitleOnceAndThenNothing) {
    supervisor_status_bar_update();
    console_clear();
    shared_module_supervisor_status_bar_set_console(&shared_module_supervisor_status_bar_obj, false);
    EXPECT_EQ(console_text(), "\x1b]0;\x1b\\");
    shared_module_supervisor_status_bar_set_console(&shared_module_supervisor_status_bar_obj, false);
    supervisor_status_bar_update();
    // The capture was not emptied after the first switch-off, so an unchanged text proves that
    // neither the repeated switch-off nor the update sent anything.
    EXPECT_EQ(console_text(), "\x1b]0;\x1b\\");
    shared_module_supervisor_status_bar_set_display(&shared_module_supervisor_status_bar_obj, false);
    EXPECT_EQ(display_clears, 1);
}

TEST_F(StatusBar, SuspendedUpdatesWaitForResume) {
    supervisor_status_bar_suspend();
    supervisor_status_bar_update();
    supervisor_status_bar_clear();
    EXPECT_EQ(console_text(), "");
    supervisor_status_bar_resume();
    // Runs the callbacks queued so far, before the console is read. The whole line is expected
    // although a clear was the last call during the suspension.
    background_callback_run_all();
    EXPECT_EQ(console_text(), kTitleStart + "Done" + kTitleEnd);
}

}  // namespace
