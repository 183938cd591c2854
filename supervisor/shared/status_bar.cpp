/*
 * Writes the status line to the console and the display, either at once or from a background
 * callback. A request queues the callback, which redraws when a redraw was forced or the network
 * state differs from what was last written. While suspended the line is not redrawn: an update
 * turns into a forced request, and that flag stays set until resume queues the callback again. The
 * two switches in the status bar object choose the outputs, and changing one clears the old line
 * before a redraw.
 */
#include "supervisor/shared/status_bar.h"

#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/workflow.h"

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {
    {&supervisor_status_bar_type}, true, true, false};

static bool _suspended;
static bool _forced_dirty;
static background_callback_t status_bar_background_cb;

static void status_bar_background(void *data) {
    (void)data;
    if (_suspended) return;
    if (_forced_dirty || supervisor_web_workflow_status_dirty()) supervisor_status_bar_update();
}

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
}

// Without force the callback may find nothing changed and write nothing. A forced request is
// remembered until a line is really written.
void supervisor_status_bar_request_update(bool force) {
    if (force) _forced_dirty = true;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before the line is sent, so that a forced request made during the writing is kept
    // for the next callback.
    _forced_dirty = false;
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    bar->updated = true;
    // Write only to the sinks that show the line.
    bool console_was_off = serial_console_write_disable(!(bar->console && serial_connected()));
    bool display_was_off = serial_display_write_disable(!bar->display);
    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    supervisor_web_workflow_status();
    serial_write(" | ");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(TARNWICK_FIRMWARE_VERSION);
    serial_write("\x1b\\");
    // Both outputs return to their earlier state, so one that was switched off before the update
    // stays off after it.
    serial_console_write_disable(console_was_off);
    serial_display_write_disable(display_was_off);
}

void supervisor_status_bar_suspend(void) { _suspended = true; }

void supervisor_status_bar_resume(void) {
    _suspended = false;
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) serial_write("\x1b]0;\x1b\\");
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool on) {
    if (self->console == on) return;
    if (self->updated) {
        // Clear the line from the console only.
        bool display_was_off = serial_display_write_disable(true);
        supervisor_status_bar_clear();
        serial_display_write_disable(display_was_off);
    }
    self->console = on;
    supervisor_status_bar_update();
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool on) {
    if (self->display == on) return;
    if (self->updated) terminalio_terminal_clear_status_bar();
    self->display = on;
    supervisor_status_bar_update();
}
