// What the status line tells about the program: the file running now, or how the last run ended.
#pragma once

#include "py/obj.h"

// The file being run (null when none).
void supervisor_set_executing_filename(const char *filename);
// The end of a run: result code, the uncaught exception (or OV_OBJ_NULL) and its line in `filename`.
void supervisor_set_exec_result(int return_code, ov_obj_t exception, int line, const char *filename);
// Clean-up after the run forgets the exception (the line shows "Done" again).
void supervisor_clear_exec_exception(void);
