// property, staticmethod and classmethod: the wrappers that attribute lookup unwraps.
#include "py/objtype.h"

#include "py/runtime_api.h"

// ---- staticmethod / classmethod ----
static ov_obj_t static_class_method_make_new(const ov_obj_type_t *self, size_t n_args, size_t n_kw,
                                             const ov_obj_t *args) {
    // This check has to come first, because args[0] is read below without another test. It demands
    // exactly one positional argument and no keywords.
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_static_class_method_t *o = ov_obj_malloc(ov_obj_static_class_method_t, self);
    o->fun = args[0];
    return OV_OBJ_FROM_PTR(o);
}

// This type and the next share one constructor and one layout. The type pointer stored in base is
// all that tells the two wrappers apart.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_staticmethod, OV_QSTR_staticmethod, OV_TF_NONE, make_new,
                         static_class_method_make_new);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_classmethod, OV_QSTR_classmethod, OV_TF_NONE, make_new, static_class_method_make_new);

// ---- property ----
// property(fget=None, fset=None, fdel=None, doc=None): the functions by position only; doc, which
// is not kept, also by keyword.
static ov_obj_t property_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 4, true);
    // Keywords follow the positional arguments as name and value pairs. For property(f, doc="x"),
    // n_args is 1, so the name is args[1] and its value args[2].
    for (size_t i = 0; i < n_kw; i++) {
        if (args[n_args + 2 * i] != OV_OBJ_NEW_QSTR(OV_QSTR_doc)) {
            ov_raise_TypeError_varg(OV_MSG("unexpected keyword argument '%q'"),
                                    ov_obj_str_get_qstr(args[n_args + 2 * i]));
        }
    }
    ov_obj_property_t *o = ov_obj_malloc(ov_obj_property_t, type);
    // A fourth positional argument passes the count check but is dropped here, since only three
    // functions are stored.
    for (size_t i = 0; i < 3; i++) {
        o->proxy[i] = i < n_args ? args[i] : ov_const_none;
    }
    return OV_OBJ_FROM_PTR(o);
}

// Copies the three functions into a new property and replaces one. The original stays as it was,
// so a property shared with a base class, or a constant one, can be extended without changing it.
static ov_obj_t property_with(ov_obj_t self_in, size_t which, ov_obj_t fun) {
    ov_obj_property_t *o = ov_obj_malloc(ov_obj_property_t, &ov_type_property);
    memcpy(o->proxy, ((const ov_obj_property_t *)OV_OBJ_TO_PTR(self_in))->proxy, sizeof(o->proxy));
    o->proxy[which] = fun;
    return OV_OBJ_FROM_PTR(o);
}

// The index is the position in proxy: 0 for fget, 1 for fset and 2 for fdel.
static ov_obj_t property_getter(ov_obj_t self_in, ov_obj_t fun) { return property_with(self_in, 0, fun); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static ov_obj_t property_setter(ov_obj_t self_in, ov_obj_t fun) { return property_with(self_in, 1, fun); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static ov_obj_t property_deleter(ov_obj_t self_in, ov_obj_t fun) { return property_with(self_in, 2, fun); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const ov_rom_map_elem_t property_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_getter), OV_ROM_PTR(&property_getter_obj)},
    {OV_ROM_QSTR(OV_QSTR_setter), OV_ROM_PTR(&property_setter_obj)},
    {OV_ROM_QSTR(OV_QSTR_deleter), OV_ROM_PTR(&property_deleter_obj)},
};
static OV_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_property, OV_QSTR_property, OV_TF_NONE, make_new, property_make_new, locals_dict,
                         &property_locals_dict);

// The result points into the property object itself, not to a copy, so it must not be used after
// that object is gone.
const ov_obj_t *ov_obj_property_get(ov_obj_t self_in, size_t *n_proxy) {
    *n_proxy = 3;
    return ((const ov_obj_property_t *)OV_OBJ_TO_PTR(self_in))->proxy;
}
