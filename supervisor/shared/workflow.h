// Workflows: the ways to reach the board besides running code (USB, web, Bluetooth). The web and
// Bluetooth workflows are not part of this build yet: their hooks do nothing.
#pragma once

void supervisor_workflow_start(void);
void supervisor_workflow_reset(void);
void supervisor_workflow_request_background(void);
void supervisor_start_bluetooth(void);
void supervisor_stop_bluetooth(void);
void bleio_reset(void);
// The web workflow's part of the status line, and whether it changed since it was last written.
void supervisor_web_workflow_status(void);
bool supervisor_web_workflow_status_dirty(void);
