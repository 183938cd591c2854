// Bound methods: a function with its self, made when a method escapes as a value.
#include "py/objfun.h"
#include "py/runtime.h"

// Pairs a callable with the object it must receive as first argument. Calling the pair goes
// through ov_call_method_self_n_kw, which builds a new argument block with self in front. Hash and
// equality both work on the two stored words, and attribute loads are passed on to the callable.
ov_obj_t ov_obj_new_bound_meth(ov_obj_t meth, ov_obj_t self) {
    ov_obj_bound_meth_t *o = ov_obj_malloc(ov_obj_bound_meth_t, &ov_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_call_method_self_n_kw(ov_obj_t meth, ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // The words live on the Python stack: no heap allocation per method call.
    size_t n_words = 1 + n_args + 2 * n_kw;
    // A keyword argument takes two words, name and value: two positional and one keyword argument
    // need 1 + 2 + 2 = 5 words.
    ov_obj_t *words = (ov_obj_t *)ov_pystack_alloc(n_words * sizeof(ov_obj_t));
    words[0] = self;
    memcpy(words + 1, args, (n_args + 2 * n_kw) * sizeof(ov_obj_t));
    // Self counts as one more positional argument; n_kw is unchanged because the keyword pairs
    // still follow the positional words.
    ov_obj_t res = ov_call_function_n_kw(meth, n_args + 1, n_kw, words);
    ov_pystack_free(words);
    return res;
}

static ov_obj_t bound_meth_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_bound_meth_t *self = (ov_obj_bound_meth_t *)OV_OBJ_TO_PTR(self_in);
    return ov_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static ov_obj_t bound_meth_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_bound_meth_t *self = (ov_obj_bound_meth_t *)OV_OBJ_TO_PTR(self_in);
    if (op == OV_UNARY_OP_HASH) {
        // Equal pairs hold the same two words, so they get the same hash, as dict lookup requires.
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)(self->meth ^ self->self));
    }
    return OV_OBJ_NULL;
}

static ov_obj_t bound_meth_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    if (op != OV_BINARY_OP_EQUAL) {
        return OV_OBJ_NULL;
    }
    if (!ov_obj_is_exact_type(rhs_in, &ov_type_bound_meth)) {
        return ov_const_false;
    }
    ov_obj_bound_meth_t *lhs = (ov_obj_bound_meth_t *)OV_OBJ_TO_PTR(lhs_in);
    ov_obj_bound_meth_t *rhs = (ov_obj_bound_meth_t *)OV_OBJ_TO_PTR(rhs_in);
    // Identity decides, not value: the same method bound to two equal but distinct lists compares
    // unequal.
    return ov_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

static void bound_meth_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // stores are refused
    }
    ov_obj_bound_meth_t *self = (ov_obj_bound_meth_t *)OV_OBJ_TO_PTR(self_in);
    ov_load_method_maybe(self->meth, attr, dest);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bound_meth, OV_QSTR_bound_method, OV_TF_NONE, call, bound_meth_call, unary_op,
                         bound_meth_unary_op, binary_op, bound_meth_binary_op, attr, bound_meth_attr);
