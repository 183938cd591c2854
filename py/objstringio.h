// io.StringIO and io.BytesIO: in-memory streams over a string builder.
#pragma once

#include "py/misc.h"
#include "py/obj.h"

typedef struct _ov_obj_stringio_t {
    ov_obj_base_t base;
    vstr_t *vstr;      // null once closed
    ov_uint_t pos;     // in bytes; may lie beyond the end after a seek
    ov_obj_t ref_obj;  // the str or bytes whose data vstr borrows until the first write, or null
} ov_obj_stringio_t;
static_assert(sizeof(ov_obj_stringio_t) == 16, "stringio layout");

extern const ov_obj_type_t ov_type_stringio;
extern const ov_obj_type_t ov_type_bytesio;
