// Weak stand-ins for runtime parts other components have not delivered yet, so the front-end
// tests link today. Each aborts when reached: the front end itself never needs them. A real
// definition anywhere in the firmware libraries takes precedence over these.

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

FE_WEAK extern const ov_obj_type_t ov_type_module = {};

FE_WEAK void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stdout); }
FE_WEAK void ov_stream_write_adaptor(void *, const char *, size_t) { fe_missing("stream write"); }
FE_WEAK ov_obj_t ov_import_name(qstr, ov_obj_t, ov_obj_t) { fe_missing("import"); }
FE_WEAK ov_obj_t ov_import_from(ov_obj_t, qstr) { fe_missing("import"); }
FE_WEAK void ov_import_all(ov_obj_t) { fe_missing("import"); }
FE_WEAK extern const ov_obj_base_t ov_sys_stdout_obj = {};
FE_WEAK ov_obj_t common_hal_os_stat(const char *) { fe_missing("os.stat"); }
