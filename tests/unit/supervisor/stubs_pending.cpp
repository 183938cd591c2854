// Stand-ins for parts of the image that other components have not delivered yet, so that these
// tests can link the interpreter's exceptions and heap. Every one is weak, so the real definition
// wins as soon as it is linked; none is reached by these tests. Delete each when its owner lands.
#include <stdlib.h>

#include "py/obj.h"
#include "py/ovprint.h"

#define WEAK __attribute__((weak))

[[noreturn]] static void not_here(void) { abort(); }

WEAK ov_obj_t common_hal_os_stat(const char *) { not_here(); }
WEAK void ov_import_all(ov_obj_t) { not_here(); }
WEAK ov_obj_t ov_import_from(ov_obj_t, qstr) { not_here(); }
WEAK ov_obj_t ov_import_name(qstr, ov_obj_t, ov_obj_t) { not_here(); }
WEAK ov_obj_t ov_obj_new_bytearray(size_t, const void *) { not_here(); }
WEAK ov_obj_t ov_obj_new_set(size_t, ov_obj_t *) { not_here(); }
WEAK void ov_obj_set_store(ov_obj_t, ov_obj_t) { not_here(); }
WEAK void ov_stream_write_adaptor(void *, const char *, size_t) { not_here(); }
extern const ov_obj_base_t ov_sys_stdout_obj;
extern const ov_obj_base_t ov_sys_stdout_obj WEAK = {nullptr};
extern const ov_obj_type_t ov_type_bytearray WEAK = {};
