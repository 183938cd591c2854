// Closures (a function with captured cells) and the cells themselves.
#include "py/objfun.h"
#include "py/runtime.h"

ov_obj_t ov_obj_new_cell(ov_obj_t obj) {
    ov_obj_cell_t *o = ov_obj_malloc(ov_obj_cell_t, &ov_type_cell);
    o->obj = obj;
    return OV_OBJ_FROM_PTR(o);
}

// Cells are never seen by Python code: they have no slots and no name.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_cell, 0, OV_TF_NONE);

ov_obj_t ov_obj_new_closure(ov_obj_t fun, size_t n_closed, const ov_obj_t *closed) {
    ov_obj_closure_t *o = ov_obj_malloc_var(ov_obj_closure_t, closed, ov_obj_t, n_closed, &ov_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(ov_obj_t));
    return OV_OBJ_FROM_PTR(o);
}

// Few words go on the C stack; more on the heap, freed after the call.
#define CLOSURE_STACK_WORDS (5)

static ov_obj_t closure_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_closure_t *self = (ov_obj_closure_t *)OV_OBJ_TO_PTR(self_in);
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    if (n_total <= CLOSURE_STACK_WORDS) {
        ov_obj_t words[CLOSURE_STACK_WORDS];
        memcpy(words, self->closed, self->n_closed * sizeof(ov_obj_t));
        if (n_total != self->n_closed) {  // args may be null when there are none (a class body)
            memcpy(words + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(ov_obj_t));
        }
        return ov_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, words);
    }
    ov_obj_t *words = m_new(ov_obj_t, n_total);
    memcpy(words, self->closed, self->n_closed * sizeof(ov_obj_t));
    if (n_total != self->n_closed) {
        memcpy(words + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(ov_obj_t));
    }
    ov_obj_t res = ov_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, words);
    m_del(ov_obj_t, words, n_total);
    return res;
}

static void closure_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_closure_t *self = (ov_obj_closure_t *)OV_OBJ_TO_PTR(self_in);
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    ov_load_method_maybe(self->fun, attr, dest);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_closure, OV_QSTR_closure, OV_TF_BINDS_SELF, call, closure_call, attr, closure_attr);
