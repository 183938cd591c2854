// Attributes: lookup into the method form, member conversion, loads and stores.
//
// A lookup fills dest[0..1] with (function, self) for a method and (value, null) otherwise, so a
// method call never allocates a bound method; ov_load_attr makes one only when the attribute
// escapes as a value.
#include "py/runtime_api.h"
#include "py/speedcache.h"

#include "py/builtin.h"
#include "py/objtype.h"

// Matches the exact property type only; an instance of a subclass is treated as an ordinary value.
static inline bool is_property(ov_obj_t o) { return ov_obj_is_exact_type(o, &ov_type_property); }

// proxy holds the getter, setter and deleter in that order, with None for one that isn't defined.
// A missing getter raises AttributeError, which ov_load_method_protected can turn into "not
// found".
static ov_obj_t call_property_getter(ov_obj_t property, ov_obj_t self) {
    const ov_obj_property_t *p = (const ov_obj_property_t *)OV_OBJ_TO_PTR(property);
    if (p->proxy[0] == ov_const_none) {
        ov_raise_AttributeError(OV_MSG("unreadable attribute"));
    }
    return ov_call_function_1(p->proxy[0], self);
}

// Turns a raw member found in a type into the method form. Several branches write only dest[0], so
// the caller must have set dest[1] to null beforehand. self is null when the member is loaded from
// the type itself.
void ov_convert_member_lookup(ov_obj_t self, const ov_obj_type_t *type, ov_obj_t member, ov_obj_t *dest) {
    const ov_obj_type_t *mtype = ov_obj_get_type(member);
    if (mtype->flags & OV_TF_BINDS_SELF) {
        if (mtype->flags & OV_TF_BUILTIN_FUN) {
            if (type->flags & OV_TF_CLASS) {
                dest[0] = member;  // a built-in stored in a class does not bind
                return;
            }
            // Without an instance, nothing yet guarantees that the later call passes the right
            // kind of first argument, so the function is wrapped together with its type. Members
            // of object are exempt, since every object qualifies.
            if (self == OV_OBJ_NULL && type != &ov_type_object) {
                ov_obj_checked_fun_t *checked = ov_obj_malloc(ov_obj_checked_fun_t, &ov_type_checked_fun);
                checked->type = type;
                checked->fun = member;
                dest[0] = OV_OBJ_FROM_PTR(checked);
                return;
            }
        }
        dest[0] = member;
        dest[1] = self;
    } else if (mtype == &ov_type_staticmethod) {
        dest[0] = ((const ov_obj_static_class_method_t *)OV_OBJ_TO_PTR(member))->fun;
    } else if (mtype == &ov_type_classmethod) {
        dest[0] = ((const ov_obj_static_class_method_t *)OV_OBJ_TO_PTR(member))->fun;
        // A class method receives a class: the type searched when there is no self, self when it
        // is already a type, and otherwise the type of the instance.
        if (self == OV_OBJ_NULL) {
            dest[1] = OV_OBJ_FROM_PTR(type);
        } else if (ov_obj_is_exact_type(self, &ov_type_type)) {
            dest[1] = self;
        } else {
            dest[1] = OV_OBJ_FROM_PTR(ov_obj_get_type(self));
        }
    } else if (mtype == &ov_type_property && self != OV_OBJ_NULL && !(type->flags & OV_TF_CLASS)) {
        // The getter runs during the lookup, so merely loading an attribute can run user code and
        // raise. Without an instance, or for a type flagged OV_TF_CLASS, the property object
        // itself is returned below.
        dest[0] = call_property_getter(member, self);
    } else {
        dest[0] = member;
    }
}

