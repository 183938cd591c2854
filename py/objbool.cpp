// The bool type: the immediate words False and True, which act as 0 and 1 in arithmetic.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/runtime.h"

// Runs bool as a thin layer over small integers: operators replace the operand with 0 or 1 and
// dispatch again through the runtime, so -True gives -1. Printing picks lower-case words for JSON
// and the Python spelling otherwise.
static void bool_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    bool value = self_in == ov_const_true;
    const char *text;
    if (kind == PRINT_JSON) {
        text = value ? "true" : "false";
    } else {
        text = value ? "True" : "False";
    }
    print->print_strn(print->data, text, strlen(text));
}

static ov_obj_t bool_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ov_const_false;
    }
    return ov_obj_new_bool(ov_obj_is_true(args[0]));
}

static ov_obj_t bool_unary_op(ov_unary_op_t op, ov_obj_t o_in) {
    // Length is refused here with a null result and never forwarded to the integer.
    if (op == OV_UNARY_OP_LEN) {
        return OV_OBJ_NULL;
    }
    return ov_unary_op(op, OV_OBJ_NEW_SMALL_INT(o_in == ov_const_true));
}

// Just the left operand is converted; in True + True the runtime receives 1 and the object True.
static ov_obj_t bool_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    return ov_binary_op(op, OV_OBJ_NEW_SMALL_INT(lhs_in == ov_const_true), rhs_in);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bool, OV_QSTR_bool, OV_TF_EQ_ANY_TYPE | OV_TF_JSON, make_new, bool_make_new, print,
                         bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);
