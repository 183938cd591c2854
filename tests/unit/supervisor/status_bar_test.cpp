// The status line: its sequence, the sinks it reaches, and the file part after an error.
#include <gtest/gtest.h>

#include <string>

#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/exec_status.h"
#include "supervisor/shared/status_bar.h"

namespace {
// A console stand-in with the disable flag of the real fan-out.
std::string console;
bool console_off, display_off, connected = true;
int display_clears;
}  // namespace

__attribute__((weak)) bool serial_connected(void) { return connected; }
__attribute__((weak)) bool serial_console_write_disable(bool d) {
  bool was = console_off;
  console_off = d;
  return was;
}
__attribute__((weak)) bool serial_display_write_disable(bool d) {
  bool was = display_off;
  display_off = d;
  return was;
}
__attribute__((weak)) void serial_write(const char *text) {
  if (!console_off) console += text;
}
__attribute__((weak)) void terminalio_terminal_clear_status_bar(void) { display_clears++; }

namespace {

const std::string kTitleStart = "\x1b]0;\xf0\x9f\x90\x8d | ";
const std::string kTitleEnd = " | " TARNWICK_FIRMWARE_VERSION "\x1b\\";

struct StatusBar : ::testing::Test {
  void SetUp() override {
    supervisor_status_bar_init();
    supervisor_set_executing_filename(nullptr);
    supervisor_set_exec_result(0, OV_OBJ_NULL, 0, nullptr);
    console.clear();
    console_off = display_off = false;
    connected = true;
    display_clears = 0;
  }
};

TEST_F(StatusBar, LineShowsRunningFileThenErrorThenDone) {
  supervisor_set_executing_filename("code.py");
  supervisor_status_bar_update();
  EXPECT_EQ(console, kTitleStart + "code.py" + kTitleEnd);
  supervisor_set_executing_filename(nullptr);
  static ov_obj_base_t value_error = {&ov_type_ValueError};  // only its type is read
  ov_obj_t exc = OV_OBJ_FROM_PTR(&value_error);
  supervisor_set_exec_result(0x200, exc, 3, "code.py");
  console.clear();
  supervisor_status_bar_update();
  EXPECT_EQ(console, kTitleStart + "3@code.py ValueError" + kTitleEnd);
  supervisor_clear_exec_exception();
  console.clear();
  supervisor_status_bar_update();
  EXPECT_EQ(console, kTitleStart + "Done" + kTitleEnd);
  EXPECT_FALSE(console_off);
  EXPECT_FALSE(display_off);
}

TEST_F(StatusBar, ConsoleOffSendsTheEmptyTitleOnceAndThenNothing) {
  supervisor_status_bar_update();
  console.clear();
  shared_module_supervisor_status_bar_set_console(&shared_module_supervisor_status_bar_obj, false);
  EXPECT_EQ(console, "\x1b]0;\x1b\\");
  shared_module_supervisor_status_bar_set_console(&shared_module_supervisor_status_bar_obj, false);
  supervisor_status_bar_update();
  EXPECT_EQ(console, "\x1b]0;\x1b\\");
  shared_module_supervisor_status_bar_set_display(&shared_module_supervisor_status_bar_obj, false);
  EXPECT_EQ(display_clears, 1);
}

TEST_F(StatusBar, SuspendedUpdatesWaitForResume) {
  supervisor_status_bar_suspend();
  supervisor_status_bar_update();
  supervisor_status_bar_clear();
  EXPECT_EQ(console, "");
  supervisor_status_bar_resume();
  background_callback_run_all();
  EXPECT_EQ(console, kTitleStart + "Done" + kTitleEnd);
  connected = false;  // no console: the line goes to the display only
  console.clear();
  supervisor_status_bar_update();
  EXPECT_EQ(console, "");
}

}  // namespace
