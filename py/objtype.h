// Classes, instances and the native-self rule.
//
// A class statement makes a type record on the heap whose slots are the instance operations of
// py/objtype.cpp; they look the matching special method up along the class and its bases
// (depth-first, left to right) and call it. A class may derive from one native type; its
// instances then carry one extra word, the native sub-object, which holds the marker
// ov_native_base_init_wrapper_obj until the native object has been made (by super().__init__() or,
// failing that, right after __init__ returns).
//
// The native-self rule: a native method or protocol function that may receive an instance of a
// user subclass reaches its own object only through ov_obj_native_self(self, &its_type). The
// helper returns the object itself for the exact type (the fast path), the native sub-object for
// an instance of a subclass, raises NotImplementedError while that sub-object is still the marker
// and TypeError for anything else. No native slot ever sees the marker or a foreign object:
// ov_obj_cast_to_native_base, which it uses, raises that NotImplementedError itself rather than
// return the marker, so older callers of the cast are covered too.
#pragma once

#include "py/obj.h"

// super(type, obj)
typedef struct _ov_obj_super_t {
    ov_obj_base_t base;
    ov_obj_t type;
    ov_obj_t obj;
} ov_obj_super_t;

// staticmethod(f) and classmethod(f); constant tables use ov_rom_obj_static_class_method_t of the
// same layout.
typedef struct _ov_obj_static_class_method_t {
    ov_obj_base_t base;
    ov_obj_t fun;
} ov_obj_static_class_method_t;

// property(fget, fset, fdel): absent functions are None. Native types define constant ones.
typedef struct _ov_obj_property_t {
    ov_obj_base_t base;
    ov_obj_t proxy[3];
} ov_obj_property_t;

// The method form that a lookup fills: (function, self) or (value, null).
typedef struct _ov_obj_class_lookup_t {
    ov_obj_t obj;  // the instance, or the class itself when is_type
    qstr attr;
    size_t slot_offset;  // offsetof(ov_obj_type_t, slot_index_<slot>) of the native slot, or 0
    ov_obj_t *dest;
    bool is_type;
} ov_obj_class_lookup_t;
#define OV_OBJ_CLASS_SLOT(f) offsetof(ov_obj_type_t, slot_index_##f)

extern const ov_obj_fun_builtin_var_t ov_native_base_init_wrapper_obj;
#define OV_OBJ_NATIVE_MARKER (OV_OBJ_FROM_PTR(&ov_native_base_init_wrapper_obj))

static inline bool ov_obj_is_class_type(const ov_obj_type_t *t) { return (t->flags & OV_TF_CLASS) != 0; }
static inline bool ov_obj_is_instance(ov_obj_t o) {
    return ov_obj_is_obj(o) && o != OV_OBJ_NULL && ov_obj_is_class_type(ov_obj_get_type(o));
}

// Classes.
ov_obj_t ov_obj_new_type(qstr name, ov_obj_t bases_tuple, ov_obj_t locals_dict);
void ov_obj_class_lookup(ov_obj_class_lookup_t *lookup, const ov_obj_type_t *type);
ov_obj_instance_t *ov_obj_new_instance(const ov_obj_type_t *cls, const ov_obj_type_t **native_base);
size_t ov_obj_instance_count_native_bases(const ov_obj_type_t *type, const ov_obj_type_t **last_native_base);
bool ov_obj_instance_is_callable(ov_obj_t self_in);
ov_obj_t ov_obj_is_subclass(ov_obj_t object, ov_obj_t classinfo);
ov_obj_t ov_builtin_isinstance(ov_obj_t object, ov_obj_t classinfo);
ov_obj_t ov_builtin_issubclass(ov_obj_t object, ov_obj_t classinfo);
OV_DECLARE_CONST_FUN_OBJ_2(ov_builtin_isinstance_obj);
OV_DECLARE_CONST_FUN_OBJ_2(ov_builtin_issubclass_obj);

// The instance slots of class types.
ov_obj_t ov_obj_instance_make_new(const ov_obj_type_t *self, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_obj_instance_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_instance_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest);
// The rest of an instance's attribute load once its own members are known not to hold attr (the
// class and its bases, accessors, __getattr__); dest as for ov_load_method_maybe.
void ov_obj_instance_load_non_member(ov_obj_t self_in, qstr attr, ov_obj_t *dest);
ov_obj_t ov_obj_instance_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf);

// The native-self rule (see the top of this file).
[[noreturn]] void ov_obj_native_self_error(ov_obj_t self_in, const ov_obj_type_t *native_type);
void ov_obj_assert_native_inited(ov_obj_t native);
static inline ov_obj_t ov_obj_native_self(ov_obj_t self_in, const ov_obj_type_t *native_type) {
    if (OV_LIKELY(ov_obj_is_exact_type(self_in, native_type))) {
        return self_in;
    }
    ov_obj_t native = ov_obj_cast_to_native_base(self_in, OV_OBJ_FROM_PTR(native_type));  // never the marker
    if (native == OV_OBJ_NULL) {
        ov_obj_native_self_error(self_in, native_type);
    }
    return native;
}

// property
const ov_obj_t *ov_obj_property_get(ov_obj_t self_in, size_t *n_proxy);
