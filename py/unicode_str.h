// Character positions in str text (code points) and byte positions in bytes text.
#pragma once

#include "py/obj.h"

// The byte position that index names in text data of len bytes. For bytes and bytearray the index
// is a byte offset (ov_get_index); for str it counts characters: an int (TypeError "string
// indices must be integers, not %s" otherwise), negative from the end. In slice mode positions
// past either end clamp; otherwise they raise IndexError "string index out of range" (an index
// equal to the character count included).
const uint8_t *ov_str_index_to_ptr(const ov_obj_type_t *type, const uint8_t *data, size_t len, ov_obj_t index,
                                   bool is_slice);
