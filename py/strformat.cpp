// String formatting: the "%" operator and str.format, both writing through the padded writers
// of the print engine into a vstr. Results of a str format are checked UTF-8; "%c" and "{:c}"
// of an int write the code point's UTF-8 form. Every number in a format text (widths,
// precisions, field numbers) is parsed with an overflow check.
#include "py/strformat.h"

#include <string.h>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// The last code point that encode_char_arg accepts for a str result; 0x110000 is the first to
// raise OverflowError.
constexpr unichar MAX_CODE_POINT = 0x10FFFF;

// The int test is for the exact type, so an object of another type that converts to an int is not
// matched here. percent_one sends those through ov_obj_get_int instead.
bool arg_looks_integer(ov_obj_t o) {
    return ov_obj_is_bool(o) || ov_obj_is_small_int(o) || ov_obj_is_exact_type(o, &ov_type_int);
}

bool arg_looks_numeric(ov_obj_t o) { return arg_looks_integer(o) || ov_obj_is_float(o); }

// The writers take ints; a bool formats as 0 or 1.
ov_obj_t bool_as_int(ov_obj_t o) { return ov_obj_is_bool(o) ? OV_OBJ_NEW_SMALL_INT(o == ov_const_true) : o; }

// The result is compared by address with &ov_type_str: that type selects the str rules, and
// whatever else comes back selects the bytes rules.
const ov_obj_type_t *pattern_type(ov_obj_t o) { return ov_obj_is_qstr(o) ? &ov_type_str : ov_obj_get_type(o); }

