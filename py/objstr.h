// str and bytes objects.
//
// A str is an interned-string word or a heap ov_obj_str_t of type str holding well-formed UTF-8;
// a bytes value is always a heap ov_obj_str_t of type bytes (the empty bytes is a constant).
// Guarantees:
// - Every str constructor except ov_obj_new_str_copy returns the interned word when the text is
//   already interned; equality never relies on it (ov_obj_str_equal compares texts).
// - Constructors taking outside bytes check UTF-8 (UnicodeError without message); the _utf8_
//   forms are for text already known to be valid.
// - Object data is never written after construction: a str made from a bytes (and the reverse)
//   shares the buffer.
// - hash is the 8-bit interned-string hash of the bytes (1..255), 0 until computed.
// The bytearray record keeps len and data at the same offsets, so the _no_check accessor and the
// methods work on bytearrays unchanged.
#pragma once

#include "py/obj.h"

// The text of a str or bytes value without any type check (also bytearray).
static inline const uint8_t *ov_obj_str_get_data_no_check(ov_obj_t self_in, size_t *len) {
    if (ov_obj_is_qstr(self_in)) {
        return qstr_data(OV_OBJ_QSTR_VALUE(self_in), len);
    }
    const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(self_in);
    *len = s->len;
    return s->data;
}

// The str, bytes or bytearray inside an instance of a Python subclass of one of them, any other
// object as it is: native methods and operators reach a subclass instance's text through it.
ov_obj_t ov_obj_str_native_of_instance(ov_obj_t o);
static inline ov_obj_t ov_obj_str_self(ov_obj_t o) {
    if (OV_LIKELY(ov_obj_is_qstr(o) || !(ov_obj_get_type(o)->flags & OV_TF_CLASS))) {
        return o;
    }
    return ov_obj_str_native_of_instance(o);
}

// Construction (py/obj.h declares the common ones).
ov_obj_t ov_obj_new_bytes_of_zeros(size_t len);
ov_obj_t ov_obj_new_str_type_from_vstr(const ov_obj_type_t *type, vstr_t *vstr);
ov_obj_t ov_obj_new_str_from_utf8_vstr(vstr_t *vstr);
// A str of text known to be well-formed UTF-8 (a piece of a str cut at character boundaries,
// text joined from strs): the interned word when the text is interned, else a heap copy.
ov_obj_t ov_obj_new_str_utf8(const char *data, size_t len);
// ov_obj_new_str_of_type without the UTF-8 check, for a str made of well-formed text.
ov_obj_t ov_obj_new_str_of_type_utf8(const ov_obj_type_t *type, const uint8_t *data, size_t len);
// Interns the text of a str or bytes (checked like ov_obj_str_get_data) and returns the word.
ov_obj_t ov_obj_str_intern_checked(ov_obj_t obj);
// Hash of a str or bytes value, computed and stored on first use.
size_t ov_obj_str_get_hash(ov_obj_t self_in);
// A heap str or bytes of the given length whose data the caller fills before anything else
// sees the object (len + 1 bytes, NUL already in place); the hash is set by ..._finish
// (text longer than QSTR_MAX_LEN is left to be hashed on first use, like every such text).
ov_obj_str_t *ov_obj_str_alloc_raw(const ov_obj_type_t *type, size_t len, uint8_t **data);
ov_obj_t ov_obj_str_alloc_finish(ov_obj_str_t *o);

// The first (direction > 0) or last occurrence of needle in hay, or null; an empty needle is
// found at the first candidate (the start, or the end going backwards).
const uint8_t *ov_bytes_find(const uint8_t *hay, size_t hay_len, const uint8_t *needle, size_t needle_len,
                             int direction);

// Quoted form (bytes and raw bytes shown quoted) and JSON form.
void ov_str_print_quoted(const ov_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes);
void ov_str_print_json(const ov_print_t *print, const uint8_t *str_data, size_t str_len);

// Slots shared by str and bytes.
ov_obj_t ov_obj_str_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in);
ov_int_t ov_obj_str_get_buffer(ov_obj_t self_in, ov_buffer_info_t *bufinfo, ov_uint_t flags);
ov_obj_t ov_obj_str_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_obj_new_bytes_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf);

// Methods specified with the objects, for the method tables: encode/decode, hex/fromhex.
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_str_encode_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_bytes_decode_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_bytes_hex_as_str_obj);
// bytes.fromhex / bytearray.fromhex: a class method (first argument the class).
extern const ov_rom_obj_static_class_method_t ov_obj_bytes_fromhex_obj;
ov_obj_t ov_obj_bytes_hex(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_bytes_fromhex(ov_obj_t type_in, ov_obj_t data);

// Unicode-aware parts of str (py/objstrunicode.cpp): printing, unary operators, subscript,
// iteration by code point.
void ov_uni_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind);
ov_obj_t ov_uni_unary_op(ov_unary_op_t op, ov_obj_t self_in);
ov_obj_t ov_str_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value);
ov_obj_t ov_obj_new_str_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf);
// The method tables (py/objstr methods).
extern const ov_obj_dict_t ov_obj_str_locals_dict;
extern const ov_obj_dict_t ov_obj_bytes_locals_dict;
// The printf-style % operator (py/strformat.cpp): pattern % args for a str or bytes pattern.
ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args_in);
