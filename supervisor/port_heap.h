// Buffers that may come from either heap: the collected heap during a run, the port heap when
// they must outlive it.
#pragma once

#include "py/obj.h"

// Frees such a buffer: None is ignored; a block of the live collected heap goes back to it, any
// other to the port heap (or the C library heap behind it).
void fenlock_free_obj(ov_obj_t obj);
