// Stand-ins for what other parts of the firmware provide but that is not in the tree yet. Every
// definition is weak: once the real one exists it takes over, and the stand-in can be deleted.
#include <cstring>
#include <string>

#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"

#define WEAK __attribute__((weak))

// Console and standard streams: output is collected, never shown.
std::string vm_test_console;
WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { vm_test_console.append(str, len); }
WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) { vm_test_console.append(buf, len); }
extern const ov_obj_base_t ov_sys_stdout_obj WEAK;
const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
WEAK ov_obj_t common_hal_os_stat(const char *path) { return ov_const_none; }

// Import is not part of these tests.
WEAK ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) {
    ov_raise_msg_str(&ov_type_ImportError, "no import in VM tests");
}
WEAK ov_obj_t ov_import_from(ov_obj_t module, qstr name) {
    ov_raise_msg_str(&ov_type_ImportError, "no import in VM tests");
}
WEAK void ov_import_all(ov_obj_t module) { ov_raise_msg_str(&ov_type_ImportError, "no import in VM tests"); }

// Sets and bytearrays.
WEAK ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) {
    ov_raise_msg_str(&ov_type_NotImplementedError, "set");
}
WEAK void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) {
    ov_raise_msg_str(&ov_type_NotImplementedError, "set");
}
WEAK ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) {
    ov_raise_msg_str(&ov_type_NotImplementedError, "bytearray");
}
extern const ov_obj_type_t ov_type_bytearray WEAK;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytearray, OV_QSTR_object, OV_TF_NONE);
extern const ov_obj_type_t ov_type_module WEAK;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_module, OV_QSTR_object, OV_TF_NONE);
