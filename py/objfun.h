// Callable objects made from bytecode: functions, closures, cells, bound methods, generators.
#pragma once

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/ovstate.h"
#include "py/vm.h"

typedef struct _ov_obj_fun_bc_t {
    ov_obj_base_t base;
    const ov_module_context_t *context;
    ov_raw_code_t *const *child_table;
    const byte *bytecode;  // function data: prelude, then code
    // n_def_pos_args positional defaults, then the keyword-default dict when the function has one.
    ov_obj_t extra_args[];
} ov_obj_fun_bc_t;

typedef struct _ov_obj_cell_t {
    ov_obj_base_t base;
    ov_obj_t obj;  // null when unbound
} ov_obj_cell_t;

typedef struct _ov_obj_closure_t {
    ov_obj_base_t base;
    ov_obj_t fun;
    size_t n_closed;
    ov_obj_t closed[];
} ov_obj_closure_t;

typedef struct _ov_obj_bound_meth_t {
    ov_obj_base_t base;
    ov_obj_t meth;
    ov_obj_t self;
} ov_obj_bound_meth_t;

// pend_exc: None when idle with nothing pending, an exception to throw at the next resume, null
// while running. A finished generator has code_state.ip null.
typedef struct _ov_obj_gen_instance_t {
    ov_obj_base_t base;
    ov_obj_t pend_exc;
    ov_code_state_t code_state;
} ov_obj_gen_instance_t;

extern const ov_obj_type_t ov_type_closure;
extern const ov_obj_type_t ov_type_cell;

// def_args: null or {positional defaults tuple or null, keyword defaults dict or null}.
ov_obj_t ov_obj_new_fun_bc(const ov_obj_t *def_args, const byte *bytecode, const ov_module_context_t *context,
                           ov_raw_code_t *const *child_table);
qstr ov_obj_fun_get_name(ov_obj_t fun);
// The call slot of bytecode functions (the VM calls it directly for a function it knows to be one).
ov_obj_t ov_obj_fun_bc_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_obj_new_closure(ov_obj_t fun, size_t n_closed, const ov_obj_t *closed);
static inline ov_obj_t ov_obj_cell_get(ov_obj_t cell) { return ((ov_obj_cell_t *)OV_OBJ_TO_PTR(cell))->obj; }
static inline void ov_obj_cell_set(ov_obj_t cell, ov_obj_t o) { ((ov_obj_cell_t *)OV_OBJ_TO_PTR(cell))->obj = o; }

[[noreturn]] void ov_raise_recursion_depth(void);

// The C-stack depth check of ov_cstack_check, inline for the call and resume paths: the depth is
// measured at a local of the caller's frame.
static inline void ov_fun_stack_check(void) {
    if (OV_STATE_CTX(stack_limit) != 0) {
        volatile char here = 0;
        if ((size_t)(OV_STATE_CTX(stack_top) - (char *)&here) >= OV_STATE_CTX(stack_limit)) {
            ov_raise_recursion_depth();
        }
    }
}

// Resumes a generator or coroutine. Exactly one of send_value and throw_value is non-null.
ov_vm_return_kind_t ov_obj_gen_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val);
