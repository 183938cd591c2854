// The console of these tests: console output goes to the host's stdout; sys.stdout is not used.
#include <cstdio>
#include <cstdlib>

#include "py/ovstate.h"
#include "py/runtime.h"

#define TW_WEAK __attribute__((weak))

namespace {
[[noreturn]] void unreachable(const char *what) {
    fprintf(stderr, "py_text: %s is not available in this test\n", what);
    abort();
}
}  // namespace

extern const ov_obj_base_t ov_sys_stdout_obj TW_WEAK;
const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
TW_WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) { unreachable("sys.stdout"); }
TW_WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
