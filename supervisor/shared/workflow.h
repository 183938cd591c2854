// Workflows: the ways to reach the board besides running code (USB, web, Bluetooth). The
// Bluetooth workflow is not part of this build: its hooks do nothing.
#pragma once

// Once, after boot.py: USB device, console, Bluetooth reset, web workflow.
void supervisor_workflow_start(void);
// At the start of every run and the end of every clean-up.
void supervisor_workflow_reset(void);
void supervisor_workflow_request_background(void);
// Starts (or re-arms) the web workflow; whether it serves.
bool supervisor_start_web_workflow(void);
// After a successful start: the background record gets the web pass and a pass is requested.
void supervisor_workflow_web_started(void);
void supervisor_start_bluetooth(void);
void supervisor_stop_bluetooth(void);
void supervisor_bluetooth_background(void);
void bleio_reset(void);
// The web workflow's part of the status line, and whether it changed since it was last written.
void supervisor_web_workflow_status(void);
bool supervisor_web_workflow_status_dirty(void);

// File operations of the web workflow's file API on FAT volumes, each under the volume's
// cooperative lock. Results are FAT engine codes: FR_NO_PATH without a native FAT volume (or for
// a move across volumes), FR_WRITE_PROTECTED while the lock is taken (the USB host holds it).
#include "lib/fat/fat.h"
#include "extmod/vfs_fat.h"
// The drive lock around a workflow's own writes (see workflow_files.cpp); false while the USB host
// holds the drive.
bool supervisor_workflow_lock(fs_user_mount_t *vfs, bool *was_ignoring);
void supervisor_workflow_unlock(fs_user_mount_t *vfs, bool was_ignoring);
FRESULT supervisor_workflow_move(const char *old_path, const char *new_path);
FRESULT supervisor_workflow_mkdir(DWORD fattime, const char *path);
FRESULT supervisor_workflow_mkdir_parents(DWORD fattime, char *path);
FRESULT supervisor_workflow_delete_recursive(const char *path);
