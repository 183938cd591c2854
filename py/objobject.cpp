// The type `object`: the root of every class, with __init__ and __new__ for super() to find.
#include "py/objtype.h"

#include "py/runtime_api.h"

// Gives the root type its constructor and two methods that user classes can reach through super().
// Calling object() takes no arguments and allocates a bare object header, while __new__ creates an
// instance of the class passed to it. __init__ does nothing and returns None, so a chain of
// super().__init__() calls can end here.
static ov_obj_t object_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 0, false);
    ov_obj_base_t *o = ov_obj_malloc(ov_obj_base_t, &ov_type_object);
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t object___init__(ov_obj_t self) { return ov_const_none; }
static OV_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static ov_obj_t object___new__(ov_obj_t cls) {
    // The order matters: cls may be an object of another kind, and reading it as a type record is
    // valid only once the first test has shown that it is one.
    if (!ov_obj_is_exact_type(cls, &ov_type_type) || !ov_obj_is_class_type((const ov_obj_type_t *)OV_OBJ_TO_PTR(cls))) {
        ov_raise_TypeError(OV_MSG("__new__ arg must be a user-type"));
    }
    return OV_OBJ_FROM_PTR(ov_obj_new_instance((const ov_obj_type_t *)OV_OBJ_TO_PTR(cls), nullptr));
}
static OV_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// __new__ is a static method: super().__new__(cls) passes the class itself.
static const ov_rom_obj_static_class_method_t object___new___obj = {{&ov_type_staticmethod},
                                                                    OV_ROM_PTR(&object___new___fun_obj)};

static const ov_rom_map_elem_t object_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR___init__), OV_ROM_PTR(&object___init___obj)},
    {OV_ROM_QSTR(OV_QSTR___new__), OV_ROM_PTR(&object___new___obj)},
};
static OV_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_object, OV_QSTR_object, OV_TF_NONE, make_new, object_make_new, locals_dict,
                         &object_locals_dict);
