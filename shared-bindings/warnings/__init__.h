// The warnings module: one global filter action (the interpreter state's warnings_action) decides
// whether a warning is printed, raised or dropped. No once-only bookkeeping: every warning that
// the filter lets through is printed.
#pragma once

#include "py/obj.h"
#include "py/ovstate.h"

// category: Warning or a subclass; message: a str.
void shared_module_warnings_warn(ov_obj_t category, ov_obj_t message);
void shared_module_warnings_simplefilter(warnings_action_t action);
