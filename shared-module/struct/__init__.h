// Packed binary records described by a format string: the core of the struct module.
#pragma once

#include "py/obj.h"

// Record size of a format; ValueError "bad typecode" for an unknown mode or code, ValueError
// "total struct size too long" when counts or the size leave the 31-bit range.
size_t shared_modules_struct_calcsize(ov_obj_t fmt_in);
// Packs values into [p, end_p), zeros in pad and unused string bytes; checks the room first.
void shared_modules_struct_pack_into(ov_obj_t fmt_in, uint8_t *p, uint8_t *end_p, size_t n_args, const ov_obj_t *args);
// Unpacks a record from [p, end_p): exact_size demands that the range holds exactly the record.
ov_obj_t shared_modules_struct_unpack_from(ov_obj_t fmt_in, uint8_t *p, uint8_t *end_p, bool exact_size);