void vstr_print_strn(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

// The printer keeps only a pointer to the vstr, so the vstr must outlive it.
ov_print_t vstr_printer(vstr_t *vstr) { return ov_print_t{vstr, vstr_print_strn}; }

// The output of "%": a stack buffer that moves to a heap vstr once it fills, so a short result
// is copied once into its object and needs no builder on the heap. `checked` stays true while
// every piece written is known to be well-formed text (the format's own runs, numbers, strs),
// so that the result needs no UTF-8 check.
struct percent_out_t {
    // While the text is short, the vstr's buffer is the stack array of this same struct, so the
    // struct must be passed by pointer and not copied.
    vstr_t vstr;
    bool checked;
    char stack[120];
};

void percent_out_init(percent_out_t *out) {
    vstr_init_fixed_buf(&out->vstr, sizeof(out->stack), out->stack);
    out->checked = true;
}

void percent_out_strn(void *data, const char *str, size_t len) {
    percent_out_t *out = (percent_out_t *)data;
    vstr_t *v = &out->vstr;
    // Comparing with the room left, rather than adding len to v->len, cannot overflow however
    // large len is.
    if (len <= v->alloc - v->len) {
        memcpy(v->buf + v->len, str, len);
        v->len += len;
        return;
    }
    // The stack array cannot grow, so the first piece that doesn't fit moves the text to the heap.
    // With 110 of 120 bytes used, 10 more still fit, while 11 more allocate 110 + 11 + 32 = 153
    // bytes. Later pieces skip this block, and vstr_add_strn extends the heap buffer.
    if (v->fixed_buf) {
        vstr_t heap;
        vstr_init(&heap, m_checked_add(m_checked_add(v->len, len), 32));
        memcpy(heap.buf, v->buf, v->len);
        heap.len = v->len;
        *v = heap;
    }
    vstr_add_strn(v, str, len);
}

// Turns the builder into the final object. Only a str result is checked, because bytes may hold
// any values; malformed text raises UnicodeError instead of becoming a str.
ov_obj_t result_from_vstr(const ov_obj_type_t *type, vstr_t *vstr) {
    if (type == &ov_type_str && !ov_utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        ov_raise_type_arg(&ov_type_UnicodeError, ov_const_none);
    }
    return ov_obj_new_str_type_from_vstr(type, vstr);
}

// Decimal digits at *p (at least one is there); ValueError when the value leaves the int range.
int parse_decimal(const char **p, const char *top) {
    // With no digit at *p the loop doesn't run and the result is 0, which is how an absent width
    // reads.
    int v = 0;
    for (; *p < top && unichar_isdigit((uint8_t) * *p); (*p)++) {
        int d = **p - '0';
        // Tests before multiplying, so v itself never overflows. At v = 214748364 a next digit 7
        // passes and gives 2147483647, but for 8 the limit is 2147483639 / 10 = 214748363 and the
        // error is raised.
        if (v > (0x7FFFFFFF - d) / 10) {
            ov_raise_ValueError(OV_MSG("too many decimal digits in format string"));
        }
        v = v * 10 + d;
    }
    return v;
}

// The UTF-8 form of an integer code point (str formats) or its low byte (bytes formats).
size_t encode_char_arg(ov_obj_t arg, bool into_str, uint8_t *buf) {
    ov_int_t c = ov_obj_get_int(arg);
    if (!into_str) {
        buf[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0 || (unichar)c > MAX_CODE_POINT) {
        ov_raise_msg_varg(&ov_type_OverflowError, OV_MSG("%%c arg not in range(0x110000)"));
    }
    return ov_utf8_encode((unichar)c, buf);
}

// Cut text to prec characters (str) or bytes (bytes); prec < 0 keeps it whole.
size_t cut_to_precision(const char *text, size_t len, int prec, bool by_char) {
    // A character takes at least one byte, so a prec of len or more can't cut anything, even when
    // it counts characters.
    if (prec < 0 || (size_t)prec >= len) {
        return len;
    }
    if (!by_char) {
        return (size_t)prec;
    }
    const uint8_t *p = (const uint8_t *)text, *top = p + len;
    // Steps over whole characters so that the cut never splits one. For "héllo" and prec 2 it
    // passes one byte for "h" and two for "é", and the result is 3.
    for (int i = 0; i < prec && p < top; i++) {
        p = ov_utf8_next_char(p);
    }
    return (size_t)(p - (const uint8_t *)text);
}

// ---- "%" ----

struct percent_state {
    // The start of the whole format, kept so that an error can report the index of the bad
    // character.
    const char *fmt;
    const ov_obj_t *args;
    size_t n_args;
    size_t arg_i;
    ov_obj_t dict;
};

// Hands out the positional arguments strictly in order. Values and "*" share the counter, so
// "%*.*f" takes the width, then the precision, then the number.
ov_obj_t next_arg(percent_state &st) {
    if (st.arg_i >= st.n_args) {
        ov_raise_TypeError(OV_MSG("format string needs more arguments"));
    }
    return st.args[st.arg_i++];
}

[[noreturn]] void raise_incomplete() { ov_raise_ValueError(OV_MSG("incomplete format")); }

// Reads "(key)" with *p on the "(" and leaves *p just past the ")". The key ends at the first ")",
// so parentheses do not nest.
ov_obj_t mapping_value(percent_state &st, const char **p, const char *top) {
    if (st.dict == OV_OBJ_NULL) {
        ov_raise_TypeError(OV_MSG("format needs a dict"));
    }
    const char *key = ++*p;
    while (*p < top && **p != ')') {
        (*p)++;
    }
    if (*p >= top) {
        ov_raise_ValueError(OV_MSG("incomplete format key"));
    }
    // A plain str key: any length, no interning limit.
    ov_obj_t key_obj = ov_obj_new_str(key, (size_t)(*p - key));
    (*p)++;
    ov_map_elem_t *elem = ov_map_lookup(ov_obj_dict_get_map(st.dict), key_obj, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, key_obj);
    }
    // Marks the dict, which is the single argument, as used. A "*" or a conversion without a key
    // after this finds no argument left, and next_arg raises TypeError.
    st.arg_i = 1;
    return elem->value;
}

// Formats one conversion, in the order key, flags, width, precision, value, conversion character,
// and leaves *pp just past that character. print->data must point to a percent_out_t, because the
// code below casts it back to reach `checked` and to write directly.
void percent_one(const ov_print_t *print, percent_state &st, const char **pp, const char *top, bool is_bytes) {
    const char *p = *pp;  // just past the "%"
    ov_obj_t value = OV_OBJ_NULL;
    if (p < top && *p == '(') {
        value = mapping_value(st, &p, top);
    }
    unsigned flags = 0;
    char fill = ' ';
    bool alt = false;
    // Flags may come in any order and may repeat. A leading zero is taken here and not as part of
    // the width: "%010d" gives the zero flag and then width 10.
    for (; p < top; p++) {
        if (*p == '-') {
            flags |= PRINT_FLAG_LEFT;
        } else if (*p == '+') {
            flags |= PRINT_FLAG_PLUS;
        } else if (*p == ' ') {
            flags |= PRINT_FLAG_SPACE;
        } else if (*p == '#') {
            alt = true;
        } else if (*p == '0') {
            flags |= PRINT_FLAG_PAD_INSIDE;
            fill = '0';
        } else {
            break;
        }
    }
    if (p >= top) {
        raise_incomplete();
    }
    int width = 0;
    if (*p == '*') {
        width = ov_obj_get_int(next_arg(st));
        p++;
    } else {
        width = parse_decimal(&p, top);
    }
    // -1 means no precision was given, which differs from 0: "%.f" has a point without digits, and
    // parse_decimal makes that 0.
    int prec = -1;
    if (p < top && *p == '.') {
        p++;
        if (p < top && *p == '*') {
            prec = ov_obj_get_int(next_arg(st));
            p++;
        } else {
            prec = parse_decimal(&p, top);
        }
    }
    // The format may also end after a width or precision, as in "%5" or "%.2". This has to be
    // caught before *p is read as the conversion.
    if (p >= top) {
        raise_incomplete();
    }
    // The value is taken only now because a "*" width or precision comes before it in the argument
    // list. A value found by key is already set.
    if (value == OV_OBJ_NULL) {
        value = next_arg(st);
    }
    char conv = *p++;
    *pp = p;
    switch (conv) {
        case 'd':
        case 'i':
        case 'u':
            // Shortcut for a plain "%d" of a small int. The digits are placed at the end of the
            // array and d points to the first of them, so the length is the array's end minus d.
            if (ov_obj_is_small_int(value) && flags == 0 && width == 0 && prec < 0) {
                char digits[12];
                char *d = ov_small_int_decimal(OV_OBJ_SMALL_INT_VALUE(value), digits + sizeof(digits));
                percent_out_strn(print->data, d, (size_t)(digits + sizeof(digits) - d));
                return;
            }
            // The decimal conversions accept a float by making an int of it first. The octal and
            // hex cases below have no such branch and pass a float to ov_obj_get_int.
            if (ov_obj_is_float(value)) {
                value = ov_obj_new_int_from_float(ov_obj_float_get(value));
            } else if (!arg_looks_integer(value)) {
                value = ov_obj_new_int(ov_obj_get_int(value));
            }
            value = bool_as_int(value);
            ov_print_ov_int(print, value, 10, 'a', (int)flags, fill, width, prec);
            return;
        case 'o':
        case 'x':
        case 'X': {
            if (!arg_looks_integer(value)) {
                value = ov_obj_new_int(ov_obj_get_int(value));
            }
            value = bool_as_int(value);
            // "#" has an effect only in this case; the other conversions never read alt.
            if (alt) {
                flags |= PRINT_FLAG_RADIX_PREFIX | (conv == 'o' ? PRINT_FLAG_OCTAL_O : 0);
            }
            unsigned base = conv == 'o' ? 8 : 16;
            ov_print_ov_int(print, value, base, conv == 'X' ? 'A' : 'a', (int)flags, fill, width, prec);
            return;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': ov_print_float(print, ov_obj_get_float(value), conv, flags, fill, width, prec); return;
        case 'c': {
            uint8_t buf[4];
            size_t n;
            if (ov_obj_is_str_or_bytes(value)) {
                size_t len;
                const uint8_t *d = ov_obj_str_get_data_no_check(value, &len);
                // A single byte is accepted in both kinds of format, and a str format also takes
                // one character of two to four bytes. The limit of 4 keeps the memcpy inside buf.
                // A lone byte from a bytes value may not be valid text, which is why `checked` is
                // cleared before writing.
                bool one = len == 1 ||
                           (!is_bytes && ov_obj_is_str(value) && len > 0 && len <= 4 && ov_utf8_charlen(d, len) == 1);
                if (!one) {
                    ov_raise_TypeError_varg(OV_MSG("%%c needs int or char"));
                }
                memcpy(buf, d, len);
                n = len;
            } else if (arg_looks_integer(value)) {
                n = encode_char_arg(value, !is_bytes, buf);
            } else {
                ov_raise_TypeError_varg(OV_MSG("%%c needs int or char"));
            }
            ((percent_out_t *)print->data)->checked = false;
            // The fill is a space here even when the zero flag set fill to '0', and the precision
            // is not used.
            ov_print_strn(print, (const char *)buf, n, flags, ' ', width);
            return;
        }
        case 's':
        case 'r': {
            if (conv == 's' && !is_bytes && ov_obj_is_str(value)) {
                // A str prints as its own text: no temporary copy.
                size_t len;
                const char *d = (const char *)ov_obj_str_get_data_no_check(value, &len);
                // Without padding or cutting, the text goes straight to the output. `checked`
                // stays as it was on this path, because whole characters of a str are well-formed
                // and the cut below keeps them whole.
                if (width == 0 && prec < 0) {
                    percent_out_strn(print->data, d, len);
                } else {
                    ov_print_strn(print, d, cut_to_precision(d, len, prec, true), flags, ' ', width);
                }
                return;
            }
            ((percent_out_t *)print->data)->checked = false;
            // The value is first printed into a temporary buffer, since its full length must be
            // known before it can be cut and padded. What the object prints is not known to be
            // well-formed, so the final check is needed.
            vstr_t text;
            vstr_init(&text, 16);
            ov_print_t tp = vstr_printer(&text);
            ov_print_kind_t kind = conv == 'r' ? PRINT_REPR : PRINT_STR;
            // In a bytes format, "%s" of a bytes object inserts its contents rather than its
            // printed form.
            if (conv == 's' && is_bytes && ov_obj_is_exact_type(value, &ov_type_bytes)) {
                kind = PRINT_RAW;
            }
            ov_obj_print_helper(&tp, value, kind);
            size_t len = cut_to_precision(text.buf, text.len, prec, !is_bytes);
            ov_print_strn(print, text.buf, len, flags, ' ', width);
            vstr_clear(&text);
            return;
        }
        default:
            // p is already past the conversion character, hence the - 1. In "ab%y" the "y" is at
            // index 3 and p is at 4.
            ov_raise_ValueError_varg(OV_MSG("unsupported format character '%c' (0x%x) at index %d"), conv,
                                     (unsigned)(uint8_t)conv, (int)(p - 1 - st.fmt));
    }
}

// ---- format() ----

[[noreturn]] void raise_unmatched(char c) { ov_raise_ValueError_varg(OV_MSG("unmatched '%c' in format"), c); }

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

struct spec_t {
    // In fill, align and type, 0 means that the spec gave none. The defaults depend on the
    // argument, so format_field and format_float choose them later.
    char fill;
    char align;
    char type;
    unsigned flags;
    int width;
    int prec;
};

// Reads the parts in a fixed order, each one optional: fill and align, sign, "#", "0", width,
// separator, precision, type. "*^+10.3f" gives fill '*', align '^', the plus flag, width 10,
// precision 3 and type 'f'.
void parse_spec(const char *s, const char *top, ov_obj_t arg, spec_t *sp) {
    *sp = spec_t{0, 0, 0, 0, 0, -1};
    if (s < top && is_align(*s)) {
        sp->align = *s++;
    } else if (s + 1 < top && is_align(s[1])) {
        sp->fill = *s++;
        sp->align = *s++;
    }
    // "-" is accepted but sets no flag, since showing only negative signs is what happens without
    // one.
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        sp->flags |= *s == '+' ? PRINT_FLAG_PLUS : *s == ' ' ? PRINT_FLAG_SPACE : 0u;
        s++;
    }
    if (s < top && *s == '#') {
        sp->flags |= PRINT_FLAG_RADIX_PREFIX;
        s++;
    }
    // The zero is looked at but not consumed; parse_decimal reads it as a leading zero of the
    // width. "08" for a number gives align '=', fill '0' and width 8, while a fill or align given
    // explicitly is kept.
    if (s < top && *s == '0') {
        if (sp->align == 0 && arg_looks_numeric(arg)) {
            sp->align = '=';
        }
        if (sp->fill == 0) {
            sp->fill = '0';
        }
    }
    sp->width = parse_decimal(&s, top);
    if (s < top && (*s == ',' || *s == '_')) {
        sp->flags |= PRINT_FLAG_SEP(*s);
        s++;
    }
    if (s < top && *s == '.') {
        s++;
        if (s < top && unichar_isdigit((uint8_t)*s)) {
            sp->prec = parse_decimal(&s, top);
        }
    }
    if (s < top && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        sp->type = *s++;
    }
    // Whatever remains after the last part is an error, such as the "z" in "5z".
    if (s < top) {
        ov_raise_ValueError(OV_MSG("invalid format specifier"));
    }
}

[[noreturn]] void raise_unknown_code(char type, ov_obj_t arg) {
    ov_raise_ValueError_varg(OV_MSG("unknown format code '%c' for object of type '%q'"), type,
                             ov_obj_get_type_qstr(arg));
}

// Also serves ints that have a float type code. No type, or 'n', prints as 'g', and a type that
// only ints know, such as 'x', raises ValueError for a float.
void format_float(const ov_print_t *print, ov_float_t f, const spec_t &sp, ov_obj_t arg) {
    char type = sp.type;
    unsigned flags = sp.flags;
    switch (type) {
        case 0:
        case 'n': type = 'g'; break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': break;
        case '%':
            // The value is scaled here and the flag asks the writer for the sign: 0.25 is passed
            // on as 25 with type 'f'.
            f *= 100.0f;
            type = 'f';
            flags |= PRINT_FLAG_PERCENT;
            break;
        default: raise_unknown_code(type, arg);
    }
    ov_print_float(print, f, type, flags, sp.fill, sp.width, sp.prec);
}

// Applies a parsed spec to one value, trying int, then float, then text. The spec is passed by
// value, so filling in its defaults does not reach the caller.
void format_field(const ov_print_t *print, ov_obj_t arg, spec_t sp, bool into_str) {
    if (sp.fill == 0) {
        sp.fill = ' ';
    }
    if ((sp.flags & (PRINT_FLAG_PLUS | PRINT_FLAG_SPACE)) != 0) {
        if (sp.type == 's') {
            ov_raise_ValueError(OV_MSG("sign not allowed in string format specifier"));
        }
        if (sp.type == 'c') {
            ov_raise_ValueError(OV_MSG("sign not allowed with integer format specifier 'c'"));
        }
    }
    switch (sp.align) {
        case '<': sp.flags |= PRINT_FLAG_LEFT; break;
        case '^': sp.flags |= PRINT_FLAG_CENTER; break;
        case '=': sp.flags |= PRINT_FLAG_PAD_INSIDE; break;
        case '>': break;
        default:
            // With no alignment given, numbers go to the right, which is the case without a flag,
            // and everything else goes to the left.
            if (!arg_looks_numeric(arg)) {
                sp.flags |= PRINT_FLAG_LEFT;
            }
            break;
    }
    if (arg_looks_integer(arg)) {
        arg = bool_as_int(arg);
        switch (sp.type) {
            case 0:
            case 'd':
            case 'n': ov_print_ov_int(print, arg, 10, 'a', (int)sp.flags, sp.fill, sp.width, 0); return;
            case 'b':
            case 'o':
            case 'x':
            case 'X': {
                unsigned base = sp.type == 'b' ? 2 : sp.type == 'o' ? 8 : 16;
                unsigned flags = sp.flags;
                if (sp.type == 'o' && (flags & PRINT_FLAG_RADIX_PREFIX) != 0) {
                    flags |= PRINT_FLAG_OCTAL_O;
                }
                ov_print_ov_int(print, arg, base, sp.type == 'X' ? 'A' : 'a', (int)flags, sp.fill, sp.width, 0);
                return;
            }
            case 'c': {
                uint8_t buf[4];
                size_t n = encode_char_arg(arg, into_str, buf);
                ov_print_strn(print, (const char *)buf, n, sp.flags, sp.fill, sp.width);
                return;
            }
            // An int with a float code is converted first, so "{:.2f}" works on 3 as it does on
            // 3.0.
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%': format_float(print, ov_obj_get_float(arg), sp, arg); return;
            default: raise_unknown_code(sp.type, arg);
        }
    }
    if (ov_obj_is_float(arg)) {
        format_float(print, ov_obj_float_get(arg), sp, arg);
        return;
    }
    // Numbers have returned by now, so this rejects "=" only for text, which has no sign or prefix
    // to pad after.
    if (sp.align == '=') {
        ov_raise_ValueError(OV_MSG("'=' alignment not allowed in string format specifier"));
    }
    if (sp.type != 0 && sp.type != 's') {
        raise_unknown_code(sp.type, arg);
    }
    size_t len;
    const char *text = ov_obj_str_get_data(arg, &len);
    // For text the precision is a maximum length, counted in characters for a str and in bytes
    // otherwise.
    len = cut_to_precision(text, len, sp.prec, ov_obj_is_str(arg));
    ov_print_strn(print, text, len, sp.flags, sp.fill, sp.width);
}

// Finds the argument for an empty, numeric or keyword field name. *arg_i records the numbering
// style: 0 means undecided, above 0 automatic, -1 manual. Mixing the two styles raises ValueError,
// while keyword fields leave the counter alone.
ov_obj_t field_value(const char *name, const char *name_top, int *arg_i, size_t n_args, const ov_obj_t *args,
                     ov_map_t *kwargs) {
    if (name == name_top) {
        if (*arg_i < 0) {
            ov_raise_ValueError(OV_MSG("can't switch from manual field specification to automatic field numbering"));
        }
        // The + 1 skips the format text in args[0]. "{}{}" with one argument has n_args = 2: the
        // first field takes args[1], and the second has 1 + 1 >= 2 and raises IndexError.
        if ((size_t)*arg_i + 1 >= n_args) {
            ov_raise_IndexError_varg(OV_MSG("%q index out of range"), (qstr)OV_QSTR_tuple);
        }
        return args[1 + (*arg_i)++];
    }
    const char *p = name;
    if (unichar_isdigit((uint8_t)*p)) {
        if (*arg_i > 0) {
            ov_raise_ValueError(OV_MSG("can't switch from automatic field numbering to manual field specification"));
        }
        int index = parse_decimal(&p, name_top);
        if (p != name_top) {
            ov_raise_NotImplementedError(OV_MSG("attributes not supported"));
        }
        *arg_i = -1;
        // args[0] is the format text itself, so field n is args[n + 1].
        if ((size_t)index + 1 >= n_args) {
            ov_raise_IndexError_varg(OV_MSG("%q index out of range"), (qstr)OV_QSTR_tuple);
        }
        return args[index + 1];
    }
    while (p < name_top && *p != '.' && *p != '[') {
        p++;
    }
    // Only the part before a "." or "[" is the key. It is looked up before the rest is rejected,
    // so an unknown name raises KeyError even when an attribute follows it.
    ov_obj_t key = OV_OBJ_NEW_QSTR(qstr_from_strn(name, (size_t)(p - name)));
    ov_map_elem_t *elem = kwargs == nullptr ? nullptr : ov_map_lookup(kwargs, key, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, key);
    }
    if (p != name_top) {
        ov_raise_NotImplementedError(OV_MSG("attributes not supported"));
    }
    return elem->value;
}

}  // namespace

