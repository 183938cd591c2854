// displayio.Group(*, scale=1, x=0, y=0): a list-like node of the scene tree.
#include "shared-bindings/displayio/Group.h"

#include "py/argcheck.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Scale and position are keyword-only; with none given the group sits at 0, 0 at scale 1. The new
// group starts without layers, as the constructor takes none.
static ov_obj_t group_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_scale, ARG_x, ARG_y };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_scale, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 1}},
        {OV_QSTR_x, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
        {OV_QSTR_y, OV_ARG_INT | OV_ARG_KW_ONLY, {.u_int = 0}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Zero and negative scales raise here, on the signed value and before the allocation, so the
    // cast to uint32_t below cannot wrap.
    ov_int_t scale = ov_arg_validate_int_range(args[ARG_scale].u_int, 1, 32767, OV_QSTR_scale);
    displayio_group_t *self = ov_obj_malloc(displayio_group_t, type);
    common_hal_displayio_group_construct(self, uint32_t(scale), args[ARG_x].u_int, args[ARG_y].u_int);
    return OV_OBJ_FROM_PTR(self);
}

static ov_obj_t group_get_hidden(ov_obj_t self_in) {
    return ov_obj_new_bool(common_hal_displayio_group_get_hidden(native_group(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(group_get_hidden_obj, group_get_hidden);
// Any object is accepted and judged by its truth value, so group.hidden = 1 hides the group just
// as True does.
static ov_obj_t group_set_hidden(ov_obj_t self_in, ov_obj_t hidden) {
    common_hal_displayio_group_set_hidden(native_group(self_in), ov_obj_is_true(hidden));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_set_hidden_obj, group_set_hidden);
DISPLAYIO_PROPERTY_GETSET(group_hidden_obj, group_get_hidden_obj, group_set_hidden_obj);

static ov_obj_t group_get_scale(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_scale(native_group(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(group_get_scale_obj, group_get_scale);
// The minimum is tested while the number is still signed; after the cast -1 would look like a huge
// scale and pass.
static ov_obj_t group_set_scale(ov_obj_t self_in, ov_obj_t scale) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_set_scale(self,
                                         uint32_t(ov_arg_validate_int_min(ov_obj_get_int(scale), 1, OV_QSTR_scale)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_set_scale_obj, group_set_scale);
DISPLAYIO_PROPERTY_GETSET(group_scale_obj, group_get_scale_obj, group_set_scale_obj);

static ov_obj_t group_get_x(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_x(native_group(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(group_get_x_obj, group_get_x);
static ov_obj_t group_set_x(ov_obj_t self_in, ov_obj_t x) {
    common_hal_displayio_group_set_x(native_group(self_in), ov_obj_get_int(x));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_set_x_obj, group_set_x);
DISPLAYIO_PROPERTY_GETSET(group_x_obj, group_get_x_obj, group_set_x_obj);

static ov_obj_t group_get_y(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_y(native_group(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(group_get_y_obj, group_get_y);
static ov_obj_t group_set_y(ov_obj_t self_in, ov_obj_t y) {
    common_hal_displayio_group_set_y(native_group(self_in), ov_obj_get_int(y));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_set_y_obj, group_set_y);
DISPLAYIO_PROPERTY_GETSET(group_y_obj, group_get_y_obj, group_set_y_obj);

// An append is an insert at the current length, so both take the same path into the C operation.
static ov_obj_t group_append(ov_obj_t self_in, ov_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_insert(self, common_hal_displayio_group_get_len(self), layer);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_append_obj, group_append);

// Inserts before the given index. With 3 layers, 0 puts the layer first, -1 resolves to 2 and puts
// it before the last one, 3 appends it, and 4 raises IndexError rather than being clamped as in a
// Python list.
static ov_obj_t group_insert(ov_obj_t self_in, ov_obj_t index_obj, ov_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    size_t index = len;
    // ov_get_index accepts only positions of existing layers, so an index equal to the length is
    // let through separately. This is also what makes insert(0, layer) work on an empty group. A
    // negative index becomes a huge size_t here, never equals the length and goes on to
    // ov_get_index.
    if (!(ov_obj_is_small_int(index_obj) && size_t(OV_OBJ_SMALL_INT_VALUE(index_obj)) == len)) {
        index = ov_get_index(&displayio_group_type, len, index_obj, false);
    }
    common_hal_displayio_group_insert(self, index, layer);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(group_insert_obj, group_insert);

static ov_obj_t group_index(ov_obj_t self_in, ov_obj_t layer) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_displayio_group_index(native_group(self_in), layer));
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_index_obj, group_index);

// args[0] is self, so a second argument is the index. Without it -1 is used, which resolves to the
// last layer. On an empty group no index is valid, so ov_get_index raises IndexError before
// anything is removed.
static ov_obj_t group_pop(size_t n_args, const ov_obj_t *args) {
    displayio_group_t *self = native_group(args[0]);
    ov_obj_t index_obj = n_args > 1 ? args[1] : OV_OBJ_NEW_SMALL_INT(-1);
    size_t index = ov_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index_obj, false);
    return common_hal_displayio_group_pop(self, index);
}
// The limits 1 and 2 include self, so Python callers pass no argument or one.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(group_pop_obj, 1, 2, group_pop);

// Looks the layer up and pops it by position, dropping the returned object. The result of the
// lookup goes to pop unchecked, so it must be a valid index whenever the lookup returns.
static ov_obj_t group_remove(ov_obj_t self_in, ov_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_pop(self, size_t(common_hal_displayio_group_index(self, layer)));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(group_remove_obj, group_remove);

// Sorts the group's own members list in place by handing it to the list sort, which reads key and
// reverse from kw_args.
static ov_obj_t group_sort(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    displayio_group_t *self = native_group(pos_args[0]);
    // The list sort expects a list as its first argument, so the members list takes the place of
    // self.
    ov_obj_t args[1] = {self->members};
    // n_args counts self, so more than 1 means that something was passed by position.
    if (n_args > 1) {
        ov_raise_TypeError(OV_MSG("must use keyword argument for key function"));
    }
    return ov_obj_list_sort(1, args, kw_args);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(group_sort_obj, 1, group_sort);

// Gives len(group) and truth testing; an empty group is false. OV_OBJ_NULL tells the runtime that
// the operator is not supported.
static ov_obj_t group_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT(len);
        default: return OV_OBJ_NULL;
    }
}

// Handles reading, storing and deleting one layer, told apart by value. The index is resolved
// first for all three, so -1 means the last layer in each case and an index out of range raises
// before the group changes.
static ov_obj_t group_subscr(ov_obj_t self_in, ov_obj_t index_obj, ov_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    if (ov_obj_is_type(index_obj, &ov_type_slice)) {
        ov_raise_NotImplementedError(OV_MSG("Slices not supported"));
    }
    size_t index = ov_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index_obj, false);
    if (value == OV_OBJ_SENTINEL) {
        return common_hal_displayio_group_get(self, index);
    }
    // Deleting pops the layer and ignores the returned object; the length shrinks by one and later
    // layers move down.
    if (value == OV_OBJ_NULL) {
        common_hal_displayio_group_pop(self, index);
    } else {
        common_hal_displayio_group_set(self, index, value);
    }
    return ov_const_none;
}

static const ov_rom_map_elem_t group_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_hidden), OV_ROM_PTR(&group_hidden_obj)},
    {OV_ROM_QSTR(OV_QSTR_scale), OV_ROM_PTR(&group_scale_obj)},
    {OV_ROM_QSTR(OV_QSTR_x), OV_ROM_PTR(&group_x_obj)},
    {OV_ROM_QSTR(OV_QSTR_y), OV_ROM_PTR(&group_y_obj)},
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&group_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_insert), OV_ROM_PTR(&group_insert_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&group_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&group_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&group_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_sort), OV_ROM_PTR(&group_sort_obj)},
};
static OV_DEFINE_CONST_DICT(group_locals_dict, group_locals_dict_table);

// Iteration has no code of its own: the generic iterator calls group_subscr with 0, 1, 2 and so on
// until it raises IndexError, so that error must stay. Removing a layer during a loop therefore
// makes the loop skip the one that moves into its place.
OV_DEFINE_CONST_OBJ_TYPE(displayio_group_type, OV_QSTR_Group, OV_TF_SPECIAL_ACCESSORS, make_new, group_make_new, subscr,
                         group_subscr, unary_op, group_unary_op, iter, ov_obj_generic_subscript_getiter, locals_dict,
                         &group_locals_dict);
