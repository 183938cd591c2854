// Stand-ins for parts of the image that other components have not delivered yet. Every one is weak,
// so the real definition wins as soon as it is linked; delete each when its owner lands.
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime_api.h"

#define WEAK __attribute__((weak))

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
