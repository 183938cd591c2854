#include "supervisor/shared/workflow.h"

void supervisor_workflow_start(void) {}
void supervisor_workflow_reset(void) {}
void supervisor_workflow_request_background(void) {}
void supervisor_start_bluetooth(void) {}
void supervisor_stop_bluetooth(void) {}
void bleio_reset(void) {}
void supervisor_web_workflow_status(void) {}
bool supervisor_web_workflow_status_dirty(void) { return false; }
