// The interpreter state of the run.
#include "py/ovstate.h"

ov_state_ctx_t ov_state_ctx;
