// Console output of the drive tests goes to the host's stdout, where the tests capture it.
#include <stdio.h>

#include "py/obj.h"

#define WEAK __attribute__((weak))

WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
WEAK void ov_stream_write_adaptor(void *, const char *buf, size_t len) { fwrite(buf, 1, len, stdout); }
WEAK void ov_hal_stdout_tx_strn_cooked(const char *buf, size_t len) { fwrite(buf, 1, len, stdout); }
WEAK int ov_hal_stdin_rx_chr(void) { return 4; }
WEAK uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }
