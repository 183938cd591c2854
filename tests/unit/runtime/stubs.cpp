// The console of these tests: output is dropped.
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime_api.h"

#define WEAK __attribute__((weak))

WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {}
WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {}

WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {&ov_type_object};
