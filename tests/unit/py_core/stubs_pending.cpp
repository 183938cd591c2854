// Weak stand-ins for parts of the runtime that other work has not finished yet; each is replaced
// by the real definition as soon as the library has one. Only what these tests touch behaves.
#include <stdlib.h>
#include <string.h>

#include "py/obj.h"
#include "py/ovprint.h"
#include "py/runtime.h"

#define WEAK __attribute__((weak))

// Gives one view of both string forms: an interned string is looked up by its number, any other is
// read from its object. The results go out through the pointers; the return value is always null
// and carries nothing.
static const ov_obj_t *str_parts(ov_obj_t o, size_t *len, const uint8_t **data) {
    if (ov_obj_is_qstr(o)) {
        *data = qstr_data(OV_OBJ_QSTR_VALUE(o), len);
    } else {
        const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(o);
        *len = s->len;
        *data = s->data;
    }
    return nullptr;
}

WEAK void uni_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data;
    str_parts(o, &len, &data);
    // Repr only adds single quotes and escapes nothing, so a text with a quote or newline inside
    // is printed raw.
    if (kind == PRINT_REPR) {
        print->print_strn(print->data, "'", 1);
    }
    print->print_strn(print->data, (const char *)data, len);
    if (kind == PRINT_REPR) {
        print->print_strn(print->data, "'", 1);
    }
}

WEAK ov_obj_t uni_unary_op(ov_unary_op_t op, ov_obj_t o) {
    size_t len;
    const uint8_t *data;
    str_parts(o, &len, &data);
    switch (op) {
        case OV_UNARY_OP_LEN:
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)len);
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_HASH:
            // The hash is computed from the bytes in both forms, so an interned string and a heap
            // string with the same text get equal hashes and can match as dictionary keys.
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)qstr_compute_hash(data, len));
        default:
            // Null tells the caller that the operation is not supported.
            return OV_OBJ_NULL;
    }
}

// Each subscript, load or store, is answered as unsupported.
WEAK ov_obj_t str_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) { return OV_OBJ_NULL; }
// Here and in the other aborting functions, a test that reaches the call ends the whole process at
// once, which is easier to trace than a made-up result.
WEAK ov_obj_t ov_obj_new_str_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf) { abort(); }
WEAK ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args) { abort(); }
// Extern is needed because a const object would otherwise be local to this file and could not be
// weak. The table pointer is null, so method lookups on strings find nothing here.
WEAK extern const ov_obj_dict_t ov_obj_str_locals_dict = {{&ov_type_dict}, {1, 1, 1, 0, 0, nullptr}};
WEAK extern const ov_obj_dict_t ov_obj_bytes_locals_dict = {{&ov_type_dict}, {1, 1, 1, 0, 0, nullptr}};
WEAK extern const ov_obj_type_t ov_type_bytearray = {{&ov_type_type}, 0, OV_QSTR_bytearray, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
WEAK ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) { abort(); }
WEAK ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) { abort(); }
WEAK ov_obj_t ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) { abort(); }
WEAK ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) { abort(); }
WEAK ov_obj_t ov_import_from(ov_obj_t module, qstr name) { abort(); }
WEAK void ov_import_all(ov_obj_t module) { abort(); }
