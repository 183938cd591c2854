// Stand-ins for what other parts of the firmware will provide, so that the interpreter links for
// these tests: the interpreter state record, and entry points these tests never reach. All weak:
// the real definitions take over as they land.
#include <cstdio>
#include <cstdlib>

#include "py/ovstate.h"
#include "py/runtime.h"

#define TW_WEAK __attribute__((weak))

TW_WEAK ov_state_ctx_t ov_state_ctx;

namespace {
[[noreturn]] void unreachable(const char *what) {
    fprintf(stderr, "py_text: %s is not available in this test\n", what);
    abort();
}
}  // namespace

extern const ov_obj_type_t ov_type_bytearray TW_WEAK;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytearray, OV_QSTR_bytes, OV_TF_NONE);
TW_WEAK ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) { unreachable("bytearray"); }
extern const ov_obj_base_t ov_sys_stdout_obj TW_WEAK;
const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
TW_WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) { unreachable("sys.stdout"); }
TW_WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
TW_WEAK ov_obj_t common_hal_os_stat(const char *path) { unreachable("os.stat"); }
TW_WEAK void ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) { unreachable("set"); }
TW_WEAK ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) { unreachable("set"); }
TW_WEAK ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) { unreachable("import"); }
TW_WEAK ov_obj_t ov_import_from(ov_obj_t module, qstr name) { unreachable("import"); }
TW_WEAK void ov_import_all(ov_obj_t module) { unreachable("import"); }
