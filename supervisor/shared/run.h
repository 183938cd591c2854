// What outlives one interpreter run: whether an interpreter exists, the text of the last uncaught
// exception, the program chosen for the next run, and the capture of boot.py's console output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"
#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// ---- one run (the main loop's own) ----
// A fresh interpreter: its Python stack and heap from the port heap at the sizes the settings ask
// for (the defaults in safe mode or when the settings cannot be had).
void start_ov(safe_mode_t safe_mode);
// Tears the run down and gives its memory back. exception: the run's uncaught exception (its
// traceback text is kept), null for none, or OV_OBJ_SENTINEL to keep the previous text.
void cleanup_after_vm(ov_obj_t exception);

// ---- the interpreter of the current run ----
bool vm_is_running(void);
void supervisor_set_vm_running(bool running);

// ---- the previous traceback (port heap; survives runs) ----
// Replaces the kept text with the traceback of exc (null: no text). A text that cannot be had
// (no room on the port heap) leaves none.
void supervisor_keep_traceback(ov_obj_t exc);
void supervisor_forget_traceback(void);
// The kept text, or null.
const char *supervisor_previous_traceback(void);

// ---- the program of the next run ----
enum {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,
};

// One port-heap block: this header, then the file name and its NUL, then the working directory
// and its NUL when one is given.
typedef struct {
    uint8_t options;
    const char *working_directory;  // null: none
    const char *filename;
} supervisor_next_code_info_t;

extern supervisor_next_code_info_t *next_code_configuration;
// Drops the record (if any).
void supervisor_clear_next_code(void);
// Makes a new record (the old one is dropped first); false when the port heap has no room.
bool supervisor_set_next_code(const char *filename, size_t filename_len, const char *working_directory,
                              size_t working_directory_len, uint8_t options);

// ---- boot.py's output ----
// The capture while boot.py runs (null otherwise). It never holds more than
// SUPERVISOR_BOOT_OUTPUT_MAX bytes: text past the limit is replaced by a truncation note.
#define SUPERVISOR_BOOT_OUTPUT_MAX 512
extern vstr_t *boot_output;
// Adds console text to the capture (the console write itself happens elsewhere).
void supervisor_boot_output_write(const char *text, size_t length);
