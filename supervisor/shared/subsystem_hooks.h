// Calls the supervisor makes into subsystems that this build does not have yet (displays,
// Bluetooth, Wi-Fi, sockets) and into the board's pins and processor. Each does nothing until its
// subsystem fills it in.
#pragma once

#include <stdint.h>

#include "py/obj.h"

// Displays: the primary display at start-up, reset after each run, e-paper refresh pacing
// (milliseconds until the next refresh may happen; 0 once nothing is left to do).
void common_hal_displayio_auto_primary_display(void);
ov_obj_t common_hal_displayio_get_primary_display(void);  // None when there is none
void common_hal_displayio_set_primary_display(ov_obj_t display);
// The display console (supervisor/shared/display.cpp): stopped, and started for a display size
// (sizes are clamped to 1..32767 pixels).
void supervisor_stop_terminal(void);
void supervisor_start_terminal(ov_int_t width_px, ov_int_t height_px);
void reset_displays(void);
uint32_t maybe_refresh_epaperdisplay(void);
// Bluetooth, Wi-Fi and sockets after each run.
void supervisor_bluetooth_init(void);
void bleio_user_reset(void);
void wifi_user_reset(void);
void socketpool_user_reset(void);
// USB work that needs an interpreter (none on this board).
void usb_setup_with_vm(void);
// Pins back to their reset state (nothing is claimed on this port).
void reset_all_pins(void);
// Makes path the current directory (false when it is not a directory on a mounted volume).
bool supervisor_chdir(const char *path);
