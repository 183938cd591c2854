#include "supervisor/shared/subsystem_hooks.h"

#include "py/nlr.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/wifi/__init__.h"

void common_hal_displayio_auto_primary_display(void) {}
ov_obj_t common_hal_displayio_get_primary_display(void) { return ov_const_none; }
void common_hal_displayio_set_primary_display(ov_obj_t display) { (void)display; }
void supervisor_stop_terminal(void) {}
void supervisor_start_terminal(ov_int_t width_px, ov_int_t height_px) {
  (void)width_px;
  (void)height_px;
}
void reset_displays(void) {}
uint32_t maybe_refresh_epaperdisplay(void) { return 0; }
void supervisor_bluetooth_init(void) {}
void bleio_user_reset(void) {}
// The scan of a program never outlives its heap; the radio goes back to the web workflow.
void wifi_user_reset(void) { common_hal_wifi_user_reset(); }
void socketpool_user_reset(void) {}
void usb_setup_with_vm(void) {}
void reset_all_pins(void) {}

bool supervisor_chdir(const char *path) {
  nlr_buf_t nlr;
  if (nlr_push(&nlr) == 0) {
    common_hal_os_chdir(path);
    nlr_pop();
    return true;
  }
  return false;
}

// No display terminal: its status row has nothing to clear.
__attribute__((weak)) void terminalio_terminal_clear_status_bar(void) {}
