// str and bytes objects: construction, access, the shared binary operator, printing of bytes,
// bytes indexing and iteration, the buffer protocol, encode/decode and hex/fromhex.
#include "py/objstr.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"

// Builds str and bytes objects and carries out their operations. Both types share one struct with
// a length, a data pointer and a cached hash, but a str may also be an interned qstr, which has no
// such struct, so code must test for that or use the accessors. New objects come from
// ov_obj_str_alloc_raw followed by a fill, from a vstr whose buffer is taken over, or from sharing
// another object's data. Text constructors look for an interned string first, and functions with
// utf8 in their name expect text already known to be valid.
constinit const ov_obj_str_t ov_const_empty_bytes_obj = {{&ov_type_bytes}, 0, 0, (const uint8_t *)""};

OV_NORETURN static void raise_unicode_error(void) { ov_raise_obj(ov_obj_new_exception(&ov_type_UnicodeError)); }

OV_NORETURN static void bad_implicit_conversion(ov_obj_t self_in) {
    // The message names the other of the two text types: a str names bytes as the target, and
    // anything else names str.
    qstr target = ov_obj_get_type(self_in) == &ov_type_str ? OV_QSTR_bytes : OV_QSTR_str;
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)ov_obj_get_type(self_in)->name, target);
}

// str() and bytes() take no keywords (a TypeError, unlike the generic NotImplementedError).
OV_NORETURN static void raise_kw_not_implemented(void) {
    ov_raise_TypeError(OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// Membership is judged by the shared operator function, so a type that puts ov_obj_str_binary_op
// in its slot is treated as having the ov_obj_str_t layout.
static bool is_str_or_bytes_type(const ov_obj_type_t *t) {
    return OV_OBJ_TYPE_HAS_SLOT(t, binary_op) && OV_OBJ_TYPE_GET_SLOT(t, binary_op) == ov_obj_str_binary_op;
}

// The cast is unchecked, so callers must rule out a qstr first.
static const ov_obj_str_t *str_obj(ov_obj_t o) { return (const ov_obj_str_t *)OV_OBJ_TO_PTR(o); }

// ---- construction ----

ov_obj_str_t *ov_obj_str_alloc_raw(const ov_obj_type_t *type, size_t len, uint8_t **data) {
    // The overflow check matters only for huge lengths.
    size_t bytes = len < 0x1000000 ? len + 1 : ov_seq_checked_bytes(len, 1, 1);
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(bytes);
    // The NUL is not counted in len. It lets ov_obj_str_get_str hand the data to code that expects
    // a C string.
    buf[len] = '\0';
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    o->len = len;
    o->data = buf;
    *data = buf;
    // The hash is not set yet, because it depends on bytes still to be written. The caller fills
    // the buffer first, then calls ov_obj_str_alloc_finish or stores a hash itself.
    return o;
}

ov_obj_t ov_obj_str_alloc_finish(ov_obj_str_t *o) {
    // Text too long to be interned is hashed when a hash is first asked for.
    o->hash = o->len > QSTR_MAX_LEN ? 0 : qstr_compute_hash(o->data, o->len);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    uint8_t *buf;
    ov_obj_str_t *o = ov_obj_str_alloc_raw(type, len, &buf);
    // This returns before ov_obj_str_alloc_finish, which would otherwise hash bytes that have not
    // been written.
    if (data == nullptr) {
        return OV_OBJ_FROM_PTR(o);  // the caller fills the data
    }
    memcpy(buf, data, len);
    return ov_obj_str_alloc_finish(o);
}

// The hash is computed once: the interned-text search and the new object share it.
ov_obj_t ov_obj_new_str_utf8(const char *data, size_t len) {
    size_t hash = 0;  // text too long to be interned is hashed on first use
    // A text short enough to be interned is looked up first, and an existing qstr is returned
    // without allocating. A result of 0 means it is not interned; the text is then copied to the
    // heap and not added to the pool.
    if (len <= QSTR_MAX_LEN) {
        hash = qstr_compute_hash((const uint8_t *)data, len);
        qstr q = qstr_find_strn_hashed(data, len, hash);
        if (q != 0) {
            return OV_OBJ_NEW_QSTR(q);
        }
    }
    uint8_t *buf;
    ov_obj_str_t *o = ov_obj_str_alloc_raw(&ov_type_str, len, &buf);
    memcpy(buf, data, len);
    o->hash = hash;
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_str(const char *data, size_t len) {
    // The check comes before the copy because ov_obj_new_str_utf8 does not examine the encoding.
    if (!ov_utf8_check((const uint8_t *)data, len)) {
        raise_unicode_error();
    }
    return ov_obj_new_str_utf8(data, len);
}

ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len) { return ov_obj_new_str_copy(&ov_type_bytes, data, len); }

// Counterpart of ov_obj_new_str_of_type for text already known to be valid UTF-8. A type other
// than str and bytearray gives bytes.
ov_obj_t ov_obj_new_str_of_type_utf8(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ov_type_str) {
        return ov_obj_new_str_utf8((const char *)data, len);
    }
    if (type == &ov_type_bytearray) {
        return ov_obj_new_bytearray(len, data);
    }
    return ov_obj_new_bytes(data, len);
}

// bytes and bytearray may hold arbitrary data, so only the str branch goes through the encoding
// check and can raise UnicodeError.
ov_obj_t ov_obj_new_str_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ov_type_str) {
        return ov_obj_new_str((const char *)data, len);
    }
    if (type == &ov_type_bytearray) {
        return ov_obj_new_bytearray(len, data);
    }
    return ov_obj_new_bytes(data, len);
}

