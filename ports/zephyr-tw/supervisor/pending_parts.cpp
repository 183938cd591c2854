// Runtime pieces that later parts of the firmware provide (the os module). Weak, so the
// real definitions win as soon as they are linked in; each raises when reached.
#include "py/obj.h"
#include "py/runtime.h"

#define WEAK __attribute__((weak))

WEAK ov_obj_t common_hal_os_stat(const char *path) {
    (void)path;
    ov_raise_msg_str(&ov_type_NotImplementedError, "os not available");
}
