// Weak stand-ins for runtime parts other components have not delivered yet, so the front-end
// tests link today. Each aborts when reached: the front end itself never needs them. A real
// definition anywhere in the firmware libraries takes precedence over these.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"

[[noreturn]] static void fe_missing(const char *what) {
    fprintf(stderr, "front-end test: %s is not available in this build\n", what);
    abort();
}

#define FE_WEAK __attribute__((weak))

FE_WEAK ov_state_ctx_t ov_state_ctx;
extern const ov_obj_dict_t ov_obj_str_locals_dict;
FE_WEAK extern const ov_obj_dict_t ov_obj_str_locals_dict = {};
FE_WEAK extern const ov_obj_dict_t ov_obj_bytes_locals_dict = {};
extern const ov_obj_type_t ov_type_bytearray;
FE_WEAK extern const ov_obj_type_t ov_type_bytearray = {};
FE_WEAK extern const ov_obj_type_t ov_type_module = {};

FE_WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
FE_WEAK void ov_stream_write_adaptor(void *, const char *, size_t) { fe_missing("stream write"); }
FE_WEAK ov_obj_t ov_import_name(qstr, ov_obj_t, ov_obj_t) { fe_missing("import"); }
FE_WEAK ov_obj_t ov_import_from(ov_obj_t, qstr) { fe_missing("import"); }
FE_WEAK void ov_import_all(ov_obj_t) { fe_missing("import"); }
FE_WEAK ov_obj_t ov_obj_new_bytearray(size_t, const void *) { fe_missing("bytearray"); }
FE_WEAK ov_obj_t ov_obj_new_set(size_t, ov_obj_t *) { fe_missing("set"); }
FE_WEAK void ov_obj_set_store(ov_obj_t, ov_obj_t) { fe_missing("set"); }
FE_WEAK ov_obj_t ov_obj_new_str_iterator(ov_obj_t, ov_obj_iter_buf_t *) { fe_missing("str iterator"); }
FE_WEAK ov_obj_t ov_obj_str_modulo_format(ov_obj_t, ov_obj_t) { fe_missing("str %"); }
FE_WEAK ov_obj_t str_subscr(ov_obj_t, ov_obj_t, ov_obj_t) { fe_missing("str subscript"); }
// Truth and length of str and bytes: what constant folding asks of them.
FE_WEAK ov_obj_t uni_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    size_t len;
    ov_obj_str_get_data(self_in, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)len);
        default: return OV_OBJ_NULL;
    }
}
extern const ov_obj_base_t ov_sys_stdout_obj;
FE_WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {};
FE_WEAK ov_obj_t common_hal_os_stat(const char *) { fe_missing("os.stat"); }

// str and bytes repr, enough for the tree dumps.
FE_WEAK void uni_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    size_t len;
    const char *s = ov_obj_str_get_data(self_in, &len);
    bool is_bytes = !ov_obj_is_str(self_in);
    if (kind != PRINT_REPR) {
        print->print_strn(print->data, s, len);
        return;
    }
    bool has_single = memchr(s, '\'', len) != nullptr, has_double = memchr(s, '"', len) != nullptr;
    char quote = has_single && !has_double ? '"' : '\'';
    std::string out = is_bytes ? "b" : "";
    out += quote;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == (unsigned char)quote || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f || (is_bytes && c >= 0x80)) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    out += quote;
    print->print_strn(print->data, out.data(), out.size());
}
