#include "supervisor/shared/safe_mode.h"

#include "py/services.h"

#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "supervisor/port.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

static safe_mode_t _safe_mode;
static safe_mode_t last_request;
static void (*stop_hook)(void);

safe_mode_t get_safe_mode(void) { return _safe_mode; }
void set_safe_mode(safe_mode_t reason) { _safe_mode = reason; }
safe_mode_t safe_mode_last_request(void) { return last_request; }
void safe_mode_set_stop_hook_for_tests(void (*hook)(void)) { stop_hook = hook; }

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (uint32_t(reason) & 0xff) << 8);
}

// The processor's reset reason: this port cannot tell, so every start is an unknown reset, after
// which the window runs.
static bool reset_reason_runs_window(void) { return true; }

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t saved = port_get_saved_word();
    safe_mode_t stored = safe_mode_t((saved >> 8) & 0xff);
    if ((saved & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && stored != SAFE_MODE_NONE) {
        port_set_saved_word(SAFE_MODE_DATA_GUARD);
        _safe_mode = stored;
        return stored;
    }
    _safe_mode = SAFE_MODE_NONE;
    if (!reset_reason_runs_window()) return SAFE_MODE_NONE;
    // A reset during the window means the user asked for safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    bool pressed = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= 1000) break;
        new_status_color(elapsed % 250 < 125 ? YELLOW : BLACK);
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        k_msleep(int32_t(125 - elapsed % 125));
    }
    new_status_color(BLACK);
    status_led_deinit();
    if (pressed) return SAFE_MODE_USER;
    port_set_saved_word(saved);
    return SAFE_MODE_NONE;
}

// The core's fatal errors (py/services.h) restart into safe mode with the matching reason.
void ov_fatal_reset(ov_fatal_t why) {
    reset_into_safe_mode(why == OV_FATAL_GC_ALLOC_OUTSIDE_VM ? SAFE_MODE_GC_ALLOC_OUTSIDE_VM : SAFE_MODE_NLR_JUMP_FAIL);
}

void reset_into_safe_mode(safe_mode_t reason) {
    last_request = reason;
    if (_safe_mode == SAFE_MODE_NONE || _safe_mode == SAFE_MODE_BROWNOUT || reason == SAFE_MODE_NONE ||
        reason == SAFE_MODE_BROWNOUT) {
        safe_mode_on_next_reset(reason);
        reset_cpu();
    }
    // Already in a real safe mode: rebooting again would loop, so stop here.
    printk("Already in safe mode\n");
    printk("Reason: %d\n", int(reason));
    printk("Current safe mode: %d\n", int(_safe_mode));
    if (stop_hook) stop_hook();
    for (;;) k_sleep(K_FOREVER);
}