// The result is an interned text in every case, whereas ov_obj_new_str_utf8 merely reuses one that
// already exists.
ov_obj_t ov_obj_new_str_via_qstr(const char *data, size_t len) { return OV_OBJ_NEW_QSTR(qstr_from_strn(data, len)); }

ov_obj_t ov_obj_new_str_from_cstr(const char *str) { return ov_obj_new_str(str, strlen(str)); }

ov_obj_t ov_obj_new_bytes_of_zeros(size_t len) {
    uint8_t *buf;
    ov_obj_str_t *o = ov_obj_str_alloc_raw(&ov_type_bytes, len, &buf);
    memset(buf, 0, len);
    return ov_obj_str_alloc_finish(o);
}

// Consumes the vstr: unless its buffer is fixed, it is left empty and its old buffer must not be
// used again. A vstr with a fixed buffer is left untouched.
ov_obj_t ov_obj_new_str_type_from_vstr(const ov_obj_type_t *type, vstr_t *vstr) {
    // These cases copy. A fixed buffer is not the vstr's to give away, and a bytearray is built by
    // its own constructor from the bytes.
    if (type == &ov_type_bytearray || vstr->fixed_buf) {
        ov_obj_t o = type == &ov_type_bytearray ? ov_obj_new_bytearray(vstr->len, vstr->buf)
                     : type == &ov_type_str     ? ov_obj_new_str_utf8(vstr->buf, vstr->len)
                                                : ov_obj_new_str_copy(type, (const uint8_t *)vstr->buf, vstr->len);
        if (!vstr->fixed_buf) {
            vstr_clear(vstr);
            vstr->len = 0;
        }
        return o;
    }
    size_t len = vstr->len;
    size_t hash = len > QSTR_MAX_LEN ? 0 : qstr_compute_hash((const uint8_t *)vstr->buf, len);
    // Only a str can be replaced by an interned text. The hash is 0 for text too long to be
    // interned, which skips the search.
    if (type == &ov_type_str && hash != 0) {
        qstr q = qstr_find_strn_hashed(vstr->buf, len, hash);
        if (q != 0) {
            // The interned text takes the place of the buffer, which is therefore released here.
            vstr_clear(vstr);
            vstr->len = 0;
            return OV_OBJ_NEW_QSTR(q);
        }
    }
    // Take over the buffer, trimmed to the text and its NUL.
    char *data;
    // A buffer of exactly len + 1 bytes is adopted as it stands. Otherwise it is resized: 5 bytes
    // of text in a 20-byte buffer shrink to 6, and a completely full buffer grows by one for the
    // NUL. A null buffer takes the second path too, so that empty text also gets its NUL.
    if (vstr->buf != nullptr && vstr->alloc == len + 1) {
        data = vstr->buf;
    } else {
        data = m_renew(char, vstr->buf, vstr->alloc, len + 1);
    }
    data[len] = '\0';
    // The new object now owns the storage, so the vstr must forget it; clearing the vstr later
    // would otherwise free live text.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    o->len = len;
    o->data = (const uint8_t *)data;
    o->hash = hash;
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!ov_utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        // The raise does not return, so the buffer has to be released first.
        vstr_clear(vstr);
        raise_unicode_error();
    }
    return ov_obj_new_str_type_from_vstr(&ov_type_str, vstr);
}

// Skips the encoding check, for buffers filled with text known to be valid, such as the hex digits
// of ov_obj_bytes_hex.
ov_obj_t ov_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return ov_obj_new_str_type_from_vstr(&ov_type_str, vstr); }

