// Workflow start and re-arming. The USB workflow is the device set-up and the console on it; the
// web and Bluetooth workflows are not part of this build, so their hooks report that they do not
// serve and the background record never gets a function. The start is in workflow_start.cpp,
// apart, so that users of the status hooks do not link the USB device and the console.
#include "supervisor/shared/workflow.h"

#include "common-hal/_bleio/Adapter.h"
#include "supervisor/shared/background_callback.h"

static background_callback_t workflow_background_cb = {nullptr, nullptr, nullptr, nullptr};

bool supervisor_start_web_workflow(void) { return false; }
static void socketpool_socket_poll_resume(void) {}

void supervisor_workflow_request_background(void) {
    if (workflow_background_cb.fun != nullptr) {
        workflow_background_cb.data = nullptr;
        background_callback_add_core(&workflow_background_cb);
    } else {
        socketpool_socket_poll_resume();
    }
}

void supervisor_workflow_reset(void) {
    supervisor_start_bluetooth();
    if (supervisor_start_web_workflow()) {
        supervisor_workflow_request_background();
    }
}

// The Bluetooth workflow does not serve on this board: its hooks do nothing.
void supervisor_start_bluetooth(void) {}
void supervisor_stop_bluetooth(void) {}
void supervisor_bluetooth_background(void) {}

// At the workflow start and after each run and REPL stay: the adapter is reset (scan, advertising
// and the connection end) and left disabled until a program imports _bleio again.
void bleio_reset(void) {
  common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
  if (!common_hal_bleio_adapter_get_enabled(&common_hal_bleio_adapter_obj)) return;
  supervisor_stop_bluetooth();
  bleio_adapter_reset(&common_hal_bleio_adapter_obj);
  common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, false);
  supervisor_start_bluetooth();
}
void supervisor_web_workflow_status(void) {}
bool supervisor_web_workflow_status_dirty(void) { return false; }
