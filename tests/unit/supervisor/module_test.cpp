// The supervisor module seen from Python's side: its attributes, their checks and the tick counter.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

// Reads, stores and calls the supervisor module's attributes through the interpreter's own
// functions and compares the results with the C getters and objects behind them. Before each test
// the fixture builds a 32 KB garbage-collected heap inside the port heap, and afterwards it gives
// that block back. A store that should be refused goes through store_raises, which turns the raise
// into a type to compare. Brightness and autoreload live outside that heap, so the test that
// changes them sets them again itself.
extern const ov_obj_module_t ov_module_supervisor;
uint32_t supervisor_ticks_ms_value(void);

namespace {

class SupervisorModule : public ::testing::Test {
protected:
    // The order matters: the interpreter's heap is a block of the port heap, so the port heap
    // comes first, and gc_init must be done before the attribute load that ends the set-up.
    void SetUp() override {
        port_heap_init();
        ov_stack_set_top(port_stack_get_top());
        area = static_cast<char *>(port_malloc(32 * 1024, false));
        gc_init(area, area + 32 * 1024);
        module = OV_OBJ_FROM_PTR(&ov_module_supervisor);
        runtime = ov_load_attr(module, OV_QSTR_runtime);
    }
    void TearDown() override {
        // The reload test leaves its exception pending; cleared here, it cannot reach the next
        // test.
        OV_STATE_VM(ov_pending_exception) = OV_OBJ_NULL;
        gc_deinit();
        port_free(area);
    }
    // The type of the exception that storing value into runtime.<attr> raised, or null.
    const ov_obj_type_t *store_raises(qstr attr, ov_obj_t value) {
        nlr_buf_t nlr;
        // nlr_push returns 0 when called directly and nonzero when a raise jumps back to it, so
        // the last return is reached only after a raise. Without one, nlr_pop must unlink the
        // buffer before its stack frame goes away.
        if (nlr_push(&nlr) == 0) {
            ov_store_attr(runtime, attr, value);
            nlr_pop();
            return nullptr;
        }
        return ov_obj_get_type(OV_OBJ_FROM_PTR(nlr.ret_val));
    }
    char *area = nullptr;
    ov_obj_t module = OV_OBJ_NULL, runtime = OV_OBJ_NULL;
};

TEST_F(SupervisorModule, RuntimeAutoreloadAndBrightness) {
    autoreload_enable();
    EXPECT_EQ(ov_load_attr(runtime, OV_QSTR_autoreload), ov_const_true);
    ov_store_attr(runtime, OV_QSTR_autoreload, OV_OBJ_NEW_SMALL_INT(0));  // any truth value
    EXPECT_FALSE(autoreload_is_enabled());
    EXPECT_EQ(ov_load_attr(runtime, OV_QSTR_autoreload), ov_const_false);
    autoreload_enable();

    ov_store_attr(runtime, OV_QSTR_rgb_status_brightness, OV_OBJ_NEW_SMALL_INT(17));
    EXPECT_EQ(ov_load_attr(runtime, OV_QSTR_rgb_status_brightness), OV_OBJ_NEW_SMALL_INT(17));
    // 256 and -1 lie just outside 0 to 255 on either side. The getter below still gives 17, so a
    // refused store changes nothing.
    EXPECT_EQ(store_raises(OV_QSTR_rgb_status_brightness, OV_OBJ_NEW_SMALL_INT(256)), &ov_type_ValueError);
    EXPECT_EQ(store_raises(OV_QSTR_rgb_status_brightness, OV_OBJ_NEW_SMALL_INT(-1)), &ov_type_ValueError);
    EXPECT_EQ(get_status_brightness(), 17);
    set_status_brightness(255);

    EXPECT_EQ(ov_load_attr(runtime, OV_QSTR_usb_connected), ov_const_false);
    EXPECT_EQ(store_raises(OV_QSTR_usb_connected, ov_const_true), &ov_type_AttributeError);
    EXPECT_EQ(store_raises(OV_QSTR_ble_workflow, ov_const_true), &ov_type_NotImplementedError);
}

TEST_F(SupervisorModule, ReloadMakesTheReloadPending) {
    ov_obj_t reload = ov_load_attr(module, OV_QSTR_reload);
    EXPECT_EQ(ov_call_function_0(reload), ov_const_none);
    EXPECT_EQ(OV_STATE_VM(ov_pending_exception), OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception)));
    EXPECT_EQ(get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
}

TEST_F(SupervisorModule, TicksMsStartsJustBeforeItsFirstWrap) {
    uint32_t t = supervisor_ticks_ms_value();
    uint64_t now = supervisor_ticks_ms64();
    EXPECT_LT(t, 1u << 29);
    // The offset 0x1FFF0000 is 2**29 - 65536: at now = 0 the counter reads 536805376, and at now =
    // 65536 it wraps to 0.
    EXPECT_EQ(t, uint32_t((now + 0x1FFF0000u) & ((1u << 29) - 1)));
    // Below 60000 ms the first wrap is still ahead, so the value must lie in the last 65536 before
    // it; on a longer uptime this check is skipped.
    if (now < 60000) {
        EXPECT_GE(t, (1u << 29) - 65536u);
    }
    ov_obj_t ticks = ov_call_function_0(ov_load_attr(module, OV_QSTR_ticks_ms));
    EXPECT_GE(ov_obj_get_int(ticks), ov_int_t(t));
}

TEST_F(SupervisorModule, StatusBarPropertiesTakeTruthValues) {
    ov_obj_t bar = ov_load_attr(module, OV_QSTR_status_bar);
    EXPECT_EQ(ov_load_attr(bar, OV_QSTR_display), ov_const_true);
    ov_store_attr(bar, OV_QSTR_display, ov_const_none);
    EXPECT_EQ(ov_load_attr(bar, OV_QSTR_display), ov_const_false);
    EXPECT_FALSE(shared_module_supervisor_status_bar_obj.display);
    ov_store_attr(bar, OV_QSTR_display, OV_OBJ_NEW_SMALL_INT(5));
    EXPECT_TRUE(shared_module_supervisor_status_bar_obj.display);
}

}  // namespace