ov_obj_t ov_obj_new_bytes_from_vstr(vstr_t *vstr) { return ov_obj_new_str_type_from_vstr(&ov_type_bytes, vstr); }

// A heap object of type that shares the data (and hash) of a heap str or bytes, or of an interned text.
static ov_obj_t new_sharing(const ov_obj_type_t *type, ov_obj_t src) {
    // No bytes are copied, which works because str and bytes are both immutable. The hash carries
    // over as well, since it is computed from the bytes and does not depend on the type.
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    if (ov_obj_is_qstr(src)) {
        qstr q = OV_OBJ_QSTR_VALUE(src);
        o->data = qstr_data(q, &o->len);
        o->hash = qstr_hash(q);
    } else {
        o->data = str_obj(src)->data;
        o->len = str_obj(src)->len;
        o->hash = str_obj(src)->hash;
    }
    return OV_OBJ_FROM_PTR(o);
}

// ---- access ----

ov_obj_t ov_obj_str_native_of_instance(ov_obj_t o) {
    static const ov_obj_type_t *const natives[] = {&ov_type_str, &ov_type_bytes, &ov_type_bytearray};
    for (const ov_obj_type_t *t : natives) {
        ov_obj_t native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(t));
        if (native != OV_OBJ_NULL) {
            return native;
        }
    }
    return o;
}

const char *ov_obj_str_get_data(ov_obj_t self_in, size_t *len) {
    self_in = ov_obj_str_self(self_in);
    // The order of the tests matters: a qstr is accepted at once, and immediates and null are
    // ruled out before the object is asked for its type.
    if (ov_obj_is_qstr(self_in) ||
        (ov_obj_is_obj(self_in) && self_in != OV_OBJ_NULL && is_str_or_bytes_type(ov_obj_get_type(self_in)))) {
        return (const char *)ov_obj_str_get_data_no_check(self_in, len);
    }
    bad_implicit_conversion(self_in);
}

// The length is dropped, so text with an embedded NUL looks shorter to a caller that treats the
// result as a C string.
const char *ov_obj_str_get_str(ov_obj_t self_in) {
    size_t len;
    return ov_obj_str_get_data(self_in, &len);
}

// Accepts a qstr or an exact str and interns the latter if needed. bytes are refused here, whereas
// ov_obj_str_intern_checked takes them as well.
qstr ov_obj_str_get_qstr(ov_obj_t self_in) {
    if (ov_obj_is_qstr(self_in)) {
        return OV_OBJ_QSTR_VALUE(self_in);
    }
    if (ov_obj_is_exact_type(self_in, &ov_type_str)) {
        return qstr_from_strn((const char *)str_obj(self_in)->data, str_obj(self_in)->len);
    }
    bad_implicit_conversion(self_in);
}

