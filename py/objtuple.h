// The tuple type: base, len, then the items inline, in one collected-heap block. Every request
// for a tuple of length 0 gives the one constant empty tuple. Namedtuple types store their
// fields as a tuple and share its iterator, which is how the internal functions recognise them.
#pragma once

#include "py/obj.h"

// Frees a tuple of exact type tuple early (the caller holds the only reference).
void ov_obj_tuple_del(ov_obj_t self_in);
