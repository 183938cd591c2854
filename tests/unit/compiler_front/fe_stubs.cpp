// The console of the front-end tests: console output goes to the host's stdout; streams abort.

#include <stdio.h>
#include <stdlib.h>

#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"

[[noreturn]] static void fe_missing(const char *what) {
    fprintf(stderr, "front-end test: %s is not available in this build\n", what);
    abort();
}

#define FE_WEAK __attribute__((weak))

FE_WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
FE_WEAK void ov_stream_write_adaptor(void *, const char *, size_t) { fe_missing("stream write"); }
FE_WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {};