ov_obj_t ov_obj_str_intern_checked(ov_obj_t obj) {
    size_t len;
    const char *data = ov_obj_str_get_data(obj, &len);
    return OV_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

// The argument must already be a str or bytes, since anything that is not a qstr is cast without a
// check.
ov_obj_t ov_obj_str_intern(ov_obj_t str) {
    if (ov_obj_is_qstr(str)) {
        return str;
    }
    return OV_OBJ_NEW_QSTR(qstr_from_strn((const char *)str_obj(str)->data, str_obj(str)->len));
}

size_t ov_obj_str_get_hash(ov_obj_t self_in) {
    if (ov_obj_is_qstr(self_in)) {
        return qstr_hash(OV_OBJ_QSTR_VALUE(self_in));
    }
    ov_obj_str_t *o = (ov_obj_str_t *)OV_OBJ_TO_PTR(self_in);
    // Zero marks a hash that has not been computed. The first request stores the result in the
    // object, and later ones read it back.
    if (o->hash == 0) {
        o->hash = qstr_compute_hash(o->data, o->len);
    }
    return o->hash;
}

// The stored hash, or 0 when not known yet (constant objects in flash may have none).
static size_t known_hash(ov_obj_t o) { return ov_obj_is_qstr(o) ? qstr_hash(OV_OBJ_QSTR_VALUE(o)) : str_obj(o)->hash; }

bool ov_obj_str_equal(ov_obj_t s1, ov_obj_t s2) {
    if (ov_obj_is_qstr(s1) && ov_obj_is_qstr(s2)) {
        // Interning keeps one copy of each text, so two qstrs are equal exactly when their values
        // are the same.
        return s1 == s2;
    }
    size_t h1 = known_hash(s1), h2 = known_hash(s2);
    // Different hashes prove the texts differ, but only when both are known. Equal hashes prove
    // nothing, so the bytes are compared in that case.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const uint8_t *d1 = ov_obj_str_get_data_no_check(s1, &l1);
    const uint8_t *d2 = ov_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

ov_int_t ov_obj_str_get_buffer(ov_obj_t self_in, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    if (flags != OV_BUFFER_READ) {
        return 1;  // immutable
    }
    size_t len;
    // The cast drops const, which is acceptable because requests other than a plain read were
    // refused above.
    bufinfo->buf = (void *)ov_obj_str_get_data_no_check(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- printing ----

// Writes a run of plain bytes, then returns the start of the next run.
static const uint8_t *flush_run(const ov_print_t *print, const uint8_t *run, const uint8_t *p) {
    // The byte at p is the one being escaped, so the next run starts just after it. Two escapes in
    // a row leave an empty run, for which nothing is written.
    if (p > run) {
        print->print_strn(print->data, (const char *)run, (size_t)(p - run));
    }
    return p + 1;
}

void ov_str_print_quoted(const ov_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes) {
    bool has_single = memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = memchr(str_data, '"', str_len) != nullptr;
    // Double quotes are used only when the text has a single quote and no double one, so it's
    // prints as "it's". Text with both kinds is put in single quotes, and its single quotes are
    // escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const uint8_t *top = str_data + str_len;
    const uint8_t *run = str_data;
    // Bytes that need no escape are gathered into runs and written in one call. For a, newline, b
    // this writes the run a, then the two-character escape, and the flush after the loop writes b.
    for (const uint8_t *p = str_data; p < top; p++) {
        uint8_t c = *p;
        char esc[4] = {'\\', 0, 0, 0};
        size_t esc_len = 2;
        if (c == (uint8_t)quote || c == '\\') {
            esc[1] = (char)c;
        } else if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        } else if (c < 0x20 || c == 0x7F || (is_bytes && c >= 0x80)) {
            // The two digits are the high and the low half of the byte, so 0x1B prints as \x1b.
            // Bytes from 0x80 up come here only for a bytes object; in a str they are parts of
            // UTF-8 characters and are printed as they are.
            static const char hex[] = "0123456789abcdef";
            esc[1] = 'x';
            esc[2] = hex[c >> 4];
            esc[3] = hex[c & 15];
            esc_len = 4;
        } else {
            continue;
        }
        run = flush_run(print, run, p);
        print->print_strn(print->data, esc, esc_len);
    }
    // Writes what follows the last escape, or the entire text if there was none. The returned
    // pointer is of no use after the loop.
    flush_run(print, run, top);
    print->print_strn(print->data, &quote, 1);
}

void ov_str_print_json(const ov_print_t *print, const uint8_t *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    const uint8_t *top = str_data + str_len;
    const uint8_t *run = str_data;
    for (const uint8_t *p = str_data; p < top; p++) {
        uint8_t c = *p;
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        size_t esc_len = 2;
        if (c == '"' || c == '\\') {
            esc[1] = (char)c;
        } else if (c == '\n') {
            esc[1] = 'n';
        } else if (c == '\r') {
            esc[1] = 'r';
        } else if (c == '\t') {
            esc[1] = 't';
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = hex[c >> 4];
            esc[5] = hex[c & 15];
            esc_len = 6;
        } else {
            continue;
        }
        run = flush_run(print, run, p);
        print->print_strn(print->data, esc, esc_len);
    }
    flush_run(print, run, top);
    print->print_strn(print->data, "\"", 1);
}

static void str_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_JSON) {
        ov_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        // This printer is in the type record of bytes, while str has another one, so the b prefix
        // is right for the kinds that reach this branch.
        print->print_strn(print->data, "b", 1);
        ov_str_print_quoted(print, data, len, true);
    }
}

// ---- the binary operator ----

static ov_obj_t empty_of_type(const ov_obj_type_t *type) {
    // Both results are shared constants, so an empty result costs no allocation.
    return type == &ov_type_str ? OV_OBJ_NEW_QSTR(OV_QSTR_) : ov_const_empty_bytes;
}

static inline bool same_tail(const uint8_t *a, const uint8_t *b, size_t n) {
    // Up to 8 bytes are compared in place, which spares a library call. A length of 0 is a match,
    // as a one-byte needle requires.
    if (n > 8) {
        return memcmp(a, b, n) == 0;
    }
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Returns the first match when direction is positive and the last match otherwise, or null when
// there is none.
const uint8_t *ov_bytes_find(const uint8_t *hay, size_t hay_len, const uint8_t *needle, size_t needle_len,
                             int direction) {
    // This must precede the subtraction below, which is unsigned and would wrap round to a huge
    // value.
    if (needle_len > hay_len) {
        return nullptr;
    }
    size_t last = hay_len - needle_len;
    // An empty needle matches at once, at the start going forward and at the end going backward.
    // Settling it here also keeps needle[0] from being read when there is no such byte.
    if (needle_len == 0) {
        return direction > 0 ? hay : hay + last;
    }
    uint8_t first = needle[0];
    if (direction > 0) {
        // Candidates are found by their first byte with memchr, then the rest is compared.
        const uint8_t *p = hay;
        // The last place where the needle still fits, so comparing from there stays inside hay.
        // With 10 bytes of hay and a needle of 3, it is hay + 7.
        const uint8_t *stop = hay + last;
        while (p <= stop) {
            if (stop - p < 16) {
                while (*p != first) {  // a short stretch: cheaper than calling memchr
                    // The end is tested before p moves, so p does not pass stop inside this loop.
                    if (p == stop) {
                        return nullptr;
                    }
                    p++;
                }
            } else {
                // The extra 1 includes stop itself, which is still a valid starting place.
                p = (const uint8_t *)memchr(p, first, (size_t)(stop - p) + 1);
                if (p == nullptr) {
                    return nullptr;
                }
            }
            if (same_tail(p + 1, needle + 1, needle_len - 1)) {
                return p;
            }
            // The search resumes one byte further on and not after the failed candidate, because
            // matches may overlap it. For aab in aaab, the try at 0 fails and the one at 1
            // succeeds.
            p++;
        }
        return nullptr;
    }
    // The loop has no condition of its own: the start is tested before p is lowered, so p does not
    // move to before hay.
    for (const uint8_t *p = hay + last;; p--) {
        if (*p == first && same_tail(p + 1, needle + 1, needle_len - 1)) {
            return p;
        }
        if (p == hay) {
            return nullptr;
        }
    }
}

ov_obj_t ov_obj_str_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    const ov_obj_type_t *lhs_type = ov_obj_get_type(lhs_in);
    size_t lhs_len;
    const uint8_t *lhs_data = ov_obj_str_get_data_no_check(lhs_in, &lhs_len);

    // Modulo and multiply are settled first because their right operand need not be text, and the
    // type checks below would turn it away.
    if (op == OV_BINARY_OP_MODULO) {
        return ov_obj_str_modulo_format(lhs_in, rhs_in);
    }
    if (op == OV_BINARY_OP_MULTIPLY) {
        ov_int_t n;
        // OV_OBJ_NULL tells the caller that this operator does not handle the operand.
        if (!ov_obj_get_int_maybe(rhs_in, &n)) {
            return OV_OBJ_NULL;
        }
        // This also removes negative counts before n is converted to size_t, where -1 would become
        // an enormous number.
        if (n <= 0 || lhs_len == 0) {
            return empty_of_type(lhs_type);
        }
        size_t total = ov_seq_multiply_len(1, lhs_len, (size_t)n);
        uint8_t *data;
        ov_obj_str_t *o = ov_obj_str_alloc_raw(lhs_type, total, &data);
        ov_seq_multiply(lhs_data, 1, lhs_len, (size_t)n, data);
        return ov_obj_str_alloc_finish(o);
    }

    // Every other operator needs a right operand of exactly the same type (bytes: any buffer).
    // (An instance of a Python subclass of str or bytes stands for its native text.)
    rhs_in = ov_obj_str_self(rhs_in);
    const uint8_t *rhs_data;
    size_t rhs_len;
    bool same_type = ov_obj_get_type(rhs_in) == lhs_type;
    if (same_type) {
        rhs_data = ov_obj_str_get_data_no_check(rhs_in, &rhs_len);
    } else {
        // A str is no bytes-like operand even though it exposes its bytes: b'a' + 'b' and
        // 'a' in b'abc' are type errors, not silent mixes of text and bytes.
        ov_buffer_info_t bufinfo;
        if (lhs_type == &ov_type_bytes && !ov_obj_is_str(rhs_in) && ov_get_buffer(rhs_in, &bufinfo, OV_BUFFER_READ)) {
            rhs_data = (const uint8_t *)bufinfo.buf;
            rhs_len = bufinfo.len;
        } else {
            // For bytes, `in` with any other operand falls back to iterating the byte values.
            if (op == OV_BINARY_OP_CONTAINS && (lhs_type == &ov_type_str || ov_obj_is_str(rhs_in))) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                        (qstr)ov_obj_get_type(rhs_in)->name, (qstr)lhs_type->name);
            }
            return OV_OBJ_NULL;
        }
    }

    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD: {
            // The operand itself stands for the result only when it has the result's type.
            if (lhs_len == 0 && same_type) {
                return rhs_in;
            }
            // The left operand has the result's type by definition, so it can be returned here
            // whatever type the right one has.
            if (rhs_len == 0) {
                return lhs_in;
            }
            size_t total = ov_seq_multiply_len(1, lhs_len + rhs_len, 1);
            uint8_t *data;
            ov_obj_str_t *o = ov_obj_str_alloc_raw(lhs_type, total, &data);
            memcpy(data, lhs_data, lhs_len);
            memcpy(data + lhs_len, rhs_data, rhs_len);
            return ov_obj_str_alloc_finish(o);
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            // Comparing UTF-8 byte by byte gives the same order as comparing code points, so a str
            // needs no decoding.
            return ov_obj_new_bool(ov_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        case OV_BINARY_OP_CONTAINS:
            // An empty needle gives a non-null pointer, which makes '' in 'abc' true.
            return ov_obj_new_bool(ov_bytes_find(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        default: return OV_OBJ_NULL;
    }
}

// ---- Python constructors ----

ov_obj_t ov_obj_str_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    // This must come before ov_arg_check_num, which would report the keywords with a different
    // exception.
    if (n_kw != 0) {
        raise_kw_not_implemented();
    }
    ov_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return OV_OBJ_NEW_QSTR(OV_QSTR_);
    }
    if (n_args == 1) {
        if (ov_obj_is_small_int(args[0])) {
            // The longest small int, -1073741824, takes 11 characters. Digits are placed at the
            // end of the array and d points to the first one, so 42 gives a length of 2.
            char digits[12];
            char *d = ov_small_int_decimal(OV_OBJ_SMALL_INT_VALUE(args[0]), digits + sizeof(digits));
            return ov_obj_new_str_utf8(d, (size_t)(digits + sizeof(digits) - d));
        }
        vstr_t vstr;
        ov_print_t print;
        // Other objects print themselves into a growing buffer, which then becomes the storage of
        // the result or gives way to an interned text.
        vstr_init_print(&vstr, 16, &print);
        ov_obj_print_helper(&print, args[0], PRINT_STR);
        return ov_obj_new_str_from_utf8_vstr(&vstr);
    }
    // str(b, encoding[, errors]): the encoding is not examined.
    ov_obj_t src = args[0];
    if (ov_obj_is_exact_type(src, &ov_type_bytes)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data_no_check(src, &len);
        // The encoding must be checked here because neither the interned search nor new_sharing
        // looks at it.
        if (!ov_utf8_check(data, len)) {
            raise_unicode_error();
        }
        qstr q = qstr_find_strn((const char *)data, len);
        if (q != 0) {
            return OV_OBJ_NEW_QSTR(q);
        }
        // Decoding costs no copy: the new str points at the data of the bytes object.
        return new_sharing(&ov_type_str, src);
    }
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(src, &bufinfo, OV_BUFFER_READ);
    // Other buffers, such as a bytearray, may change later, so their contents are copied and not
    // shared.
    return ov_obj_new_str((const char *)bufinfo.buf, bufinfo.len);
}

