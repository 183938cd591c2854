// The code-point aware slots of str: truth and length, subscript, iteration and printing.
// Indexing walks the UTF-8 bytes each time (nothing is cached), so it is linear in the position;
// every character taken out of a str becomes an interned string.
#include <string.h>

#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"
#include "py/unicode_str.h"

namespace {

// Serves the printing, length, subscript and iteration of str over its raw UTF-8 bytes. Single
// subscripts and iteration both take their characters through one_char, which sends ASCII to the
// table of remembered strings and interns longer sequences directly. The iterator keeps a byte
// offset, not a character count, so each step goes on from where the last one ended without
// rescanning. Printing goes either straight to the output, to the JSON printer, or through the
// quoting loop.
typedef struct _ov_obj_str_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t str;
    size_t cur;
} ov_obj_str_it_t;
static_assert(sizeof(ov_obj_str_it_t) <= sizeof(ov_obj_iter_buf_t), "str iterator fits the caller's room");

// The interned one-character strs of ASCII characters, remembered once found. A number is
// checked against its text before use (a soft reset renumbers the interned strings), so a stale
// entry is looked up again, never served. Numbers above 16 bits are not remembered.
qstr_short_t ascii_char_qstrs[128];

// Needs c below 128, the size of the table; one_char tests this before calling.
ov_obj_t ascii_char(uint8_t c) {
    qstr q = ascii_char_qstrs[c];
    // Zero marks an empty slot. The range test comes before qstr_data because a remembered number
    // may lie past the end of the table after a reset.
    if (q != 0 && q < qstr_total()) {
        size_t len;
        const uint8_t *text = qstr_data(q, &len);
        if (len == 1 && text[0] == c) {
            return OV_OBJ_NEW_QSTR(q);
        }
    }
    char ch = (char)c;
    q = qstr_from_strn(&ch, 1);
    ascii_char_qstrs[c] = q <= UINT16_MAX ? (qstr_short_t)q : 0;
    return OV_OBJ_NEW_QSTR(q);
}

// Reads *p at once, so p must be below top. The end is cut to top, so a sequence whose lead byte
// promises more bytes than remain does not reach past the data.
ov_obj_t one_char(const uint8_t *p, const uint8_t *top) {
    if (*p < 0x80) {
        return ascii_char(*p);
    }
    const uint8_t *next = ov_utf8_next_char(p);
    if (next > top) {
        next = top;
    }
    return ov_obj_new_str_via_qstr((const char *)p, (size_t)(next - p));
}

ov_obj_t str_it_iternext(ov_obj_t self_in) {
    ov_obj_str_it_t *self = (ov_obj_str_it_t *)OV_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self->str, &len);
    if (self->cur >= len) {
        return OV_OBJ_STOP_ITERATION;
    }
    const uint8_t *p = data + self->cur;
    ov_obj_t ch = one_char(p, data + len);
    // Advances by the whole character in bytes: for "aé" (3 bytes) cur goes 0, 1, 3 and the next
    // call stops. A truncated last sequence can carry cur beyond len, which is why the end test is
    // >= and not ==.
    self->cur = (size_t)(ov_utf8_next_char(p) - data);
    return ch;
}

// Writes the digits from the highest nibble down: 0xAD with 2 digits shifts by 4, then 0, giving
// \xad. Higher nibbles that do not fit are dropped. The buffer holds exactly the prefix and 8
// digits, so digits must not exceed 8.
void print_hex_escape(const ov_print_t *print, char kind, unichar c, int digits) {
    static const char hex[] = "0123456789abcdef";
    char buf[10] = {'\\', kind};
    for (int i = 0; i < digits; i++) {
        buf[2 + i] = hex[(c >> (4 * (digits - 1 - i))) & 15];
    }
    print->print_strn(print->data, buf, (size_t)(2 + digits));
}

// The quoted form: escapes for the quote, backslash, controls and the invisible or ambiguous
// code points; every other character as its UTF-8 bytes.
void print_quoted_str(const ov_print_t *print, const uint8_t *data, size_t len) {
    bool has_single = memchr(data, '\'', len) != nullptr;
    bool has_double = memchr(data, '"', len) != nullptr;
    // Double quotes are chosen only when they spare an escape: it's prints as "it's", while text
    // holding both kinds stays in single quotes with its single quotes escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const uint8_t *top = data + len;
    for (const uint8_t *p = data; p < top;) {
        const uint8_t *next = ov_utf8_next_char(p);
        if (next > top) {
            next = top;
        }
        unichar c = ov_utf8_get_char(p);
        if (c == (unichar)quote || c == '\\') {
            char esc[2] = {'\\', (char)c};
            print->print_strn(print->data, esc, 2);
        } else if (c >= 0x20 && c <= 0x7E) {
            print->print_strn(print->data, (const char *)p, 1);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            // Tested before the general control range below, which would otherwise print a newline
            // as \x0a.
            char esc[2] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : 't'};
            print->print_strn(print->data, esc, 2);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
            print_hex_escape(print, 'x', c, 2);
        } else if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF) {
            print_hex_escape(print, 'u', c, 4);
        } else if (c == 0x1FFFF) {
            // Five hex digits do not fit the four-digit form, so this prints as \U0001ffff.
            print_hex_escape(print, 'U', c, 8);
        } else {
            print->print_strn(print->data, (const char *)p, (size_t)(next - p));
        }
        p = next;
    }
    print->print_strn(print->data, &quote, 1);
}

}  // namespace

void ov_uni_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_STR || kind == PRINT_RAW) {
        print->print_strn(print->data, (const char *)data, len);
    } else if (kind == PRINT_JSON) {
        ov_str_print_json(print, data, len);
    } else {
        print_quoted_str(print, data, len);
    }
}

ov_obj_t ov_uni_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        // Any byte means at least one character, so truth needs no scan; length must count code
        // points, giving 1 for the two bytes of "é".
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)ov_utf8_charlen(data, len));
        default: return OV_OBJ_NULL;
    }
}

ov_obj_t ov_str_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;  // loading only
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    const uint8_t *top = data + len;
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_obj_t start, stop, step;
        ov_obj_slice_get(index, &start, &stop, &step);
        if (step != ov_const_none && step != OV_OBJ_NEW_SMALL_INT(1)) {
            ov_raise_NotImplementedError(OV_MSG("only slices with step=1 (aka None) are supported"));
        }
        const uint8_t *from = start == ov_const_none ? data : ov_str_index_to_ptr(&ov_type_str, data, len, start, true);
        const uint8_t *to = stop == ov_const_none ? top : ov_str_index_to_ptr(&ov_type_str, data, len, stop, true);
        // Also covers crossed bounds: for "abc"[2:1], to lies one byte before from, and the
        // subtraction below would wrap to a huge size.
        if (to <= from) {
            return OV_OBJ_NEW_QSTR(OV_QSTR_);
        }
        return ov_obj_new_str_of_type(&ov_type_str, from, (size_t)(to - from));
    }
    return one_char(ov_str_index_to_ptr(&ov_type_str, data, len, index, false), top);
}

// Builds the iterator inside the caller's iter_buf without allocating, so the result is usable
// only while that buffer lives and is not reused.
ov_obj_t ov_obj_new_str_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_str_it_t *o = (ov_obj_str_it_t *)iter_buf;
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = str_it_iternext;
    o->str = str;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}
