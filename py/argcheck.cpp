// Argument parsing and validation.
#include "py/argcheck.h"
#include "py/runtime.h"

[[noreturn]] void raise_deinited_error(void) {
    ov_raise_ValueError(OV_MSG("Object has been deinitialized and can no longer be used. Create a new object."));
}