static ov_obj_t bytes_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        raise_kw_not_implemented();
    }
    if (n_args == 0) {
        return ov_const_empty_bytes;
    }
    ov_obj_t src = args[0];
    if (ov_obj_is_str(src)) {
        if (n_args < 2 || n_args > 3) {
            ov_raise_TypeError(OV_ERROR_TEXT("string argument without an encoding"));
        }
        // An encoding must be given but is not examined; the result holds the UTF-8 bytes that the
        // str already stores.
        return new_sharing(&ov_type_bytes, src);
    }
    if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    // bytes are immutable, so the object can stand for its own copy.
    if (ov_obj_is_exact_type(src, &ov_type_bytes)) {
        return src;
    }
    // An integer is a length and not a value: bytes(3) is three zero bytes, while bytes([3]) is a
    // single byte.
    if (ov_obj_is_int(src)) {
        ov_int_t n = ov_obj_get_int(src);
        if (n < 0) {
            ov_raise_obj(ov_obj_new_exception(&ov_type_ValueError));
        }
        return ov_obj_new_bytes_of_zeros((size_t)n);
    }
    ov_obj_t dest[2];
    // The remaining sources are tried in a fixed order: a __bytes__ method, whose result is
    // returned as it is, then the buffer protocol, then iteration over integers.
    ov_load_method_maybe(src, OV_QSTR___bytes__, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return ov_call_method_n_kw(0, 0, dest);
    }
    ov_buffer_info_t bufinfo;
    if (ov_get_buffer(src, &bufinfo, OV_BUFFER_READ)) {
        return ov_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    ov_obj_t len_in = ov_obj_len_maybe(src);
    // Only a starting capacity, with one byte extra for the NUL. A source without a length starts
    // at 16, and the buffer grows as bytes are added.
    size_t hint = len_in == OV_OBJ_NULL ? 16 : ov_seq_checked_bytes((size_t)OV_OBJ_SMALL_INT_VALUE(len_in), 1, 1);
    vstr_t vstr;
    vstr_init(&vstr, hint);
    ov_obj_iter_buf_t iter_buf;
    // The iterator is used only during this call, so it may live in the local buffer.
    ov_obj_t iterable = ov_getiter(src, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iterable)) != OV_OBJ_STOP_ITERATION) {
        ov_int_t v = ov_obj_get_int(item);
        // Tested before the cast, which would silently turn 256 into 0.
        if (v < 0 || v > 255) {
            ov_raise_ValueError(OV_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}

// ---- bytes indexing and iteration ----

static ov_obj_t bytes_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;  // immutable
    }
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self_in, &len);
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t slice;
        // A false result means a step other than 1. The selected bytes would then not be adjacent
        // and could not be copied as one block.
        if (!ov_seq_get_fast_slice_indexes(len, index, &slice)) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The result is a copy with its own storage: b'hello'[1:3] copies two bytes from offset 1.
        return ov_obj_new_str_of_type(type, data + slice.start, (size_t)(slice.stop - slice.start));
    }
    size_t i = ov_get_index(type, len, index, false);
    // A single index gives an integer and not a one-byte object, so b'abc'[0] is 97.
    return OV_OBJ_NEW_SMALL_INT(data[i]);
}

