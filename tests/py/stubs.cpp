// Stand-ins for runtime pieces that later parts of the firmware provide (module objects and
// import, sets, bytearray, the os module). Weak, so the real definitions win as soon as they are
// linked in; each raises when reached.
#include "py/obj.h"
#include "py/runtime.h"

#define WEAK __attribute__((weak))

extern const ov_obj_type_t ov_type_bytearray WEAK = OV_TYPE_INITIALIZER(OV_QSTR_object, 0);

WEAK ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) {
    (void)n;
    (void)items;
    ov_raise_msg_str(&ov_type_NotImplementedError, "bytearray not available");
}
WEAK ov_obj_t ov_obj_new_set(size_t n_args, ov_obj_t *items) {
    (void)n_args;
    (void)items;
    ov_raise_msg_str(&ov_type_NotImplementedError, "set not available");
}
WEAK ov_obj_t ov_obj_set_store(ov_obj_t self_in, ov_obj_t item) {
    (void)self_in;
    (void)item;
    ov_raise_msg_str(&ov_type_NotImplementedError, "set not available");
}
WEAK ov_obj_t common_hal_os_stat(const char *path) {
    (void)path;
    ov_raise_msg_str(&ov_type_NotImplementedError, "os not available");
}
