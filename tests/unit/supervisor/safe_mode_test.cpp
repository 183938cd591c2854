// Safe mode: the explanation texts, the one-second yellow window, and no reboot loop from inside
// safe mode.
#include <gtest/gtest.h>
#include <setjmp.h>

#include <string>

#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"
#include "tw_standin.h"

// Checks safe mode by its traces: console text, LED changes, log lines and the current reason. The
// message test empties the captured console before each print, so it compares the whole output.
// The window test measures ticks around a blocking wait. The last test catches the endings that do
// not return with a stop hook and a reboot handler, and takes both away again before checking.
void console_clear(void);
std::string console_text(void);

namespace {

// Expected texts are joined from these parts: a crash is kCrash, its detail, kIssue and kEnd,
// while a reason with its own explanation has neither the crash line nor kIssue.
const char kCrash[] = "\r\nYou are in safe mode because:\r\nTarnwick core code crashed hard. Whoops!\r\n";
const char kIssue[] = "\r\nPlease file an issue with your program at https://tracker.tarnwick.dev/issues.";
const char kEnd[] = "\r\nPress reset to exit safe mode.\r\n";

TEST(SafeMode, MessagesForEachKindOfReason) {
    struct Case {
        safe_mode_t reason;
        std::string expected;
    } cases[] = {
        {SAFE_MODE_NONE, ""},
        {SAFE_MODE_NO_FENLOCK,
         std::string("\r\nYou are in safe mode because:\r\nFENLOCK drive could not be found or created.") + kEnd},
        {SAFE_MODE_USER,
         std::string("\r\nYou are in safe mode because:\r\nYou pressed the reset button during boot.") + kEnd},
        {SAFE_MODE_NO_HEAP, std::string(kCrash) + "Unable to allocate to the heap." + kIssue + kEnd},
        {SAFE_MODE_SAFEMODE_PY_ERROR, std::string(kCrash) + "Unknown reason." + kIssue + kEnd},
        {safe_mode_t(42), std::string(kCrash) + "Unknown reason." + kIssue + kEnd},
    };
    // The value 42 has no text of its own and must fall back to "Unknown reason."; SAFE_MODE_NONE
    // must print nothing at all.
    for (const Case &c : cases) {
        console_clear();
        print_safe_mode_message(c.reason);
        EXPECT_EQ(console_text(), c.expected) << "reason " << int(c.reason);
    }
}

TEST(SafeMode, StartupWindowBlinksYellowForOneSecond) {
    std::string log;
    // The sink is a lambda without captures, so it reaches the local log through this static
    // pointer. The sink has to be removed before log goes out of scope.
    static std::string *sink_target;
    sink_target = &log;
    tw_log_set_sink([](const char *text, size_t n) { sink_target->append(text, n); });
    uint32_t changes = tw_status_led_changes();
    uint64_t start = supervisor_ticks_ms64();
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    uint64_t spent = supervisor_ticks_ms64() - start;
    tw_log_set_sink(nullptr);
    EXPECT_GE(spent, 1000u);
    EXPECT_LT(spent, 1300u);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NONE);
    EXPECT_EQ(tw_status_led_colour(), 0u);
    // Four yellow flashes, each followed by dark.
    uint32_t n = tw_status_led_changes() - changes;
    // Four flashes and four darks make 8 changes; one fewer is also accepted.
    EXPECT_GE(n, 7u);
    EXPECT_LE(n, 8u);
    size_t yellow = 0;
    // The change counter does not tell colours apart, so the yellow flashes are counted from the
    // log.
    for (size_t at = log.find("status LED #303000"); at != std::string::npos;
         at = log.find("status LED #303000", at + 1))
        yellow++;
    EXPECT_GE(yellow, 3u);
    EXPECT_LE(yellow, 4u);
}

jmp_buf stopped;
// Must not return: it jumps back to the setjmp in the test, which then yields 1 and takes the else
// branch.
[[noreturn]] void catch_stop(void) { longjmp(stopped, 1); }

TEST(SafeMode, SecondReasonInsideSafeModeStopsWithoutRebooting) {
    std::string log;
    static std::string *sink_target;
    sink_target = &log;
    tw_log_set_sink([](const char *text, size_t n) { sink_target->append(text, n); });
    tw_set_reboot_handler([](int) {
        ADD_FAILURE() << "rebooted";
        abort();
    });
    safe_mode_set_stop_hook_for_tests(catch_stop);
    // The mode is set first, so that the request below comes from inside safe mode.
    set_safe_mode(SAFE_MODE_NO_FENLOCK);
    bool was_stopped = false;
    if (setjmp(stopped) == 0) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    } else {
        was_stopped = true;
    }
    set_safe_mode(SAFE_MODE_NONE);
    safe_mode_set_stop_hook_for_tests(nullptr);
    tw_set_reboot_handler(nullptr);
    tw_log_set_sink(nullptr);
    EXPECT_TRUE(was_stopped);
    // The new request is logged first (9, no heap), then the mode already in force (8, no FENLOCK
    // drive).
    EXPECT_NE(log.find("Already in safe mode\nReason: 9\nCurrent safe mode: 8\n"), std::string::npos) << log;
}

}  // namespace