typedef struct _ov_obj_bytes_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    // Keeps the source object reachable for as long as the iterator is in use.
    ov_obj_t str;
    size_t cur;
} ov_obj_bytes_it_t;
static_assert(sizeof(ov_obj_bytes_it_t) <= sizeof(ov_obj_iter_buf_t), "bytes iterator fits the caller's room");

static ov_obj_t bytes_it_iternext(ov_obj_t self_in) {
    ov_obj_bytes_it_t *self = (ov_obj_bytes_it_t *)OV_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self->str, &len);
    // The position moves only when a byte is returned, so an exhausted iterator keeps answering
    // stop.
    if (self->cur < len) {
        return OV_OBJ_NEW_SMALL_INT(data[self->cur++]);
    }
    return OV_OBJ_STOP_ITERATION;
}

// Builds the iterator in the caller's room if there is any, and on the heap otherwise. The type is
// set by hand because that room has not been through ov_obj_malloc. An iterator placed there must
// not outlive the buffer.
ov_obj_t ov_obj_new_bytes_iterator(ov_obj_t str, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_bytes_it_t *o =
        iter_buf != nullptr ? (ov_obj_bytes_it_t *)iter_buf : ov_obj_malloc(ov_obj_bytes_it_t, &ov_type_polymorph_iter);
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = bytes_it_iternext;
    o->str = str;
    o->cur = 0;
    return OV_OBJ_FROM_PTR(o);
}

