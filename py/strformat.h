// The two formatting engines: printf-style "%" and the format method.
#pragma once

#include "py/obj.h"

// pattern % args_in for a str or bytes pattern (also declared with the str objects).
ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args_in);
// s.format(*args, **kwargs): args[0] is s; the result has s's type.
ov_obj_t ov_obj_str_format(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs);
// The engine over [str, top): fields take positional argument n from args[n + 1]; *arg_i is the
// automatic numbering counter (-1 once a field was numbered explicitly).
void ov_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i, size_t n_args,
                              const ov_obj_t *args, ov_map_t *kwargs);
OV_DECLARE_CONST_FUN_OBJ_KW(ov_obj_str_format_obj);
