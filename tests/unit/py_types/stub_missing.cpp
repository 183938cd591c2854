// Weak stand-ins for parts of the firmware that other subsystems provide and that are not all
// on main yet: the real definitions replace these as soon as they are linked in. The str pieces
// here are ASCII-only, enough for these tests (the real ones are Unicode-aware).
#include <stdio.h>

#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/sequence.h"

#define WEAK __attribute__((weak))

WEAK ov_state_ctx_t ov_state_ctx;
extern const ov_obj_base_t ov_sys_stdout_obj;
WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {nullptr};

WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}
WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    fwrite(buf, 1, len, stdout);
}
WEAK ov_obj_t common_hal_os_stat(const char *path) {
    (void)path;
    ov_raise_OSError(2);
}
WEAK ov_obj_t ov_import_name(ov_obj_t name, ov_obj_t fromlist, ov_obj_t level) {
    ov_raise_msg(&ov_type_ImportError, nullptr);
}
WEAK ov_obj_t ov_import_from(ov_obj_t module, ov_obj_t name) {
    ov_raise_msg(&ov_type_ImportError, nullptr);
}
WEAK void ov_import_all(ov_obj_t module) {
    ov_raise_msg(&ov_type_ImportError, nullptr);
}
WEAK ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) {
    ov_raise_msg(&ov_type_NotImplementedError, nullptr);
}
WEAK void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) {
    ov_raise_msg(&ov_type_NotImplementedError, nullptr);
}
WEAK ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args_in) {
    return OV_OBJ_NULL;
}

// ---- a minimal bytearray: a mutable copy of a buffer, readable through the buffer protocol ----

static ov_int_t stub_bytearray_buffer(ov_obj_t self_in, ov_buffer_info_t *info, ov_uint_t flags) {
    const ov_obj_str_t *o = (const ov_obj_str_t *)OV_OBJ_TO_PTR(self_in);
    info->buf = (void *)o->data;
    info->len = o->len;
    info->typecode = 'B';
    return 0;
}

WEAK ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) {
    ov_obj_t b = ov_obj_new_str_copy(&ov_type_bytes, (const uint8_t *)items, n);
    ((ov_obj_str_t *)OV_OBJ_TO_PTR(b))->base.type = &ov_type_bytearray;
    return b;
}

static ov_obj_t stub_bytearray_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[0], &info, OV_BUFFER_READ);
    return ov_obj_new_bytearray(info.len, info.buf);
}

WEAK extern constinit const ov_obj_type_t ov_type_bytearray = OV_TYPE_INITIALIZER(OV_QSTR_bytearray, OV_TF_NONE,
    make_new, stub_bytearray_make_new,
    buffer, stub_bytearray_buffer);

// ---- ASCII str pieces ----

WEAK void uni_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_STR) {
        print->print_strn(print->data, (const char *)data, len);
    } else if (kind == PRINT_JSON) {
        ov_str_print_json(print, data, len);
    } else {
        ov_str_print_quoted(print, data, len, false);
    }
}

WEAK ov_obj_t uni_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    size_t len;
    ov_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN:
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)len);
        case OV_UNARY_OP_HASH:
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)ov_obj_str_get_hash(self_in));
        default:
            return OV_OBJ_NULL;
    }
}

WEAK ov_obj_t str_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL || ov_obj_is_type(index, &ov_type_slice)) {
        return OV_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    size_t i = ov_get_index(&ov_type_str, len, index, false);
    return ov_obj_new_str((const char *)data + i, 1);
}

typedef struct _stub_str_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t str;
    size_t cur;
} stub_str_it_t;

static ov_obj_t stub_str_it_iternext(ov_obj_t self_in) {
    stub_str_it_t *self = (stub_str_it_t *)OV_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self->str, &len);
    if (self->cur < len) {
        return ov_obj_new_str((const char *)data + self->cur++, 1);
    }
    return OV_OBJ_STOP_ITERATION;
}

WEAK ov_obj_t ov_obj_new_str_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf) {
    stub_str_it_t *o = (stub_str_it_t *)iter_buf;
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = stub_str_it_iternext;
    o->str = str;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

// Empty method tables: the tests call encode, decode, hex and fromhex through their function objects.
static const ov_rom_map_elem_t stub_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_NONE},
};
WEAK extern const ov_obj_dict_t ov_obj_str_locals_dict = {{&ov_type_dict}, {1, 1, 1, 1, 1, (ov_map_elem_t *)stub_locals_table}};
WEAK extern const ov_obj_dict_t ov_obj_bytes_locals_dict = {{&ov_type_dict}, {1, 1, 1, 1, 1, (ov_map_elem_t *)stub_locals_table}};
