// The builtins module and the built-in functions that other components refer to.
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t ov_module_builtins;
extern const ov_obj_dict_t ov_module_builtins_globals;

OV_DECLARE_CONST_FUN_OBJ_VAR(ov_builtin___build_class___obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_builtin___repl_print___obj);
// Declared so that its definition has external linkage: the attribute lookup binds it as __next__.
OV_DECLARE_CONST_FUN_OBJ_1(ov_builtin_next_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin___import___obj);
ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible);
// The names of the built-in modules of the image, plain and extensible (an alias only once), in
// table order; at most max of them.
size_t ov_module_builtin_names(qstr_short_t *names, size_t max);

// Attribute access over a zero-terminated list of names and their value words: a load gives the
// word (nothing once it is null), a store replaces it, a delete makes it null. False when attr is
// not one of the names.
bool ov_module_generic_attr(qstr attr, ov_obj_t *dest, const qstr_short_t *keys, ov_obj_t *values);

extern const ov_obj_module_t ov_module_sys;
// sys.path and the other mutable attributes of sys (py/modsys.cpp).
bool ov_module_sys_attr(qstr attr, ov_obj_t *dest);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_compile_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_eval_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_exec_obj);
