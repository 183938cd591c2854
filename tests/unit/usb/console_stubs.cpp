// Console pieces these tests do not reach (the console comes with the supervisor).
#include <stdio.h>
#include <stdlib.h>

#include "py/obj.h"

#define WEAK __attribute__((weak))

WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
WEAK void ov_stream_write_adaptor(void *, const char *buf, size_t len) { fwrite(buf, 1, len, stdout); }
WEAK void ov_hal_stdout_tx_strn_cooked(const char *buf, size_t len) { fwrite(buf, 1, len, stdout); }
WEAK ov_obj_t common_hal_os_stat(const char *) { abort(); }
