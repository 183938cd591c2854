// The port layer: main-thread set-up, stack bounds, resets and the hooks a richer board would fill.
#include "common-hal/_bleio/Adapter.h"
#include "rtos/board.h"
#include "rtos/kernel.h"
#include "rtos/sys.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

// The main thread runs below every other application thread.
static constexpr int MAIN_THREAD_PRIORITY = 14;

// The board asks for an orderly power-off (the computer went away, the host stops it). Runs on
// the main thread between operations: whatever must survive is written out here before the
// power goes.
static void port_power_off(void) { sys_poweroff(); }

// A main thread that is computing hears of the power-off at its next background-work check.
static background_callback_t power_off_callback;
static void power_off_background(void *data) {
    (void)data;
    port_power_off();
}
static void power_fail_isr(void) { background_callback_add(&power_off_callback, power_off_background, nullptr); }

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    port_tick_timer_init();
    board_power_off_handler_set(port_power_off);
    board_power_fail_irq_set(power_fail_isr);
    return SAFE_MODE_NONE;
}

uint32_t *port_stack_get_limit(void) { return reinterpret_cast<uint32_t *>(k_current_get()->stack_info.start); }

uint32_t *port_stack_get_top(void) {
    const _thread_stack_info &s = k_current_get()->stack_info;
    return reinterpret_cast<uint32_t *>(s.start + s.size - s.delta);
}

// The interrupt semaphore of py/services.h: given when Ctrl-C is detected (interrupt context or
// another thread), taken by waits that end early on it.
K_SEM_DEFINE(ov_interrupt_sem, 0, 1);

void ov_interrupt_sem_give(void) { k_sem_give(&ov_interrupt_sem); }

bool ov_interrupt_sem_take(int32_t timeout_ms) {
    return k_sem_take(&ov_interrupt_sem, timeout_ms < 0 ? K_FOREVER : K_MSEC(timeout_ms)) == 0;
}

struct k_sem *ov_interrupt_sem_get(void) {
    return &ov_interrupt_sem;
}

void reset_cpu(void) { sys_reboot(SYS_REBOOT_WARM); }

void reset_port(void) {}
void reset_board(void) {}
void board_init(void) {}
void port_boot_info(void) {}
// The port's heap pointers outside the root range: the Bluetooth adapter's.
void port_gc_collect(void) { common_hal_bleio_gc_collect(); }
void stack_init(void) {}
void assert_heap_ok(void) {}
bool stack_ok(bool x) { return x; }
void port_set_saved_word(uint32_t word) { (void)word; }
uint32_t port_get_saved_word(void) { return 0; }
bool port_boot_button_pressed(void) { return false; }