// Walks the format once, copying each run of plain text in one piece and giving each conversion to
// percent_one. The arguments are a tuple's items or, for any other object, that object alone.
ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args_in) {
    const ov_obj_type_t *type = pattern_type(pattern);
    bool is_bytes = type != &ov_type_str;
    size_t len;
    const char *fmt = (const char *)ov_obj_str_get_data_no_check(pattern, &len);
    const char *top = fmt + len;
    percent_state st{fmt, nullptr, 0, 0, OV_OBJ_NULL};
    if (ov_obj_get_type(args_in)->flags & OV_TF_CLASS) {
        // An instance of a Python subclass of tuple or dict is read as its native object.
        ov_obj_t native = ov_obj_cast_to_native_base(args_in, OV_OBJ_FROM_PTR(&ov_type_tuple));
        // Tuple is tried before dict; an object that is neither stays as it is and counts as one
        // argument.
        if (native == OV_OBJ_NULL) {
            native = ov_obj_cast_to_native_base(args_in, OV_OBJ_FROM_PTR(&ov_type_dict));
        }
        args_in = native != OV_OBJ_NULL ? native : args_in;
    }
    if (ov_obj_is_tuple_compatible(args_in)) {
        ov_obj_t *items;
        ov_obj_tuple_get(args_in, &st.n_args, &items);
        st.args = items;
    } else {
        // The dict serves for key lookups and is also the single positional argument, so both
        // "%(k)s" and a plain "%s" work with it.
        if (ov_obj_is_exact_type(args_in, &ov_type_dict)) {
            st.dict = args_in;
        }
        st.args = &args_in;
        st.n_args = 1;
    }
    percent_out_t out;
    percent_out_init(&out);
    ov_print_t print = {&out, percent_out_strn};
    for (const char *p = fmt; p < top;) {
        if (*p != '%') {
            const char *run = p;
            while (p < top && *p != '%') {
                p++;
            }
            percent_out_strn(&out, run, (size_t)(p - run));
            continue;
        }
        p++;
        if (p >= top) {
            raise_incomplete();
        }
        // Only a "%" directly after the first one is a literal. With anything between them, as in
        // "%5%", it reaches percent_one as an unsupported conversion.
        if (*p == '%') {
            percent_out_strn(&out, "%", 1);
            p++;
            continue;
        }
        percent_one(&print, st, &p, top, is_bytes);
    }
    // Arguments left over are an error, except that a dict need not be used at all.
    if (st.dict == OV_OBJ_NULL && st.arg_i != st.n_args) {
        ov_raise_TypeError(OV_MSG("format string didn't convert all arguments"));
    }
    // When each piece was known to be well-formed, the check in result_from_vstr is skipped.
    if (out.checked && type == &ov_type_str) {
        return ov_obj_new_str_type_from_vstr(type, &out.vstr);
    }
    return result_from_vstr(type, &out.vstr);
}

