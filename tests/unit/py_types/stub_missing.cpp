// The console of these tests: sys.stdout and console output go to the host's stdout.
#include <stdio.h>

#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/sequence.h"

#define WEAK __attribute__((weak))

extern const ov_obj_base_t ov_sys_stdout_obj;
WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {nullptr};

WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
WEAK void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    fwrite(buf, 1, len, stdout);
}
