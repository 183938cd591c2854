// The status line: one line of text (network state, running file or last error, firmware version)
// sent as a terminal title sequence to the console and to the display terminal.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/serial.h"

#include "py/version.h"

// The firmware version shown in the status line.
#define TARNWICK_FIRMWARE_VERSION TW_FIRMWARE_VERSION

typedef struct {
    ov_obj_base_t base;
    bool console;
    bool display;
    bool updated;  // a line was written at least once
} supervisor_status_bar_obj_t;

extern const ov_obj_type_t supervisor_status_bar_type;  // supervisor.StatusBar
extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void supervisor_status_bar_init(void);
void supervisor_status_bar_request_update(bool force);
void supervisor_status_bar_update(void);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool on);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool on);

// From the display terminal.
void terminalio_terminal_clear_status_bar(void);
// The file part of the line: the running file, the last error, or "Done".
void supervisor_execution_status(void);
