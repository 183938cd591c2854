// None, Ellipsis and NotImplemented, and the operator method objects of dict and set.
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Prints None, Ellipsis and NotImplemented, and wraps the subscript, containment and identity
// operations as callable function objects. The two named singletons share one type, whose printer
// reads the name stored in the object, while None has a type of its own with a printer that
// depends on the print kind. The operator wrappers look up a slot on the receiver's type and call
// it, and the last argument of the subscr slot tells a load, a store and a delete apart.
static void none_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)self_in;
    ov_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_NoneType, OV_QSTR_NoneType, OV_TF_JSON, print, none_print);

static void singleton_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_singleton_t *self = (const ov_obj_singleton_t *)OV_OBJ_TO_PTR(self_in);
    ov_printf(print, "%q", (qstr)self->name);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_singleton, OV_QSTR_, OV_TF_NONE, print, singleton_print);

const ov_obj_singleton_t ov_const_ellipsis_obj = {{&ov_type_singleton}, OV_QSTR_Ellipsis};
const ov_obj_singleton_t ov_const_notimplemented_obj = {{&ov_type_singleton}, OV_QSTR_NotImplemented};

// self[key], self[key] = value, del self[key] through the type's own subscr slot (dict).
static ov_obj_t op_getitem(ov_obj_t self_in, ov_obj_t key_in) {
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    // The sentinel in the value position asks for a load, and op_delitem passes OV_OBJ_NULL there
    // for a delete, so neither marker can be a stored value.
    return OV_OBJ_TYPE_GET_SLOT(type, subscr)(self_in, key_in, OV_OBJ_SENTINEL);
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_op_getitem_obj, op_getitem);

static ov_obj_t op_setitem(ov_obj_t self_in, ov_obj_t key_in, ov_obj_t value_in) {
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    OV_OBJ_TYPE_GET_SLOT(type, subscr)(self_in, key_in, value_in);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(ov_op_setitem_obj, op_setitem);

static ov_obj_t op_delitem(ov_obj_t self_in, ov_obj_t key_in) {
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    OV_OBJ_TYPE_GET_SLOT(type, subscr)(self_in, key_in, OV_OBJ_NULL);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_op_delitem_obj, op_delitem);

// value in self, answered by the binary_op slot of self's own type (set, frozenset).
static ov_obj_t op_contains(ov_obj_t self_in, ov_obj_t value_in) {
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    // The slot is called without a presence test, so the receiver's type must supply binary_op.
    return OV_OBJ_TYPE_GET_SLOT(type, binary_op)(OV_BINARY_OP_CONTAINS, self_in, value_in);
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_op_contains_obj, op_contains);

ov_obj_t ov_identity(ov_obj_t self) { return self; }
OV_DEFINE_CONST_FUN_OBJ_1(ov_identity_obj, ov_identity);
