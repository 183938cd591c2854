// The nestable critical section against simulated interrupts.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <atomic>

#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/safe_mode.h"
#include "tw_standin.h"

namespace {

std::atomic<bool> isr_ran;
void isr(void *) { isr_ran = true; }

void wait_for_isr() {
    for (int i = 0; i < 2000 && !isr_ran; i++) k_sleep(K_MSEC(1));
}

TEST(InterruptMask, PostedInterruptRunsOnlyAfterTheOutermostEnable) {
    isr_ran = false;
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    EXPECT_EQ(k_current_get()->sched_locked, 1);  // only the outermost level locks the scheduler
    tw_irq_post(isr, nullptr);
    k_sleep(K_MSEC(20));
    EXPECT_FALSE(isr_ran);
    common_hal_mcu_enable_interrupts();
    k_sleep(K_MSEC(20));
    EXPECT_FALSE(isr_ran);  // still masked after the first enable
    common_hal_mcu_enable_interrupts();
    wait_for_isr();
    EXPECT_TRUE(isr_ran);
    EXPECT_EQ(k_current_get()->sched_locked, 0);
}

// The critical section excludes another thread's critical section too.
TEST(InterruptMask, ExcludesOtherThreads) {
    std::atomic<int> inside{0}, overlap{0};
    auto worker = [&] {
        for (int i = 0; i < 2000; i++) {
            common_hal_mcu_disable_interrupts();
            if (inside.fetch_add(1) != 0) overlap++;
            inside.fetch_sub(1);
            common_hal_mcu_enable_interrupts();
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlap, 0);
}

// Inside an interrupt handler the section nests on the handler's own level and leaves the
// scheduler alone.
void nested_in_isr(void *) {
    common_hal_mcu_disable_interrupts();
    isr_ran = k_current_get()->sched_locked == 0;
    common_hal_mcu_enable_interrupts();
}

TEST(InterruptMask, UsableInsideAHandler) {
    isr_ran = false;
    tw_irq_run(nested_in_isr, nullptr);
    EXPECT_TRUE(isr_ran);
}

jmp_buf rebooted;
[[noreturn]] void catch_reboot(int) { longjmp(rebooted, 1); }

TEST(InterruptMask, UnmatchedEnableEntersSafeModeWithInterruptError) {
    tw_set_reboot_handler(catch_reboot);
    tw_log_set_fd(-1);
    bool reset = false;
    if (setjmp(rebooted) == 0) {
        common_hal_mcu_enable_interrupts();
    } else {
        reset = true;
    }
    tw_log_set_fd(2);
    tw_set_reboot_handler(nullptr);
    EXPECT_TRUE(reset);
    EXPECT_EQ(safe_mode_last_request(), SAFE_MODE_INTERRUPT_ERROR);
}

}  // namespace
