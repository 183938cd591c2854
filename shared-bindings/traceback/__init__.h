// The traceback module: an exception printed or formatted exactly as the runtime prints an
// uncaught one, through the same printer.
#pragma once

#include "py/obj.h"

// Prints value with tb in place of its own traceback (OV_OBJ_NULL: its own; ov_const_none: none)
// and at most limit entries (0: all; positive: the outermost, negative: the innermost). With chain
// false the cause and context are left out. The exception's own traceback, cause and context are
// back in place afterwards, also when printing raises.
void shared_module_traceback_print_exception(const ov_print_t *print, ov_obj_t value, ov_obj_t tb, ov_int_t limit,
                                             bool chain);
