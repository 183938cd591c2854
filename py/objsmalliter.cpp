// The built-in iterator types enumerate, filter, map, zip and reversed. Each is its own
// iterator (OV_TF_ITER_NEXT: the iter slot is the next-item function).
#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- enumerate ----

typedef struct _ov_obj_enumerate_t {
    ov_obj_base_t base;
    ov_obj_t iter;
    // The number paired with the next item.
    ov_int_t cur;
} ov_obj_enumerate_t;

static ov_obj_t enumerate_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_iterable, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, OV_ARRAY_SIZE(allowed_args), allowed_args, vals);
    ov_obj_enumerate_t *o = ov_obj_malloc(ov_obj_enumerate_t, type);
    // The null argument asks for an iterator on the heap. It is kept in the object and outlives
    // this call, so it must not live in a buffer on the stack.
    o->iter = ov_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t enumerate_iternext(ov_obj_t self_in) {
    ov_obj_enumerate_t *self = (ov_obj_enumerate_t *)OV_OBJ_TO_PTR(self_in);
    // The item is fetched before the counter moves, so reaching the end uses up no number.
    // Enumerating 'ab' from 5 gives (5, 'a') and then (6, 'b').
    ov_obj_t next = ov_iternext(self->iter);
    if (next == OV_OBJ_STOP_ITERATION) {
        return OV_OBJ_STOP_ITERATION;
    }
    ov_obj_t items[2] = {ov_obj_new_int(self->cur++), next};
    return ov_obj_new_tuple(2, items);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_enumerate, OV_QSTR_enumerate, OV_TF_ITER_NEXT, make_new, enumerate_make_new, iternext,
                         enumerate_iternext);

// ---- filter ----

typedef struct _ov_obj_filter_t {
    ov_obj_base_t base;
    ov_obj_t fun;
    ov_obj_t iter;
} ov_obj_filter_t;

static ov_obj_t filter_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 2, 2, false);
    ov_obj_filter_t *o = ov_obj_malloc(ov_obj_filter_t, type);
    o->fun = args[0];
    o->iter = ov_getiter(args[1], nullptr);
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t filter_iternext(ov_obj_t self_in) {
    ov_obj_filter_t *self = (ov_obj_filter_t *)OV_OBJ_TO_PTR(self_in);
    ov_obj_t next;
    // One call may take several items from the source, since rejected ones are passed over until
    // one is accepted or the source ends.
    while ((next = ov_iternext(self->iter)) != OV_OBJ_STOP_ITERATION) {
        // With None as the function the item itself is tested, so filter(None, [0, 3, '']) yields
        // just 3. The function's result only decides; the item is what gets returned.
        ov_obj_t val = self->fun == ov_const_none ? next : ov_call_function_1(self->fun, next);
        if (ov_obj_is_true(val)) {
            return next;
        }
    }
    return OV_OBJ_STOP_ITERATION;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_filter, OV_QSTR_filter, OV_TF_ITER_NEXT, make_new, filter_make_new, iternext,
                         filter_iternext);

// ---- map ----

typedef struct _ov_obj_map_t {
    ov_obj_base_t base;
    // Length of iters, whose storage is part of the same allocation and is sized when the object
    // is made.
    size_t n_iters;
    ov_obj_t fun;
    ov_obj_t iters[];
} ov_obj_map_t;

