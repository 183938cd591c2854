// Stand-ins for parts of the image that other components have not delivered yet. Every one is weak,
// so the real definition wins as soon as it is linked; delete each when its owner lands.
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime_api.h"

#define WEAK __attribute__((weak))


// ---- str: the text helper's unicode parts (byte semantics are enough for these tests) ----
WEAK void uni_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    size_t len;
    const char *data = ov_obj_str_get_data(self_in, &len);
    if (kind == PRINT_STR || kind == PRINT_EXC) {
        print->print_strn(print->data, data, len);
    } else {
        ov_str_print_quoted(print, (const uint8_t *)data, len, false);
    }
}

WEAK ov_obj_t uni_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    size_t len;
    ov_obj_str_get_data(self_in, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN:
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)len);
        default:
            return OV_OBJ_NULL;
    }
}

WEAK ov_obj_t str_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;
    }
    size_t len;
    const char *data = ov_obj_str_get_data(self_in, &len);
    size_t i = ov_get_index(&ov_type_str, len, index, false);
    return ov_obj_new_str(data + i, 1);
}

namespace {
struct str_iter_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t str;
    size_t pos;
};
ov_obj_t str_iter_next(ov_obj_t self_in) {
    str_iter_t *self = (str_iter_t *)OV_OBJ_TO_PTR(self_in);
    size_t len;
    const char *data = ov_obj_str_get_data(self->str, &len);
    if (self->pos >= len) {
        return OV_OBJ_STOP_ITERATION;
    }
    return ov_obj_new_str(data + self->pos++, 1);
}
} // namespace

WEAK ov_obj_t ov_obj_new_str_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf) {
    str_iter_t *o = (str_iter_t *)iter_buf;
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = str_iter_next;
    o->str = str;
    o->pos = 0;
    return OV_OBJ_FROM_PTR(o);
}

WEAK extern const ov_obj_dict_t ov_obj_str_locals_dict = {{&ov_type_dict}, {1, 1, 1, 0, 0, nullptr}};
WEAK extern const ov_obj_dict_t ov_obj_bytes_locals_dict = {{&ov_type_dict}, {1, 1, 1, 0, 0, nullptr}};

WEAK ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args_in) {
    ov_raise_NotImplementedError(nullptr);
}

// ---- sets, bytearray, imports, streams, files ----
WEAK extern const ov_obj_type_t ov_type_bytearray = OV_TYPE_INITIALIZER(OV_QSTR_bytearray, OV_TF_NONE, print, nullptr);
WEAK ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) { ov_raise_NotImplementedError(nullptr); }
WEAK ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) { ov_raise_NotImplementedError(nullptr); }
WEAK void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) { ov_raise_NotImplementedError(nullptr); }
WEAK ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) { ov_raise_NotImplementedError(nullptr); }
WEAK ov_obj_t ov_import_from(ov_obj_t module, qstr name) { ov_raise_NotImplementedError(nullptr); }
WEAK void ov_import_all(ov_obj_t module) { ov_raise_NotImplementedError(nullptr); }
WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {}
WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {}

WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {&ov_type_object};
WEAK ov_obj_t common_hal_os_stat(const char *path) { ov_raise_NotImplementedError(nullptr); }
