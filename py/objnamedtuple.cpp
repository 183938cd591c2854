// collections.namedtuple: new tuple types with named fields.
#include <string.h>

#include "py/objnamedtuple.h"

#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Builds tuple types at run time whose field names sit in an array at the end of the type record.
// new_namedtuple turns its second argument into an array of strings, ov_obj_new_namedtuple_base
// stores them in the record as interned names, and ov_obj_new_namedtuple_type fills the slots. An
// instance is a tuple record whose type pointer leads back to that record, so item i belongs to
// fields[i]. nt_type is a bare cast, valid just for objects whose type has this longer layout.
static const ov_obj_namedtuple_type_t *nt_type(ov_obj_t o) {
    return (const ov_obj_namedtuple_type_t *)ov_obj_get_type(o);
}

// Scans in order and compares interned-string numbers, not text. The index found is also the
// position in the tuple's items, and with a repeated name the first one wins.
ov_int_t ov_obj_namedtuple_find_field(const ov_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return (ov_int_t)i;
        }
    }
    return -1;
}

void ov_namedtuple_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_namedtuple_type_t *type = nt_type(o_in);
    ov_printf(print, "%q(", (qstr)type->name);
    ov_obj_tuple_t *o = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(o_in);
    // o->len bounds the read of items and n_fields the read of names. Type P with x = 1 and y = 2
    // prints as P(x=1, y=2).
    for (size_t i = 0; i < o->len && i < type->n_fields; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        ov_printf(print, "%q=", type->fields[i]);
        ov_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    ov_print_str(print, ")");
}

void ov_namedtuple_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A null dest[0] on entry asks for a load; another value means a store or delete, which ends
    // in the AttributeError. An unknown name leaves dest[0] null, so the caller can see that
    // nothing was found.
    if (dest[0] == OV_OBJ_NULL) {
        ov_int_t id = ov_obj_namedtuple_find_field(nt_type(self_in), attr);
        if (id >= 0) {
            dest[0] = ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(self_in))->items[id];
        }
        return;
    }
    ov_raise_AttributeError(OV_MSG("can't set attribute"));
}

ov_obj_t ov_namedtuple_make_new(const ov_obj_type_t *type_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_namedtuple_type_t *type = (const ov_obj_namedtuple_type_t *)type_in;
    size_t num_fields = type->n_fields;
    // Fields have no defaults, so the two kinds of argument together must match the field count.
    // This also keeps the positional copy below inside items.
    if (n_args + n_kw != num_fields) {
        ov_raise_TypeError_varg(OV_MSG("function takes %d positional arguments but %d were given"), (int)num_fields,
                                (int)(n_args + n_kw));
    }
    ov_obj_tuple_t *tuple = ov_obj_malloc_var(ov_obj_tuple_t, items, ov_obj_t, num_fields, type_in);
    tuple->len = num_fields;
    for (size_t i = 0; i < n_args; i++) {
        tuple->items[i] = args[i];
    }
    // Keyword arguments follow the positional ones as name and value pairs. With n_args 1 and n_kw
    // 2, i takes 1 and 3, and the values are at 2 and 4.
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        qstr kw = ov_obj_str_get_qstr(args[i]);
        ov_int_t id = ov_obj_namedtuple_find_field(type, kw);
        if (id < 0) {
            ov_raise_TypeError_varg(OV_MSG("unexpected keyword argument '%q'"), kw);
        }
        if (tuple->items[id] != OV_OBJ_NULL) {
            ov_raise_TypeError_varg(OV_MSG("function got multiple values for argument '%q'"), kw);
        }
        tuple->items[id] = args[i + 1];
    }
    return OV_OBJ_FROM_PTR(tuple);
}

ov_obj_namedtuple_type_t *ov_obj_new_namedtuple_base(size_t n_fields, const ov_obj_t *fields) {
    // One block holds the record and its names. The checked arithmetic keeps a huge n_fields from
    // wrapping round to a small size.
    ov_obj_namedtuple_type_t *o = (ov_obj_namedtuple_type_t *)m_malloc0(
        m_checked_add(sizeof(ov_obj_namedtuple_type_t), m_checked_mul(n_fields, sizeof(qstr))));
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        if (!ov_obj_is_str(fields[i])) {
            ov_raise_TypeError_varg(OV_MSG("object '%s' isn't a tuple or list"), ov_obj_get_type_str(fields[i]));
        }
        o->fields[i] = ov_obj_str_get_qstr(fields[i]);
    }
    return o;
}

