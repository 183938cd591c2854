// Attribute tuples: constant tuples whose word after the last item points to their field names.
#include "py/objnamedtuple.h"

#include "py/ovprint.h"
#include "py/runtime.h"

// Builds and reads tuples whose items can also be reached by field name. ov_obj_new_attrtuple puts
// the pointer to the names one slot past the counted items, and attrtuple_fields reads it back
// there for printing and attribute loads. Since len leaves that slot out, the operators, indexing
// and iteration borrowed from the plain tuple see just the items.
static const qstr_short_t *attrtuple_fields(ov_obj_tuple_t *o) {
    return (const qstr_short_t *)OV_OBJ_TO_PTR(o->items[o->len]);
}

void ov_obj_attrtuple_print_helper(const ov_print_t *print, const qstr_short_t *fields, ov_obj_tuple_t *o) {
    ov_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        // Names pair with items by position, so fields must hold at least len entries; two items
        // print as (a=1, b=2).
        ov_printf(print, "%q=", (qstr)fields[i]);
        ov_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    ov_print_str(print, ")");
}

static void ov_obj_attrtuple_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_tuple_t *o = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(o_in);
    ov_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

static void ov_obj_attrtuple_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A non-null dest[0] is not a load, and dest is then left untouched, just as it is for an
    // unknown name.
    if (dest[0] == OV_OBJ_NULL) {
        ov_obj_tuple_t *o = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(self_in);
        const qstr_short_t *fields = attrtuple_fields(o);
        for (size_t i = 0; i < o->len; i++) {
            if (fields[i] == attr) {
                dest[0] = o->items[i];
                return;
            }
        }
    }
}

// The items are copied but the names are not, so the fields array must outlive the tuple. With n =
// 2, three words are allocated, len is 2 and items[2] holds the pointer.
ov_obj_t ov_obj_new_attrtuple(const qstr_short_t *fields, size_t n, const ov_obj_t *items) {
    ov_obj_tuple_t *o = ov_obj_malloc_var(ov_obj_tuple_t, items, ov_obj_t, n + 1, &ov_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    o->items[n] = OV_OBJ_FROM_PTR(fields);
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t attrtuple_unary_op(ov_unary_op_t op, ov_obj_t o) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, unary_op)(op, o);
}
static ov_obj_t attrtuple_binary_op(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, binary_op)(op, a, b);
}
static ov_obj_t attrtuple_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_tuple, subscr)(self_in, index, value);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_attrtuple, OV_QSTR_tuple, OV_TF_NONE, print, ov_obj_attrtuple_print, unary_op,
                         attrtuple_unary_op, binary_op, attrtuple_binary_op, attr, ov_obj_attrtuple_attr, subscr,
                         attrtuple_subscr, iter, ov_obj_tuple_getiter);
