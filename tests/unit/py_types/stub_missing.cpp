// Weak stand-ins for parts of the firmware that other subsystems provide and that are not on main
// yet (sets, bytearray, import, the console streams). A weak definition here also keeps the linker
// from pulling the real one out of the library, so each goes as soon as its subsystem lands.
#include <stdio.h>

#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/sequence.h"

#define WEAK __attribute__((weak))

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
