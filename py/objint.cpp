// The int type: construction, printing, text conversion, byte conversion and the small-int
// helpers. The big-integer operators are in py/objint_mpz.cpp.
#include "py/objint.h"

#include <string.h>

#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- field-fit checks ----

OV_NORETURN static void raise_value_must_fit(size_t nbytes) {
    ov_raise_OverflowError_varg(OV_ERROR_TEXT("value must fit in %d byte(s)"), (int)nbytes);
}

// Returns quietly when val fits and raises otherwise. Zero is let through first because it fits a
// field of any width, even one of no bytes.
void ov_small_int_buffer_overflow_check(ov_int_t val, size_t nbytes, bool is_signed) {
    if (val == 0) {
        return;
    }
    if (is_signed) {
        // Four bytes hold every ov_int_t, and leaving here also keeps the shift below within the
        // width of the type.
        if (nbytes >= 4) {
            return;
        }
        // For one byte the edge is 1 << 7 = 128, so -128 and 127 pass while 128 and -129 raise.
        ov_int_t edge = (ov_int_t)1 << (nbytes * 8 - 1);
        if (-edge <= val && val < edge) {
            return;
        }
    } else {
        // The width test must come before the shift, which would be by 32 bits or more for wide
        // fields. With two bytes the limit is 65536, so 65535 is the largest value accepted; a
        // negative value raises at any width.
        if (val >= 0 && (nbytes >= 4 || (ov_uint_t)val < (1u << (nbytes * 8)))) {
            return;
        }
    }
    raise_value_must_fit(nbytes);
}

