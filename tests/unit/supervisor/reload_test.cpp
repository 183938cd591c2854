// Autoreload: the first change stops the program, later ones push the new run out; suspended and
// disabled changes are lost.
#include <gtest/gtest.h>

#include "py/runtime.h"
#include "rtos/kernel.h"
#include "supervisor/shared/reload.h"

namespace {

// Drives autoreload through trigger, suspend, resume, enable and disable, and watches whether the
// reload exception is pending, whether a change is remembered and whether it is ready to run. All
// of this state is global, so the fixture lifts the suspensions, enables autoreload and clears the
// exception before each test, and resets it afterwards.
bool reload_pending_exception(void) {
    return OV_STATE_VM(ov_pending_exception) == OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception));
}

struct Autoreload : ::testing::Test {
    void SetUp() override {
        OV_STATE_VM(ov_pending_exception) = OV_OBJ_NULL;
        // Resuming takes a mask of reasons; 0xf lifts the four lowest bits at once, whichever of
        // them are set.
        autoreload_resume(0xf);
        autoreload_enable();
        set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        OV_STATE_VM(ov_pending_exception) = OV_OBJ_NULL;
        autoreload_reset();
    }
};

TEST_F(Autoreload, WritesStopAtOnceAndRunAgainAfterTheLastSettles) {
    autoreload_trigger();
    EXPECT_TRUE(reload_pending_exception());
    EXPECT_EQ(get_run_reason(), RUN_REASON_AUTO_RELOAD);
    OV_STATE_VM(ov_pending_exception) = OV_OBJ_NULL;  // the program took it and ended
    k_msleep(300);
    autoreload_trigger();
    EXPECT_FALSE(reload_pending_exception()) << "only the first change stops the program";
    // By now 800 ms have passed since the first change but only 500 since the second, so "not
    // ready" proves that the second one restarted the wait. The next 300 ms bring it to 800, past
    // the 750.
    k_msleep(500);
    EXPECT_FALSE(autoreload_ready()) << "750 ms count from the last change";
    k_msleep(300);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(Autoreload, SuspendedOrDisabledChangesAreLost) {
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL | AUTORELOAD_SUSPEND_USB);
    autoreload_trigger();
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    // Each reason has its own bit: lifting USB leaves REPL in force.
    EXPECT_EQ(autoreload_suspend_mask(), uint32_t(AUTORELOAD_SUSPEND_REPL));
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    EXPECT_FALSE(autoreload_pending()) << "resuming does not replay a lost change";
    autoreload_disable();
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(reload_pending_exception());
}

TEST_F(Autoreload, SuspendHoldsAPendingChangeAndDisableKeepsIt) {
    autoreload_trigger();
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    k_msleep(800);
    // After 800 ms the settling time is over, so only the suspension can hold the change back.
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    autoreload_disable();
    EXPECT_TRUE(autoreload_ready());
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending()) << "enabling forgets a pending change";
}

TEST_F(Autoreload, ExplicitReloadSetsItsRunReason) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_TRUE(reload_pending_exception());
    EXPECT_EQ(get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_FALSE(autoreload_pending());
}

}  // namespace
