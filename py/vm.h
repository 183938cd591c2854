// The bytecode virtual machine: one activation of a bytecode function, described by a code state.
//
// Layout of a code state: header, then `state` (n_state words: local i is state[n_state - 1 - i],
// the value stack grows upwards from state[0]), then n_exc_stack exception-stack entries. A code
// state lives on the Python stack for a call and inside the generator object for a generator.
//
// While the VM runs, code_state->ip addresses the opcode being executed, so the exception path and
// tracebacks know where an exception arose. Check points (background callbacks, then the pending
// exception) are the jumps, POP_EXCEPT_JUMP, the end of UNWIND_JUMP and CALL_METHOD; a return runs
// the background callbacks only.
#pragma once

#include "py/bc.h"
#include "py/obj.h"

struct _ov_obj_fun_bc_t;

typedef enum {
    OV_VM_RETURN_NORMAL = 0,     // the return value is at sp
    OV_VM_RETURN_YIELD = 1,      // the yielded value is at sp; ip, sp, exc_sp_idx saved
    OV_VM_RETURN_EXCEPTION = 2,  // the exception is in state[0]
} ov_vm_return_kind_t;

// One active try, finally or with block.
typedef struct _ov_exc_stack_t {
    const byte *handler;
    uintptr_t val_sp;   // value-stack pointer at entry; bit 1: entered by SETUP_FINALLY/SETUP_WITH
    ov_obj_t prev_exc;  // the exception this block's handler is handling, else null
} ov_exc_stack_t;
#define OV_EXC_SP_FINALLY ((uintptr_t)2)
#define OV_EXC_SP_PTR(e) ((ov_obj_t *)((e)->val_sp & ~OV_EXC_SP_FINALLY))
#define OV_EXC_SP_IS_FINALLY(e) (((e)->val_sp & OV_EXC_SP_FINALLY) != 0)

typedef struct _ov_code_state_t {
    struct _ov_obj_fun_bc_t *fun_bc;
    const byte *ip;
    ov_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    ov_obj_dict_t *old_globals;
    ov_obj_t state[];  // n_state words, then the exception stack
} ov_code_state_t;
static_assert(sizeof(ov_code_state_t) == 20, "code state header");

static inline ov_exc_stack_t *ov_code_state_exc_stack(ov_code_state_t *cs) {
    return (ov_exc_stack_t *)(cs->state + cs->n_state);
}
// Bytes of a code state with the given sizes.
static inline size_t ov_code_state_size(uint32_t n_state, uint32_t n_exc_stack) {
    return sizeof(ov_code_state_t) + n_state * sizeof(ov_obj_t) + n_exc_stack * sizeof(ov_exc_stack_t);
}

// Runs code_state until return, yield or an escaping exception. inject_exc: null, or an exception
// to raise at the current instruction (generator throw); at a YIELD_FROM it goes to the delegate.
ov_vm_return_kind_t ov_execute_bytecode(ov_code_state_t *code_state, ov_obj_t inject_exc);

// LOAD_SUBSCR or STORE_SUBSCR (op) with a slice built on the C stack from the two words at sp and
// step, for types with OV_TF_SUBSCR_STACK_SLICE. Returns the new stack top.
ov_obj_t *ov_build_slice_stack_allocated(byte op, ov_obj_t *sp, ov_obj_t step);

// Binds n_args positional words and n_kw (key, value) pairs (args) into a fresh code state whose
// fun_bc and n_state are set; sets ip to the first instruction.
void ov_setup_code_state(ov_code_state_t *code_state, size_t n_args, size_t n_kw, const ov_obj_t *args);

// Resumes a delegate for yield from (generators directly, other iterators through __next__, send,
// throw and close). Exactly one of send_value and throw_value is non-null.
ov_vm_return_kind_t ov_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val);

// Source line of the instruction at ip in the function's code.
size_t ov_code_state_line(const struct _ov_obj_fun_bc_t *fun, const byte *ip);
