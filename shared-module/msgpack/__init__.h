// MessagePack over a stream: the packer and the unpacker behind the msgpack module.
#pragma once

#include "py/obj.h"

// msgpack.ExtType: an application-defined extension record (code 0..127 when made by Python;
// unpacking may give -128..-1).
typedef struct _mod_msgpack_extype_obj_t {
    ov_obj_base_t base;
    ov_int_t code;
    ov_obj_t data;
} mod_msgpack_extype_obj_t;

extern const ov_obj_type_t mod_msgpack_exttype_type;

// Writes obj to stream (default: None, or a function applied once to a value with no packer).
void common_hal_msgpack_pack(ov_obj_t obj, ov_obj_t stream, ov_obj_t default_handler);
// Reads one value (ext_hook: None, or a function of (code, data) for extension records).
ov_obj_t common_hal_msgpack_unpack(ov_obj_t stream, ov_obj_t ext_hook, bool use_list);