void ov_obj_int_buffer_overflow_check(ov_obj_t self_in, size_t nbytes, bool is_signed) {
    if (ov_obj_is_small_int(self_in)) {
        ov_small_int_buffer_overflow_check(OV_OBJ_SMALL_INT_VALUE(self_in), nbytes, is_signed);
        return;
    }
    const mpz_t *z = &((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz;
    // Heap ints are not always demoted, so one may hold zero, which fits every width.
    if (mpz_is_zero(z)) {
        return;
    }
    // Below this limit nbytes * 8 stays under 2^31, so the shift count cannot wrap even in a
    // 32-bit size_t.
    if (nbytes >= 0x10000000) {
        return;  // no value held in memory can exceed a field this wide
    }
    // Bounds: signed -2^(8n-1) <= v < 2^(8n-1); unsigned 0 <= v < 2^(8n).
    mpz_t edge;
    mpz_init_from_int(&edge, 1);
    mpz_shl_inpl(&edge, &edge, nbytes * 8 - (is_signed ? 1 : 0));
    bool fits;
    if (mpz_is_neg(z)) {
        if (!is_signed) {
            fits = false;
        } else {
            // The lower bound is inclusive and the upper one is not: for two signed bytes the edge
            // is 32768, so -32768 fits and 32768 does not.
            mpz_neg_inpl(&edge, &edge);
            fits = mpz_cmp(z, &edge) >= 0;
        }
    } else {
        fits = mpz_cmp(z, &edge) < 0;
    }
    // The edge is released before the raise, which does not return and would leave its digits
    // allocated.
    mpz_deinit(&edge);
    if (!fits) {
        raise_value_must_fit(nbytes);
    }
}

// ---- text ----

static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

size_t ov_int_format_size(size_t num_bits, int base, const char *prefix, char separator) {
    // The table has entries only for bases up to 16, and its entry for base 1 is 0, which would be
    // a division by zero below.
    if (base < 2 || base > 16) {
        return 0;
    }
    // An upper bound, since each digit carries at least the floor of log2(base) bits. For 32 bits
    // in base 10 this gives 32 / 3 + 1 = 11 digits, one more than 4294967295 needs.
    size_t num_digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t num_sep = 0;
    if (separator != 0) {
        num_sep = base == 10 ? (num_digits + 1) / 3 : (num_digits + 1) / 4;
    }
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    return num_digits + num_sep + prefix_len + 3;  // sign, NUL, one spare
}

// Uses the caller's buffer if it is large enough, else puts a new one in *buf and *buf_size
// without freeing the old; the caller frees the new one. The text returned may start part way into
// *buf, so it must not be used for freeing. *fmt_size leaves out the final NUL.
char *ov_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ov_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    size_t num_bits;
    if (ov_obj_is_small_int(self_in)) {
        num_bits = 32;
    } else {
        num_bits = mpz_max_num_bits(&((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz);
        if (num_bits < 32) {
            num_bits = 32;
        }
    }
    size_t needed = ov_int_format_size(num_bits, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    if (!ov_obj_is_small_int(self_in)) {
        const mpz_t *z = &((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz;
        size_t len = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
        (*buf)[len] = '\0';
        *fmt_size = len;
        return *buf;
    }
    // Small int: digits by repeated division from the end of the buffer.
    ov_int_t num = OV_OBJ_SMALL_INT_VALUE(self_in);
    bool neg = num < 0;
    // The magnitude is taken in unsigned arithmetic, where negation is defined for every value.
    ov_uint_t u = neg ? -(ov_uint_t)num : (ov_uint_t)num;
    char *end = *buf + needed;
    char *b = end;
    *--b = '\0';
    // Group lengths are measured back from the NUL at first, then from the latest separator.
    char *last_comma = b;
    if (u == 0) {
        *--b = '0';
    } else {
        unsigned group = base == 10 ? 3 : 4;
        do {
            // Tested before a digit is written, so a separator appears only if another digit
            // follows: 123 stays "123", while 1234 gets its comma after 4, 3 and 2 and becomes
            // "1,234".
            if (comma != 0 && last_comma - b == (ptrdiff_t)group) {
                *--b = comma;
                last_comma = b;
            }
            unsigned d = u % (unsigned)base;
            u /= (unsigned)base;
            *--b = d < 10 ? (char)('0' + d) : (char)(base_char + d - 10);
        } while (u != 0);
    }
    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        b -= plen;
        memcpy(b, prefix, plen);
    }
    // Writing backwards, the sign comes last and so lands before the prefix: -255 in base 16 with
    // prefix "0x" reads "-0xff".
    if (neg) {
        *--b = '-';
    }
    *fmt_size = (size_t)(end - 1 - b);
    return b;
}

void ov_obj_int_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    // Sixteen bytes when ov_int_t has four; a small int in base 10 asks for 11 digits plus 3, or
    // 14, so printing one needs no heap buffer.
    char stack_buf[sizeof(ov_int_t) * 4];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str = ov_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    print->print_strn(print->data, str, fmt_size);
    // A changed pointer is the sign that the formatter allocated. The free uses buf, since str may
    // point inside the block.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---- construction from Python ----

ov_obj_t ov_obj_int_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return OV_OBJ_NEW_SMALL_INT(0);
    }
    ov_obj_t x = args[0];
    if (n_args == 1) {
        // An existing int is returned itself, not copied, which is sound because ints never change
        // once built.
        if (ov_obj_is_int(x)) {
            return x;
        }
        if (ov_obj_is_bool(x)) {
            return OV_OBJ_NEW_SMALL_INT(x == ov_const_true);
        }
        // A null answer means the operand has no int conversion of its own, so the buffer and
        // float cases below are tried next.
        ov_obj_t o = ov_unary_op(OV_UNARY_OP_INT_MAYBE, x);
        if (o != OV_OBJ_NULL) {
            return o;
        }
        ov_buffer_info_t bufinfo;
        // The buffer's bytes are read as decimal text, not as a binary number.
        if (ov_get_buffer(x, &bufinfo, OV_BUFFER_READ)) {
            return ov_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
        }
        ov_obj_t f = ov_obj_cast_to_native_base(x, OV_OBJ_FROM_PTR(&ov_type_float));  // also a subclass instance
        if (f != OV_OBJ_NULL) {
            // Truncates toward zero, so -2.7 gives -2; NaN raises ValueError and an infinity
            // OverflowError.
            return ov_obj_new_int_from_float(ov_obj_float_get(f));
        }
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to int"), ov_obj_get_type_str(x));
    }
    // With a base given, x goes straight to the text parser and none of the conversions above is
    // tried.
    size_t len;
    const char *s = ov_obj_str_get_data(x, &len);
    ov_int_t base = ov_obj_get_int(args[1]);
    return ov_parse_num_integer(s, len, base, nullptr);
}

// ---- methods ----

ov_obj_t ov_obj_int_native_of_instance(ov_obj_t o) {
    ov_obj_t native = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&ov_type_int));
    return native != OV_OBJ_NULL ? native : o;
}

// The receiver of a method: found on an instance of a Python subclass, the method works on the
// instance's native int.
static ov_obj_t int_self(ov_obj_t self_in) {
    // Booleans pass through unchanged, so each method has to handle them as well as small and heap
    // ints before it casts to ov_obj_int_t.
    if (OV_LIKELY(ov_obj_is_int(self_in) || ov_obj_is_bool(self_in))) {
        return self_in;
    }
    return ov_obj_native_self(self_in, &ov_type_int);
}

static ov_obj_t int_bit_length(ov_obj_t self_in) {
    self_in = int_self(self_in);
    if (ov_obj_is_small_int(self_in)) {
        ov_int_t v = OV_OBJ_SMALL_INT_VALUE(self_in);
        ov_uint_t u = v < 0 ? -(ov_uint_t)v : (ov_uint_t)v;
        // __builtin_clz is undefined for 0, hence the separate case. The sign is ignored: -5 has
        // magnitude 101 in binary, 29 leading zeros, and so 3 bits.
        return OV_OBJ_NEW_SMALL_INT(u == 0 ? 0 : 32 - __builtin_clz(u));
    }
    if (ov_obj_is_bool(self_in)) {
        return OV_OBJ_NEW_SMALL_INT(self_in == ov_const_true);
    }
    const mpz_t *z = &((const ov_obj_int_t *)OV_OBJ_TO_PTR(self_in))->mpz;
    return ov_obj_new_int_from_uint((ov_uint_t)mpz_bit_length(z));
}
static OV_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// byteorder must be the interned text "little" or "big": true for big.
static bool int_parse_byteorder(ov_obj_t order) {
    if (order == OV_OBJ_NEW_QSTR(OV_QSTR_big)) {
        return true;
    }
    if (order == OV_OBJ_NEW_QSTR(OV_QSTR_little)) {
        return false;
    }
    ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_byteorder);
}