// Signals "not found" by leaving dest[0] null instead of raising. The order matters: __class__ and
// a stream's __next__ are answered first, then the type's attr slot, then its locals dict.
void ov_load_method_maybe(ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    dest[0] = OV_OBJ_NULL;
    dest[1] = OV_OBJ_NULL;
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    if (attr == OV_QSTR___class__) {
        dest[0] = OV_OBJ_FROM_PTR(type);
        return;
    }
    if (attr == OV_QSTR___next__ && (type->flags & OV_TF_ITER_STREAM)) {
        dest[0] = OV_OBJ_FROM_PTR(&ov_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (OV_OBJ_TYPE_HAS_SLOT(type, attr)) {
        OV_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // A slot puts the sentinel in dest[1] to ask for the locals dict search as well. It must
        // be cleared before going on, or a plain value would appear to carry a self.
        if (dest[1] != OV_OBJ_SENTINEL) {
            return;
        }
        dest[1] = OV_OBJ_NULL;
    }
    if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ov_map_t *locals = &OV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        ov_map_elem_t *elem = ov_map_lookup_name(locals, OV_OBJ_NEW_QSTR(attr));
        if (elem != nullptr) {
            if (is_property(elem->value) && !(type->flags & OV_TF_SPECIAL_ACCESSORS)) {
                return;  // properties of native types are honoured only when flagged
            }
            ov_convert_member_lookup(obj, type, elem->value, dest);
        }
    }
}

// The raising form of ov_load_method_maybe. For a type object the message gives that type's own
// name, since its type would be just "type".
void ov_load_method(ov_obj_t base, qstr attr, ov_obj_t *dest) {
    ov_load_method_maybe(base, attr, dest);
    if (OV_LIKELY(dest[0] != OV_OBJ_NULL)) {
        return;
    }
    if (ov_obj_is_exact_type(base, &ov_type_type)) {
        ov_raise_msg_varg(&ov_type_AttributeError, OV_MSG("type object '%q' has no attribute '%q'"),
                          (qstr)((const ov_obj_type_t *)OV_OBJ_TO_PTR(base))->name, attr);
    }
    ov_raise_msg_varg(&ov_type_AttributeError, OV_MSG("'%s' object has no attribute '%q'"), ov_obj_get_type_str(base),
                      attr);
}

// Only the normal path pops the handler record. After a raise it is already off the chain, so
// nlr_jump passes an unwanted exception to the next outer handler.
void ov_load_method_protected(ov_obj_t obj, qstr attr, ov_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
        if (!catch_all_exc && !ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_AttributeError))) {
            nlr_jump(nlr.ret_val);
        }
        // The lookup may have been interrupted with dest partly filled, so both words are cleared
        // to read as "not found".
        dest[0] = OV_OBJ_NULL;
        dest[1] = OV_OBJ_NULL;
    }
}

ov_obj_t ov_load_attr(ov_obj_t base, qstr attr) {
    ov_obj_t dest[2];
    ov_load_method(base, attr, dest);
    if (dest[1] == OV_OBJ_NULL) {
        return dest[0];
    }
    return ov_obj_new_bound_meth(dest[0], dest[1]);
}

void ov_load_super_method(qstr attr, ov_obj_t *dest) {
    if (!ov_obj_is_exact_type(dest[1], &ov_type_type)) {
        ov_raise_TypeError(OV_MSG("first argument to super() must be type"));
    }
    // The type and object are copied out of dest first, because the lookup clears dest[0] and
    // dest[1] before using its argument. The super object lives on the C stack and is valid only
    // during this call.
    ov_obj_super_t sup = {{&ov_type_super}, dest[1], dest[2]};
    ov_load_method(OV_OBJ_FROM_PTR(&sup), attr, dest);
}

// A null value means delete. The locals dict is searched for a property only when the type has no
// attr slot; a slot that declines leads straight to the AttributeError.
void ov_store_attr(ov_obj_t base, qstr attr, ov_obj_t value) {
    const ov_obj_type_t *type = ov_obj_get_type(base);
    if (OV_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] marks a store or delete instead of a load, and the slot reports
        // success by setting it to null.
        ov_obj_t dest[2] = {OV_OBJ_SENTINEL, value};
        OV_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == OV_OBJ_NULL) {
            return;
        }
    } else if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ov_map_t *locals = &OV_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        ov_map_elem_t *elem = ov_map_lookup(locals, OV_OBJ_NEW_QSTR(attr), OV_MAP_LOOKUP);
        if (elem != nullptr && is_property(elem->value) && base != OV_OBJ_NULL) {
            const ov_obj_t *proxy = ((const ov_obj_property_t *)OV_OBJ_TO_PTR(elem->value))->proxy;
            // A setter or deleter that is None fails both tests, so a read-only property ends in
            // the AttributeError below.
            if (value != OV_OBJ_NULL && proxy[1] != ov_const_none) {
                ov_call_function_2(proxy[1], base, value);
                return;
            }
            if (value == OV_OBJ_NULL && proxy[2] != ov_const_none) {
                ov_call_function_1(proxy[2], base);
                return;
            }
        }
    }
    ov_raise_msg_varg(&ov_type_AttributeError, OV_MSG("can't set attribute '%q'"), attr);
}
