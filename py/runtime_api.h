// Runtime operations beyond the core headers: calls with * and **, member conversion, unpacking,
// iteration details, the class-building hook and the one road from source to running code.
//
// Calls: argument arrays are n_args positional words followed by n_kw (interned key, value)
// pairs. The method form is [function, self or null, arguments...]. A * / ** call is flattened
// into one array on the Python stack; the array is released after the call, and a non-local
// return releases it with the rest of the Python stack.
#pragma once

#include "py/obj.h"
#include "py/argcheck.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// The method-name tables hold interned-string numbers below 256.
static inline qstr ov_binary_op_name(ov_binary_op_t op) { return ov_binary_op_method_name[op]; }
static inline qstr ov_unary_op_name(ov_unary_op_t op) { return ov_unary_op_method_name[op]; }

// Calls.
// n_args_n_kw: low byte positional count, next byte keyword-pair count; after the pairs comes a
// small int whose bit i marks positional argument i as an iterable to expand; a pair with a null
// key carries a mapping to expand.
ov_obj_t ov_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ov_obj_t *args);
void ov_convert_member_lookup(ov_obj_t self, const ov_obj_type_t *type, ov_obj_t member, ov_obj_t *dest);
// The checked function: a built-in method loaded from its native type itself.
typedef struct _ov_obj_checked_fun_t {
    ov_obj_base_t base;
    const ov_obj_type_t *type;
    ov_obj_t fun;
} ov_obj_checked_fun_t;
extern const ov_obj_type_t ov_type_checked_fun;

// Unpacking into value-stack words: the first target ends at the top (items[n - 1]).
void ov_unpack_sequence(ov_obj_t seq, size_t num, ov_obj_t *items);
void ov_unpack_ex(ov_obj_t seq, size_t num, ov_obj_t *items);

// Names.
ov_obj_t ov_load_build_class(void);

// Iteration.
ov_iternext_fun_t ov_type_get_iternext(const ov_obj_type_t *type);
// The value of the last StopIteration that ended an iteration (null when it carried none).
ov_obj_t ov_stop_iteration_arg_get(void);
void ov_stop_iteration_arg_set(ov_obj_t value);

// Compile and run.
#include "py/parse.h"
struct _ov_lexer_t;
ov_obj_t ov_parse_compile_execute(struct _ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals);