ov_obj_t ov_obj_new_namedtuple_type(qstr name, size_t n_fields, const ov_obj_t *fields) {
    ov_obj_namedtuple_type_t *o = ov_obj_new_namedtuple_base(n_fields, fields);
    ov_obj_type_t *type = (ov_obj_type_t *)o;
    const ov_obj_type_t *tuple = &ov_type_tuple;
    o->base.type = &ov_type_type;
    o->flags = OV_TF_EQ_ANY_TYPE;
    o->name = (uint16_t)name;
    // The last argument is the position in slots; 0 to 7 fill slots[8] exactly, so a further slot
    // needs a larger array in the header. The borrowed tuple functions work because instances have
    // the tuple layout.
    OV_OBJ_TYPE_SET_SLOT(type, make_new, ov_namedtuple_make_new, 0);
    OV_OBJ_TYPE_SET_SLOT(type, print, ov_namedtuple_print, 1);
    OV_OBJ_TYPE_SET_SLOT(type, unary_op, OV_OBJ_TYPE_GET_SLOT(tuple, unary_op), 2);
    OV_OBJ_TYPE_SET_SLOT(type, binary_op, OV_OBJ_TYPE_GET_SLOT(tuple, binary_op), 3);
    OV_OBJ_TYPE_SET_SLOT(type, attr, ov_namedtuple_attr, 4);
    OV_OBJ_TYPE_SET_SLOT(type, subscr, OV_OBJ_TYPE_GET_SLOT(tuple, subscr), 5);
    OV_OBJ_TYPE_SET_SLOT(type, iter, OV_OBJ_TYPE_GET_SLOT(tuple, iter), 6);
    OV_OBJ_TYPE_SET_SLOT(type, parent, (const void *)tuple, 7);
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t new_namedtuple(ov_obj_t name_in, ov_obj_t fields_in) {
    qstr name = ov_obj_str_get_qstr(name_in);
    size_t n_fields;
    ov_obj_t *fields;
    if (ov_obj_is_str(fields_in)) {
        // Split on whitespace only: "x,y" is one field.
        size_t len;
        const char *s = ov_obj_str_get_data(fields_in, &len);
        size_t count = 0;
        // The first pass counts the names to size the list. The test after skipping blanks keeps
        // trailing blanks from counting as an empty name.
        for (size_t i = 0; i < len;) {
            while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
            if (i < len) {
                count++;
                while (i < len && !(s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                    i++;
                }
            }
        }
        ov_obj_t list = ov_obj_new_list(count, nullptr);
        ov_obj_list_get(list, &n_fields, &fields);
        // The list allocation may have moved nothing, but the text is read again to stay plain.
        s = ov_obj_str_get_data(fields_in, &len);
        size_t k = 0;
        // The blank test must match the first pass, or the count would not fit the names. For "x
        // yz" the rounds take 0 to 1 and 2 to 4, giving x and yz.
        for (size_t i = 0; i < len && k < count;) {
            while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
            size_t start = i;
            while (i < len && !(s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) {
                i++;
            }
            if (i > start) {
                fields[k++] = OV_OBJ_NEW_QSTR(qstr_from_strn(s + start, i - start));
            }
        }
    } else if (ov_obj_is_exact_type(fields_in, &ov_type_tuple) || ov_obj_is_exact_type(fields_in, &ov_type_list)) {
        ov_obj_get_array(fields_in, &n_fields, &fields);
    } else {
        ov_raise_TypeError_varg(OV_MSG("object '%s' isn't a tuple or list"), ov_obj_get_type_str(fields_in));
    }
    return ov_obj_new_namedtuple_type(name, n_fields, fields);
}
OV_DEFINE_CONST_FUN_OBJ_2(ov_namedtuple_obj, new_namedtuple);
