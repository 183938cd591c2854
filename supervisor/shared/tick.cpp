#include "supervisor/shared/tick.h"

#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"

// The displays' refresh (shared-module/displayio): weak, so that programs without the display
// modules do not link them through the tick.
__attribute__((weak)) void displayio_background(void);

static background_callback_t tick_callback;
static int tick_enable_count;
static uint64_t last_finished_tick;

// The drive's write-back, then the displays' refreshes, then the port.
static void supervisor_background_tick(void *data) {
    (void)data;
    port_start_background_tick();
    assert_heap_ok();
    filesystem_background();
    if (displayio_background != nullptr) displayio_background();
    port_background_tick();
    assert_heap_ok();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

// Interrupt context: the drive's write-back countdown, then the rest on the main thread.
void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_enable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) port_enable_tick();
    tick_enable_count++;
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0) tick_enable_count--;
    if (tick_enable_count == 0) port_disable_tick();
    common_hal_mcu_enable_interrupts();
}

int supervisor_tick_enable_count(void) { return tick_enable_count; }
uint64_t supervisor_last_finished_tick(void) { return last_finished_tick; }

uint64_t supervisor_ticks_ms64(void) { return port_get_raw_ticks(nullptr) * 125 >> 7; }
uint32_t supervisor_ticks_ms32(void) { return uint32_t(supervisor_ticks_ms64()); }
