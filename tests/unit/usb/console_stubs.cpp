// Pieces these tests do not reach.
#include <stdlib.h>

#include "py/obj.h"

#define WEAK __attribute__((weak))

WEAK ov_obj_t common_hal_os_stat(const char *) { abort(); }