// ---- encode, decode, hex, fromhex ----

static ov_obj_t str_encode(size_t n_args, const ov_obj_t *args) {
    ov_obj_t call_args[3] = {ov_obj_str_self(args[0]), OV_OBJ_NEW_QSTR(OV_QSTR_utf_x2D_8), OV_OBJ_NULL};
    if (n_args >= 2) {
        call_args[1] = args[1];
    }
    if (n_args >= 3) {
        call_args[2] = args[2];
    }
    // The count is raised to at least 2 so that the default encoding is seen. With one argument
    // bytes_make_new would reject the str for lacking an encoding.
    return bytes_make_new(&ov_type_bytes, n_args < 2 ? 2 : n_args, 0, call_args);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_str_encode_obj, 1, 3, str_encode);

static ov_obj_t bytes_decode(size_t n_args, const ov_obj_t *args) {
    // Taking the native text first lets an instance of a bytes subclass pass the exact type test
    // in ov_obj_str_make_new.
    ov_obj_t call_args[3] = {ov_obj_str_self(args[0]), OV_OBJ_NEW_QSTR(OV_QSTR_utf_x2D_8), OV_OBJ_NULL};
    if (n_args >= 2) {
        call_args[1] = args[1];
    }
    if (n_args >= 3) {
        call_args[2] = args[2];
    }
    // The count must be at least 2 here, because with one argument ov_obj_str_make_new prints the
    // object, giving the text b'...' where decoded text is wanted.
    return ov_obj_str_make_new(&ov_type_str, n_args < 2 ? 2 : n_args, 0, call_args);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_bytes_decode_obj, 1, 3, bytes_decode);

