// Raw codes and their conversion into function objects.
#include "py/emitglue.h"

#include "py/objfun.h"
#include "py/runtime.h"

// Turns compiled function data into callable objects in stages. A zeroed raw code is reserved
// first, then filled with its bytecode, child raw codes and generator or async flags. Making a
// function reads those fields to build the object and pick its type, and making a closure wraps
// such a function together with its cells.
ov_raw_code_t *ov_emit_glue_new_raw_code(void) {
    ov_raw_code_t *rc = m_new0(ov_raw_code_t, 1);
    rc->kind = OV_CODE_RESERVED;
    return rc;
}

void ov_emit_glue_assign_bytecode(ov_raw_code_t *rc, const byte *fun_data, ov_raw_code_t **children,
                                  uint32_t scope_flags) {
    rc->kind = OV_CODE_BYTECODE;
    rc->is_generator = (scope_flags & SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = fun_data;
    rc->children = children;
}

ov_obj_t ov_make_function_from_proto_fun(const void *proto_fun, const ov_module_context_t *context,
                                         const ov_obj_t *def_args) {
    const ov_raw_code_t *rc = (const ov_raw_code_t *)proto_fun;
    // Both are internal faults: the compiler and the loader only make bytecode raw codes, and the
    // VM passes either nothing or a well-formed pair.
    if (rc == nullptr || rc->kind != OV_CODE_BYTECODE) {
        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("internal error"));
    }
    if (def_args != nullptr) {
        if ((def_args[0] != OV_OBJ_NULL && !ov_obj_is_exact_type(def_args[0], &ov_type_tuple)) ||
            (def_args[1] != OV_OBJ_NULL && !ov_obj_is_exact_type(def_args[1], &ov_type_dict))) {
            ov_raise_msg(&ov_type_RuntimeError, OV_MSG("internal error"));
        }
    }
    ov_obj_t fun = ov_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    ov_obj_fun_bc_t *f = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun);
    // Async is tested first, so a raw code with both flags set becomes a coroutine wrapper; with
    // neither set, the type given by ov_obj_new_fun_bc stays.
    if (rc->is_async) {
        f->base.type = &ov_type_coro_wrap;
    } else if (rc->is_generator) {
        f->base.type = &ov_type_gen_wrap;
    }
    return fun;
}

ov_obj_t ov_make_closure_from_proto_fun(const void *proto_fun, const ov_module_context_t *context, ov_uint_t n,
                                        const ov_obj_t *args) {
    ov_obj_t fun;
    // With n = 0x102, bit 8 is set, so args[0] and args[1] are the defaults; stepping past them
    // leaves args at the first of the 2 cells (n & 0xFF).
    if (n & 0x100) {
        fun = ov_make_function_from_proto_fun(proto_fun, context, args);
        args += 2;
    } else {
        fun = ov_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return ov_obj_new_closure(fun, n & 0xFF, args);
}
