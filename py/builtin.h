// The builtins module and the built-in functions that other components refer to.
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t ov_module_builtins;
extern const ov_obj_dict_t ov_module_builtins_globals;

OV_DECLARE_CONST_FUN_OBJ_VAR(ov_builtin___build_class___obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_builtin___repl_print___obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin___import___obj);
ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_compile_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_eval_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_exec_obj);