ov_obj_t ov_obj_bytes_hex(size_t n_args, const ov_obj_t *args) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(args[0], &bufinfo, OV_BUFFER_READ);
    // Empty input leaves early, since taking off one separator from a length of 0 would go below
    // zero.
    if (bufinfo.len == 0) {
        return OV_OBJ_NEW_QSTR(OV_QSTR_);
    }
    char sep = 0;
    if (n_args > 1) {
        size_t sep_len;
        const char *s = ov_obj_str_get_data(args[1], &sep_len);
        // Only the first byte of the separator is used, and an empty one counts as none.
        sep = sep_len > 0 ? s[0] : 0;
    }
    // Each byte takes two digits, plus a separator between neighbours: 3 bytes need 6 characters,
    // or 3 * 3 - 1 = 8 with a separator.
    size_t out_len = ov_seq_checked_bytes(bufinfo.len, sep != 0 ? 3 : 2, 0) - (sep != 0 ? 1 : 0);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    static const char hex[] = "0123456789abcdef";
    const uint8_t *in = (const uint8_t *)bufinfo.buf;
    char *out = vstr.buf;
    for (size_t i = 0; i < bufinfo.len; i++) {
        // The separator goes in front of each byte except the first, which matches the length
        // worked out above.
        if (i > 0 && sep != 0) {
            *out++ = sep;
        }
        *out++ = hex[in[i] >> 4];
        *out++ = hex[in[i] & 15];
    }
    return ov_obj_new_str_from_utf8_vstr(&vstr);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_obj_bytes_hex_as_str_obj, 1, 2, ov_obj_bytes_hex);

ov_obj_t ov_obj_bytes_fromhex(ov_obj_t type_in, ov_obj_t data) {
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(data, &bufinfo, OV_BUFFER_READ);
    const uint8_t *in = (const uint8_t *)bufinfo.buf;
    const uint8_t *top = in + bufinfo.len;
    vstr_t vstr;
    // Half the input is enough, since each output byte uses two digits and whitespace only lowers
    // the total: 'ab cd' has 5 characters and gives 2 bytes.
    vstr_init(&vstr, bufinfo.len / 2);
    while (in < top) {
        // Whitespace is skipped only between pairs. 'ab cd' is accepted, but 'a b' splits a pair
        // and raises an error.
        if (unichar_isspace(*in)) {
            in++;
            continue;
        }
        // The end is tested first, so in[1] is not read past the input. A single digit left over
        // at the end is an error.
        if (in + 1 >= top || !unichar_isxdigit(in[0]) || !unichar_isxdigit(in[1])) {
            ov_raise_ValueError(OV_ERROR_TEXT("non-hex digit"));
        }
        // The first digit forms the high half and the second the low half, so '4f' becomes 0x4F.
        vstr_add_byte(&vstr, (uint8_t)(unichar_xdigit_value(in[0]) << 4 | unichar_xdigit_value(in[1])));
        in += 2;
    }
    // The class on which the method was called decides the result type, so the same function can
    // produce bytes or a bytearray.
    const ov_obj_type_t *type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(type_in);
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}
static OV_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, ov_obj_bytes_fromhex);
// The classmethod wrapper is what makes a call pass the class as the first argument in place of an
// instance.
const ov_rom_obj_static_class_method_t ov_obj_bytes_fromhex_obj = {{&ov_type_classmethod},
                                                                   OV_ROM_PTR(&bytes_fromhex_fun_obj)};

// ---- type records ----

OV_DEFINE_CONST_OBJ_TYPE(ov_type_str, OV_QSTR_str, OV_TF_JSON, make_new, ov_obj_str_make_new, print, ov_uni_print,
                         unary_op, ov_uni_unary_op, binary_op, ov_obj_str_binary_op, subscr, ov_str_subscr, iter,
                         ov_obj_new_str_iterator, buffer, ov_obj_str_get_buffer, locals_dict, &ov_obj_str_locals_dict);

// bytes shares the operator and buffer slots with str but has its own printer, subscript and
// iterator, because its items are integers and not characters.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytes, OV_QSTR_bytes, OV_TF_NONE, make_new, bytes_make_new, print, str_print,
                         binary_op, ov_obj_str_binary_op, subscr, bytes_subscr, iter, ov_obj_new_bytes_iterator, buffer,
                         ov_obj_str_get_buffer, locals_dict, &ov_obj_bytes_locals_dict);