// Copies literal text and replaces fields, calling itself for a format spec that may hold fields.
// Each branch leaves str on the last character it handled, because the loop then steps over it.
void ov_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i, size_t n_args,
                              const ov_obj_t *args, ov_map_t *kwargs) {
    bool into_str = pattern_type(ov_obj_str_self(args[0])) == &ov_type_str;
    ov_print_t print = vstr_printer(vstr);
    for (; str < top; str++) {
        if (*str == '}') {
            if (str + 1 < top && str[1] == '}') {
                vstr_add_byte(vstr, '}');
                str++;
                continue;
            }
            raise_unmatched('}');
        }
        if (*str != '{') {
            vstr_add_byte(vstr, (uint8_t)*str);
            continue;
        }
        str++;
        if (str >= top) {
            raise_unmatched('{');
        }
        if (*str == '{') {
            vstr_add_byte(vstr, '{');
            continue;
        }
        const char *name = str;
        while (str < top && *str != '}' && *str != '!' && *str != ':') {
            str++;
        }
        if (str >= top) {
            raise_unmatched('{');
        }
        const char *name_top = str;
        char conversion = 0;
        if (*str == '!') {
            str++;
            if (str >= top || (*str != 'r' && *str != 's')) {
                ov_raise_ValueError(OV_MSG("bad conversion specifier"));
            }
            conversion = *str++;
            if (str >= top) {
                raise_unmatched('{');
            }
        }
        const char *spec = nullptr, *spec_top = nullptr;
        if (*str == ':') {
            spec = ++str;
            // Counts braces to find the one that closes the field. In "{:>{w}}" the inner pair
            // takes nest to 2 and back to 1, and only the last brace brings it to 0.
            for (int nest = 1; str < top; str++) {
                if (*str == '{') {
                    nest++;
                } else if (*str == '}' && --nest == 0) {
                    break;
                }
            }
            if (str >= top) {
                raise_unmatched('{');
            }
            spec_top = str;
            // An empty spec, as in "{:}", is handled like no spec at all.
            if (spec == spec_top) {
                spec = nullptr;
            }
        }
        if (*str != '}') {
            ov_raise_ValueError(OV_MSG("expected ':' after format specifier"));
        }
        // The value is fetched before the spec is expanded, and that order fixes the numbering: in
        // "{:{}}" with 7 and 5, 7 is the value and 5 the width.
        ov_obj_t arg = field_value(name, name_top, arg_i, n_args, args, kwargs);
        if (conversion != 0 || spec == nullptr) {
            vstr_t text;
            vstr_init(&text, 16);
            ov_print_t tp = vstr_printer(&text);
            ov_obj_print_helper(&tp, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            if (spec == nullptr) {
                vstr_add_strn(vstr, text.buf, text.len);
                vstr_clear(&text);
                continue;
            }
            // After a conversion the spec applies to the resulting str and no longer to the
            // original value, so "{!r:d}" of an int raises the unknown code error.
            arg = ov_obj_new_str_from_vstr(&text);
        }
        // The format spec may itself hold fields, numbered with the rest.
        OV_STACK_CHECK();
        vstr_t spec_text;
        vstr_init(&spec_text, 16);
        ov_obj_str_format_helper(&spec_text, spec, spec_top, arg_i, n_args, args, kwargs);
        spec_t sp;
        parse_spec(spec_text.buf, spec_text.buf + spec_text.len, arg, &sp);
        // The spec text can be released here because sp holds only characters and numbers, no
        // pointers into it.
        vstr_clear(&spec_text);
        format_field(&print, arg, sp, into_str);
    }
}

ov_obj_t ov_obj_str_format(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    ov_obj_t self_in = ov_obj_str_self(args[0]);
    size_t len;
    const char *fmt = (const char *)ov_obj_str_get_data_no_check(self_in, &len);
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    int arg_i = 0;
    ov_obj_str_format_helper(&vstr, fmt, fmt + len, &arg_i, n_args, args, kwargs);
    return result_from_vstr(pattern_type(self_in), &vstr);
}

OV_DEFINE_CONST_FUN_OBJ_KW(ov_obj_str_format_obj, 1, ov_obj_str_format);
