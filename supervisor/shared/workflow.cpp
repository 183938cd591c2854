// Workflow start and re-arming. The USB workflow is the device set-up and the console on it; the
// web workflow (supervisor/shared/web_workflow) serves once its start succeeds, and from then on
// the background record runs its passes. The Bluetooth workflow is not part of this build. The
// start is in workflow_start.cpp, apart, so that users of the status hooks do not link the USB
// device and the console.
#include "supervisor/shared/workflow.h"

#include "common-hal/_bleio/Adapter.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/web_workflow/web_workflow.h"

static background_callback_t workflow_background_cb = {nullptr, nullptr, nullptr, nullptr};

// The web workflow serves: its pass becomes the background record's function.
void supervisor_workflow_web_started(void) {
    if (workflow_background_cb.fun == nullptr) workflow_background_cb.fun = supervisor_web_workflow_background;
    supervisor_workflow_request_background();
}

void supervisor_workflow_request_background(void) {
    if (workflow_background_cb.fun != nullptr) {
        workflow_background_cb.data = nullptr;
        background_callback_add_core(&workflow_background_cb);
    }
    // Without a server there is nothing to poll: the main thread may idle.
}

void supervisor_workflow_reset(void) {
    supervisor_start_bluetooth();
    if (supervisor_start_web_workflow()) {
        supervisor_workflow_web_started();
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
