// The path pass of the .orv verifier: follows every path through one function's bytecode the way
// the VM would run it and proves each instruction finds the words it needs.
//
// Each value-stack slot and each local carries a kind: which sorts of word it can hold (the null
// word, None, a small int, an interned string, a tuple/list/dict/set built here, an exception, a
// cell, any other object), or one of the VM's own words (the return and unwinding markers a
// finally receives, the code address an unwinding jump carries, the four words of an iterator kept
// on the stack). The handler records are tracked exactly (kind, handler, stack depth), so the
// unwinding of RETURN_VALUE, UNWIND_JUMP and END_FINALLY is followed step by step: a destination
// is only ever taken from a word the verifier saw pushed for it.
#pragma once

#include <stdint.h>

#include "py/bc.h"
#include "py/obj.h"
#include "py/qstr.h"

typedef struct _ov_flow_input_t {
    const byte *code;
    uint32_t code_len;
    uint32_t room;      // value-stack words the state leaves below the locals
    uint32_t n_locals;  // local slots the code, its arguments and cells can name
    uint32_t n_exc;     // handler records the state has room for
    const ov_bc_signature_t *sig;
    const byte *arg_names;  // qstr-table index of each argument's name ("*": a closed-over cell)
    const qstr_short_t *qstr_table;
    const byte *cells;  // n_cell local numbers made cells at entry
    uint32_t n_cell;
    const ov_obj_t *obj_table;
    uint32_t n_obj;
    uint32_t n_children;
    const uint8_t *child_need_cells;  // per child: leading arguments it uses as cells
} ov_flow_input_t;

// True when every path is sound. *need_cells: how many leading positional arguments the code uses
// as cells (they must come from a closure that passes cells there).
bool ov_flow_verify(const ov_flow_input_t *in, uint32_t *need_cells);
