// struct formats: an optional layout character ("@" native aligned, "<" little-endian, ">" or "!"
// big-endian), then items, each an optional decimal count and one type code. Sizes, alignment and
// single values come from the binary packing layer (py/binary.h).
//
// Counts are parsed with an overflow check and the record size is kept within 31 bits, so a
// format like "4294967295sx" is refused instead of wrapping into a small size; a repeated code's
// size is computed, not looped over.
#include "shared-module/struct/__init__.h"

#include <string.h>

#include "py/binary.h"
#include "py/runtime.h"

namespace {

constexpr size_t STRUCT_SIZE_LIMIT = 0x7FFFFFFF;

[[noreturn]] void raise_too_long() { ov_raise_ValueError(OV_MSG("total struct size too long")); }
[[noreturn]] void raise_bad_typecode() { ov_raise_ValueError(OV_MSG("bad typecode")); }

struct struct_format_t {
    const char *p;
    const char *end;
    char mode;  // '@', '<' or '>'
};

void format_begin(struct_format_t *f, ov_obj_t fmt_in) {
    size_t len;
    const char *s = ov_obj_str_get_data(fmt_in, &len);
    f->p = s;
    f->end = s + len;
    f->mode = '@';
    if (len > 0) {
        switch (s[0]) {
            case '@':
            case '<':
            case '>':
                f->mode = s[0];
                f->p++;
                break;
            case '!':
                f->mode = '>';
                f->p++;
                break;
            case '=': raise_bad_typecode();  // no standard-size native-order layout
            default: break;
        }
    }
}

// The next item: false at the end of the format. A missing count is 1.
bool format_next(struct_format_t *f, size_t *count, char *code) {
    if (f->p >= f->end) {
        return false;
    }
    size_t n = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        n = 0;
        while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
            size_t d = (size_t)(*f->p - '0');
            if (n > (STRUCT_SIZE_LIMIT - d) / 10) {
                raise_too_long();
            }
            n = n * 10 + d;
            f->p++;
        }
    }
    if (f->p >= f->end) {
        raise_bad_typecode();  // a count with no code after it
    }
    *count = n;
    *code = *f->p++;
    return true;
}

size_t add_checked(size_t a, size_t b) {
    if (b > STRUCT_SIZE_LIMIT - a) {
        raise_too_long();
    }
    return a + b;
}

// Adds count values of code to a record of size bytes (count 0 adds nothing, not even alignment).
size_t grow_size(char mode, char code, size_t count, size_t size) {
    if (code == 's') {
        return add_checked(size, count);
    }
    size_t align;
    size_t sz = ov_binary_get_size(mode, code, &align);
    if (count == 0) {
        return size;
    }
    if (align > 1) {
        size = add_checked(size, (align - size % align) % align);
    }
    if (count > STRUCT_SIZE_LIMIT / sz) {
        raise_too_long();
    }
    return add_checked(size, count * sz);
}

size_t calcsize_of(ov_obj_t fmt_in) {
    struct_format_t f;
    format_begin(&f, fmt_in);
    size_t size = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        size = grow_size(f.mode, code, count, size);
    }
    return size;
}

}  // namespace

size_t shared_modules_struct_calcsize(ov_obj_t fmt_in) { return calcsize_of(fmt_in); }

void shared_modules_struct_pack_into(ov_obj_t fmt_in, uint8_t *p, uint8_t *end_p, size_t n_args, const ov_obj_t *args) {
    size_t size = calcsize_of(fmt_in);
    if (size > (size_t)(end_p - p)) {
        ov_raise_RuntimeError(OV_MSG("Buffer too small"));
    }
    struct_format_t f;
    format_begin(&f, fmt_in);
    uint8_t *p_base = p;
    size_t i = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            if (i < n_args) {
                ov_buffer_info_t info;
                ov_get_buffer_raise(args[i], &info, OV_BUFFER_READ);
                size_t n = info.len < count ? info.len : count;
                memcpy(p, info.buf, n);
                memset(p + n, 0, count - n);
            }
            p += count;
            i++;
        } else if (code == 'x') {
            memset(p, 0, count);
            p += count;
        } else {
            for (size_t r = 0; r < count; r++) {
                if (i >= n_args) {
                    i += count - r;  // the values the format still needs
                    break;
                }
                ov_binary_set_val(f.mode, code, args[i], p_base, &p);
                i++;
            }
        }
    }
    if (n_args != i) {
        ov_raise_ValueError_varg(OV_MSG("%q length must be %d"), (qstr)OV_QSTR_values, (int)i);
    }
}

ov_obj_t shared_modules_struct_unpack_from(ov_obj_t fmt_in, uint8_t *p, uint8_t *end_p, bool exact_size) {
    size_t size = calcsize_of(fmt_in);
    size_t have = (size_t)(end_p - p);
    if (exact_size && have != size) {
        ov_raise_RuntimeError(OV_MSG("buffer size must match format"));
    }
    if (have < size) {
        ov_raise_RuntimeError(OV_MSG("buffer too small"));
    }
    struct_format_t f;
    format_begin(&f, fmt_in);
    size_t n_results = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            n_results++;
        } else if (code != 'x') {
            n_results += count;  // bounded by the size: each such result takes at least one byte
        }
    }
    ov_obj_t tuple = ov_obj_new_tuple(n_results, nullptr);
    ov_obj_t *items;
    size_t len;
    ov_obj_tuple_get(tuple, &len, &items);
    format_begin(&f, fmt_in);
    uint8_t *p_base = p;
    size_t i = 0;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            items[i++] = ov_obj_new_bytes(p, count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            for (size_t r = 0; r < count; r++) {
                items[i++] = ov_binary_get_val(f.mode, code, p_base, &p);
            }
        }
    }
    return tuple;
}
