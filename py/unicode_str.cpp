// Code-point positions in str text.
#include "py/unicode_str.h"

#include "py/runtime.h"
#include "py/unicode.h"

namespace {

[[noreturn]] void raise_str_index() { ov_raise_IndexError(OV_MSG("string index out of range")); }

// A small int is unpacked directly; any other object goes through the general int conversion, and
// a failure there becomes the TypeError.
ov_int_t str_index_value(ov_obj_t index) {
    if (ov_obj_is_small_int(index)) {
        return OV_OBJ_SMALL_INT_VALUE(index);
    }
    ov_int_t i;
    if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_TypeError_varg(OV_MSG("string indices must be integers, not %s"), ov_obj_get_type_str(index));
    }
    return i;
}

}  // namespace

const uint8_t *ov_str_index_to_ptr(const ov_obj_type_t *type, const uint8_t *data, size_t len, ov_obj_t index,
                                   bool is_slice) {
    // The test is for str exactly; every other type is indexed by byte offset.
    if (type != &ov_type_str) {
        return data + ov_get_index(type, len, index, is_slice);
    }
    ov_int_t i = str_index_value(index);
    const uint8_t *top = data + len;
    const uint8_t *s;
    if (i >= 0) {
        // ASCII bytes are one character each: skip them a word at a time.
        size_t ascii = ov_utf8_ascii_prefix(data, (size_t)i < len ? (size_t)i : len);
        s = data + ascii;
        // What remains of i counts characters past the ASCII run: for "aéb" and index 2, ascii is
        // 1 and one step over é leads to b at offset 3.
        i -= (ov_int_t)ascii;
        for (; i > 0; i--) {
            if (s >= top) {
                break;
            }
            s = ov_utf8_next_char(s);
        }
        // An index equal to the character count ends here too, as does index 0 of empty text.
        if (s >= top) {
            if (!is_slice) {
                raise_str_index();
            }
            return top;
        }
        return s;
    }
    s = top;
    for (; i < 0; i++) {
        // Tested before stepping back, so minus the character count still reaches the first
        // character and one less is out of range.
        if (s == data) {
            if (!is_slice) {
                raise_str_index();
            }
            return data;
        }
        s--;
        // Backs up to the lead byte: in "aé", index -1 moves from offset 3 to 2, then to 1.
        while (s > data && utf8_is_continuation_byte(*s)) {
            s--;
        }
    }
    return s;
}