static ov_obj_t map_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 2, OV_OBJ_FUN_ARGS_MAX, false);
    // One slot fewer than the arguments, because args[0] is the function and args[1] goes to
    // iters[0].
    ov_obj_map_t *o = ov_obj_malloc_var(ov_obj_map_t, iters, ov_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = ov_getiter(args[i + 1], nullptr);
    }
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t map_iternext(ov_obj_t self_in) {
    ov_obj_map_t *self = (ov_obj_map_t *)OV_OBJ_TO_PTR(self_in);
    ov_obj_t *nextses = m_new(ov_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        ov_obj_t next = ov_iternext(self->iters[i]);
        // The shortest iterable ends the map, and items already taken in this round are dropped.
        // With map(f, [1, 2], [10]) the second round takes the 2 before it finds the other list
        // exhausted.
        if (next == OV_OBJ_STOP_ITERATION) {
            m_del(ov_obj_t, nextses, self->n_iters);
            return OV_OBJ_STOP_ITERATION;
        }
        nextses[i] = next;
    }
    return ov_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_map, OV_QSTR_map, OV_TF_ITER_NEXT, make_new, map_make_new, iternext, map_iternext);

// ---- zip ----

typedef struct _ov_obj_zip_t {
    ov_obj_base_t base;
    size_t n_iters;
    ov_obj_t iters[];
} ov_obj_zip_t;

static ov_obj_t zip_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, OV_OBJ_FUN_ARGS_MAX, false);
    ov_obj_zip_t *o = ov_obj_malloc_var(ov_obj_zip_t, iters, ov_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = ov_getiter(args[i], nullptr);
    }
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t zip_iternext(ov_obj_t self_in) {
    ov_obj_zip_t *self = (ov_obj_zip_t *)OV_OBJ_TO_PTR(self_in);
    // Without this test the loop below would have no iterator to end it, and zip() would yield
    // empty tuples forever.
    if (self->n_iters == 0) {
        return OV_OBJ_STOP_ITERATION;
    }
    // The tuple is created unfilled and receives its items in place. If an iterator ends part way
    // through, the tuple is deleted, so a partly filled one does not reach the caller.
    ov_obj_t tuple = ov_obj_new_tuple(self->n_iters, nullptr);
    ov_obj_tuple_t *t = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(tuple);
    for (size_t i = 0; i < self->n_iters; i++) {
        ov_obj_t next = ov_iternext(self->iters[i]);
        if (next == OV_OBJ_STOP_ITERATION) {
            ov_obj_tuple_del(tuple);
            return OV_OBJ_STOP_ITERATION;
        }
        t->items[i] = next;
    }
    return tuple;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_zip, OV_QSTR_zip, OV_TF_ITER_NEXT, make_new, zip_make_new, iternext, zip_iternext);

// ---- reversed ----

typedef struct _ov_obj_reversed_t {
    ov_obj_base_t base;
    ov_obj_t seq;
    size_t cur;  // items left
} ov_obj_reversed_t;

static ov_obj_t reversed_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_t dest[2];
    // An object's own __reversed__ takes priority and its result is returned as it is, so the
    // outcome need not be of this type.
    ov_load_method_maybe(args[0], OV_QSTR___reversed__, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return ov_call_method_n_kw(0, 0, dest);
    }
    ov_obj_reversed_t *o = ov_obj_malloc(ov_obj_reversed_t, type);
    o->seq = args[0];
    // The length is read once, here. Items appended to the sequence afterwards are not visited,
    // since the walk starts from the old end.
    o->cur = (size_t)OV_OBJ_SMALL_INT_VALUE(ov_obj_len(args[0]));
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t reversed_iternext(ov_obj_t self_in) {
    ov_obj_reversed_t *self = (ov_obj_reversed_t *)OV_OBJ_TO_PTR(self_in);
    // At zero nothing changes, so further calls after the end keep answering stop.
    if (self->cur == 0) {
        return OV_OBJ_STOP_ITERATION;
    }
    // The count is lowered before use because it then equals the index of the last item left: a
    // length of 3 gives indexes 2, 1 and 0.
    self->cur--;
    return ov_obj_subscr(self->seq, OV_OBJ_NEW_SMALL_INT((ov_int_t)self->cur), OV_OBJ_SENTINEL);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_reversed, OV_QSTR_reversed, OV_TF_ITER_NEXT, make_new, reversed_make_new, iternext,
                         reversed_iternext);
