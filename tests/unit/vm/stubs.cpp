// The console of the VM tests: output is collected, never shown.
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