static void int_check_not_signed(ov_obj_t is_signed) {
    if (ov_obj_is_true(is_signed)) {
        ov_raise_NotImplementedError_varg(OV_ERROR_TEXT("%q=%q"), OV_QSTR_signed, OV_QSTR_True);
    }
}

// These index both allowed_args and the parsed args in int_from_bytes, so their order must match
// that table.
enum { ARG_bytes, ARG_byteorder, ARG_signed };

static ov_obj_t int_from_bytes(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_bytes, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_byteorder, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
        {OV_QSTR_signed, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the class.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    bool big_endian = int_parse_byteorder(args[ARG_byteorder].u_obj);
    // signed=True is refused with NotImplementedError, so everything below reads the bytes as
    // unsigned.
    if (args[ARG_signed].u_bool) {
        int_check_not_signed(ov_const_true);
    }
    ov_buffer_info_t bufinfo;
    ov_get_buffer_raise(args[ARG_bytes].u_obj, &bufinfo, OV_BUFFER_READ);
    const uint8_t *buf = (const uint8_t *)bufinfo.buf;
    // Read in a machine int while the value stays small, else as a big int.
    ov_uint_t value = 0;
    for (size_t i = 0; i < bufinfo.len; i++) {
        // Up to 0x3FFFFF, one more byte gives at most 0x3FFFFFFF, the largest small int. Past that
        // the whole buffer is read again as a big int, whose value is then at least 2^30. Leading
        // zero bytes do not trigger this, and an empty buffer gives 0.
        if (value > 0x3FFFFF) {
            return ov_obj_int_from_bytes_impl(big_endian, bufinfo.len, buf);
        }
        // Takes the most significant byte first in either byte order.
        uint8_t b = big_endian ? buf[i] : buf[bufinfo.len - 1 - i];
        value = (value << 8) | b;
    }
    return ov_obj_new_int_from_uint(value);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 1, int_from_bytes);
// The class method wrapper is what puts the class in pos_args[0], which int_from_bytes skips.
static const ov_rom_obj_static_class_method_t int_from_bytes_obj = {{&ov_type_classmethod},
                                                                    OV_ROM_PTR(&int_from_bytes_fun_obj)};

// Same order as the table in int_to_bytes. Both enums share file scope, so reusing ARG_byteorder
// or ARG_signed here would clash.
enum { ARG_length, ARG_order, ARG_is_signed };

static ov_obj_t int_to_bytes(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_length, OV_ARG_INT, {.u_int = 1}},
        {OV_QSTR_byteorder, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
        {OV_QSTR_signed, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    ov_obj_t self = int_self(pos_args[0]);
    ov_int_t dlen = args[ARG_length].u_int;
    // Must precede the casts to size_t, which would turn a negative length into a huge one.
    if (dlen < 0) {
        ov_raise_obj(ov_obj_new_exception(&ov_type_ValueError));
    }
    bool big_endian = int_parse_byteorder(args[ARG_order].u_obj);
    bool is_signed = args[ARG_is_signed].u_bool;
    // The fit check and the writers know only small and heap ints; a boolean word would be taken
    // for a heap int.
    if (ov_obj_is_bool(self)) {
        self = OV_OBJ_NEW_SMALL_INT(self == ov_const_true);
    }
    // Raises before anything is allocated. The byte loop below would otherwise drop high bytes
    // silently, and it does not look at is_signed, relying on this check to refuse negative values
    // for unsigned fields.
    ov_obj_int_buffer_overflow_check(self, (size_t)dlen, is_signed);
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)dlen);
    uint8_t *data = (uint8_t *)vstr.buf;
    if (ov_obj_is_small_int(self)) {
        ov_int_t v = OV_OBJ_SMALL_INT_VALUE(self);
        // Fills in the sign extension for bytes beyond the machine int: -2 in six little-endian
        // bytes is FE followed by five FF.
        memset(data, v < 0 ? 0xFF : 0x00, (size_t)dlen);
        // The cap keeps the shift in the loop below the width of ov_int_t.
        size_t n = (size_t)dlen < sizeof(ov_int_t) ? (size_t)dlen : sizeof(ov_int_t);
        for (size_t i = 0; i < n; i++) {
            uint8_t byte = (uint8_t)((ov_uint_t)v >> (8 * i));
            // i counts from the least significant byte, so big-endian output is filled from the
            // end: 258 in three bytes puts 02 at index 2, 01 at index 1 and 00 at index 0.
            data[big_endian ? (size_t)dlen - 1 - i : i] = byte;
        }
    } else {
        ov_obj_int_to_bytes_impl(self, big_endian, (size_t)dlen, data);
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const ov_rom_map_elem_t int_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_bit_length), OV_ROM_PTR(&int_bit_length_obj)},
    {OV_ROM_QSTR(OV_QSTR_from_bytes), OV_ROM_PTR(&int_from_bytes_obj)},
    {OV_ROM_QSTR(OV_QSTR_to_bytes), OV_ROM_PTR(&int_to_bytes_obj)},
};
static OV_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// The unary slot reads its operand as a heap object without testing for a small int, so small ints
// have to be dealt with before it is called. The binary slot accepts both forms on either side.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_int, OV_QSTR_int, OV_TF_JSON, make_new, ov_obj_int_make_new, print, ov_obj_int_print,
                         unary_op, ov_obj_int_unary_op, binary_op, ov_obj_int_binary_op, locals_dict, &int_locals_dict);
