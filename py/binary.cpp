// Binary packing: type-code table, integer and float conversion, array element access.
#include "py/binary.h"

#include <math.h>
#include <string.h>

#include "py/runtime.h"

#include "py/objint.h"

namespace {

// Sizes by code; 0 is no such code.
size_t code_size(char val_type) {
    // The sizes don't depend on the byte-order mode: 'l' and 'L' take four bytes even under '@'.
    switch (val_type) {
        case 'b':
        case 'B':
        case 'x': return 1;
        case 'h':
        case 'H':
        case 'e': return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f': return 4;
        case 'q':
        case 'Q':
        case 'd': return 8;
        default: return 0;
    }
}

// Lowercase ASCII letters sort above 'Z', so 'h' is signed and 'H' is not. The float codes and 'x'
// also yield true, so the answer has meaning for integer codes only.
bool code_is_signed(char val_type) { return val_type > 'Z'; }

// "@" aligns the cursor from the buffer start; every mode then reads as "<" or ">".
bool prepare(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr, size_t *size) {
    size_t align;
    *size = ov_binary_get_size(struct_type, val_type, &align);
    // Rounds the offset up to a multiple of align, which '@' sets to the item's size. For 'i' at
    // offset 5 this gives (5 + 3) / 4 * 4 = 8. An unknown code has already raised in
    // ov_binary_get_size, so align is not zero here.
    if (struct_type == '@') {
        size_t off = (size_t)(*ptr - p_base);
        *ptr = p_base + (off + align - 1) / align * align;
    }
    return struct_type == '>';
}

ov_obj_t int_from_ll(long long v, bool is_signed) {
    if (is_signed) {
        if (v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
            return OV_OBJ_NEW_SMALL_INT((ov_int_t)v);
        }
        return ov_obj_new_int_from_ll(v);
    }
    // The same 64 bits are now read as unsigned. A 'Q' field of all ones arrives as v = -1 but
    // compares as 2^64 - 1, so it becomes a big int instead of -1.
    if ((unsigned long long)v <= (unsigned long long)OV_SMALL_INT_MAX) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)v);
    }
    return ov_obj_new_int_from_ull((unsigned long long)v);
}

float float_from_bits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

uint32_t float_to_bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Reversal is its own inverse, so one helper serves both reading and writing. The buffers must not
// overlap, as a reversed copy would read bytes it had already replaced.
void copy_ordered(uint8_t *dest, const uint8_t *src, size_t n, bool reverse) {
    for (size_t i = 0; i < n; i++) {
        dest[i] = src[reverse ? n - 1 - i : i];
    }
}

// Writes an int object into size bytes: big ints through their byte conversion, everything else
// as a machine int with the field filled by its sign beyond four bytes.
void set_int_obj(ov_obj_t val_in, char val_type, size_t size, bool big_endian, uint8_t *p) {
    bool is_signed = code_is_signed(val_type);
    if (ov_obj_is_exact_type(val_in, &ov_type_int)) {
        // The range check comes before the first byte is stored.
        ov_obj_int_buffer_overflow_check(val_in, size, is_signed);
        ov_obj_int_to_bytes_impl(val_in, big_endian, size, p);
        return;
    }
    ov_int_t val = ov_obj_get_int(val_in);
    ov_small_int_buffer_overflow_check(val, size, is_signed);
    // ov_binary_set_int supplies only the low four bytes, so the rest are filled first. For -2 in
    // a little-endian 'q', the field becomes FF x 8, then FE FF FF FF overwrites its start. In
    // big-endian order the low half is the last four bytes, hence the step of size - 4.
    if (size > 4) {
        memset(p, is_signed && val < 0 ? 0xFF : 0x00, size);
        if (big_endian) {
            p += size - 4;
        }
        size = 4;
    }
    ov_binary_set_int(size, big_endian, p, (ov_uint_t)val);
}

}  // namespace

size_t ov_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = 0;
    if (struct_type == '@' || struct_type == '<' || struct_type == '>') {
        // The bytearray code is accepted under '@' only. With '<' or '>' its size stays 0 and it
        // is rejected below like an unknown code.
        size = val_type == BYTEARRAY_TYPECODE ? (struct_type == '@' ? 1 : 0) : code_size(val_type);
    }
    if (size == 0) {
        ov_raise_ValueError(OV_MSG("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

long long ov_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    // Most significant byte first.
    int delta = 1;
    // Little-endian data is walked backwards from its last byte, so src starts at the most
    // significant byte in either order. size must be at least 1.
    if (!big_endian) {
        delta = -1;
        src += size - 1;
    }
    unsigned long long val = 0;
    // Starting from all ones is the sign extension: the single byte 0xFE shifts in to give
    // ...FFFE, which is -2. With eight bytes the starting value is shifted out completely.
    if (is_signed && (*src & 0x80) != 0) {
        val = ~0ull;
    }
    for (size_t i = 0; i < size; i++) {
        val = (val << 8) | *src;
        src += delta;
    }
    return (long long)val;
}

// Stores the low val_sz bytes and drops higher bits without a check, so callers test the range
// first where it matters. val_sz must not exceed the width of ov_uint_t, or the shift would be
// undefined.
void ov_binary_set_int(size_t val_sz, bool big_endian, uint8_t *dest, ov_uint_t val) {
    for (size_t i = 0; i < val_sz; i++) {
        dest[big_endian ? val_sz - 1 - i : i] = (uint8_t)(val >> (8 * i));
    }
}

uint32_t ov_binary_half_to_float_bits(uint16_t half) {
    uint32_t sign = (uint32_t)(half & 0x8000u) << 16;
    uint32_t exp = (half >> 10) & 0x1Fu;
    uint32_t mant = half & 0x3FFu;
    // Infinity and NaN keep the all-ones exponent, and the mantissa is carried over, so a NaN does
    // not turn into infinity.
    if (exp == 0x1F) {
        exp = 0xFF;
    } else if (exp == 0) {
        if (mant == 0) {
            return sign;
        }
        // A subnormal half is a normal single: shift the leading 1 up to the implicit bit.
        exp = 113;
        // Each shift halves the exponent's weight to keep the value equal. Half 0x0001 needs ten
        // shifts, so exp ends at 103 and the result is 2^(103 - 127) = 2^-24. A zero mantissa
        // would loop forever, which is why it returned above.
        while ((mant & 0x400u) == 0) {
            mant <<= 1;
            exp--;
        }
        mant &= 0x3FFu;
    } else {
        // Rebiases from 15 to 127. Half 0x3C00 has exponent 15, which becomes 127, giving 1.0.
        exp += 112;
    }
    return sign | (exp << 23) | (mant << 13);
}

uint16_t ov_binary_float_to_half(ov_float_t f) {
    uint32_t bits = float_to_bits(f);
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000u);
    int exp = (int)((bits >> 23) & 0xFF);
    uint32_t mant23 = bits & 0x7FFFFFu;
    // Zeros and subnormal singles lie far below the smallest half, 2^-24, so only the sign
    // survives.
    if (exp == 0) {
        return sign;
    }
    if (exp == 0xFF) {
        uint32_t m = mant23 >> 13;
        if (mant23 != 0 && m == 0) {
            m = 0x200;  // a NaN whose payload lies in the dropped bits stays a NaN
        }
        return (uint16_t)(sign | 0x7C00u | m);
    }
    // Ten mantissa bits, rounded half up at the first dropped bit.
    uint32_t mant = (mant23 >> 13) + ((mant23 >> 12) & 1u);
    // Rounding carried out of the mantissa, so the value moves to the next power of two. For
    // 65520.0, mant goes from 0x3FF to 0x400, e becomes 31, and the result is infinity.
    if (mant == 0x400u) {
        mant = 0;
        exp++;
    }
    int e = exp - 112;
    if (e >= 0x1F) {
        return (uint16_t)(sign | 0x7C00u);
    }
    if (e <= 0) {
        // Subnormal: the mantissa with its implicit bit shifted right, rounding the last shift.
        int shift = 1 - e;
        // A shift of 11 can still round up to the smallest subnormal: 0x400 >> 10 is 1, and (1 +
        // 1) >> 1 is 1. Anything smaller becomes a signed zero.
        if (shift > 11) {
            return sign;
        }
        uint32_t full = mant | 0x400u;
        uint32_t m = ((full >> (shift - 1)) + 1u) >> 1;
        return (uint16_t)(sign | m);  // a carry into bit 10 is the smallest normal, as it should be
    }
    return (uint16_t)(sign | ((uint32_t)e << 10) | mant);
}

ov_obj_t ov_binary_get_val(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr) {
    size_t size;
    bool big_endian = prepare(struct_type, val_type, p_base, ptr, &size);
    uint8_t *p = *ptr;
    *ptr += size;
    switch (val_type) {
        case 'x': return ov_const_none;
        case 'e': {
            uint16_t half = (uint16_t)ov_binary_get_int(2, false, big_endian, p);
            return ov_obj_new_float(float_from_bits(ov_binary_half_to_float_bits(half)));
        }
        case 'f': return ov_obj_new_float(float_from_bits((uint32_t)ov_binary_get_int(4, false, big_endian, p)));
        case 'd': {
            // The double is assembled in host order, which is taken to be little-endian, so only
            // big-endian data is reversed.
            uint8_t le[8];
            copy_ordered(le, p, 8, big_endian);
            double d;
            memcpy(&d, le, 8);
            // Float objects are built from a single here, so a 'd' field loses precision beyond
            // that.
            return ov_obj_new_float((float)d);
        }
        default:
            return int_from_ll(ov_binary_get_int(size, code_is_signed(val_type), big_endian, p),
                               code_is_signed(val_type) && val_type != BYTEARRAY_TYPECODE);
    }
}

void ov_binary_set_val(char struct_type, char val_type, ov_obj_t val_in, uint8_t *p_base, uint8_t **ptr) {
    size_t size;
    bool big_endian = prepare(struct_type, val_type, p_base, ptr, &size);
    uint8_t *p = *ptr;
    switch (val_type) {
        // A pad byte is written as zero and val_in is ignored.
        case 'x': *p = 0; break;
        case 'e': ov_binary_set_int(2, big_endian, p, ov_binary_float_to_half(ov_obj_get_float(val_in))); break;
        case 'f': ov_binary_set_int(4, big_endian, p, float_to_bits(ov_obj_get_float(val_in))); break;
        case 'd': {
            double d = (double)ov_obj_get_float(val_in);
            uint8_t le[8];
            memcpy(le, &d, 8);
            copy_ordered(p, le, 8, big_endian);
            break;
        }
        default: set_int_obj(val_in, val_type, size, big_endian, p); break;
    }
    *ptr += size;
}

// index counts elements, not bytes, and the caller must keep it in range. Elements are in host
// byte order, and memcpy lets p be unaligned.
ov_obj_t ov_binary_get_val_array(char typecode, void *p, size_t index) {
    uint8_t *b = (uint8_t *)p;
    switch (typecode) {
        case BYTEARRAY_TYPECODE:
        case 'B': return OV_OBJ_NEW_SMALL_INT(b[index]);
        case 'b': return OV_OBJ_NEW_SMALL_INT((int8_t)b[index]);
        case 'h': {
            int16_t v;
            memcpy(&v, b + 2 * index, 2);
            return OV_OBJ_NEW_SMALL_INT(v);
        }
        case 'H': {
            uint16_t v;
            memcpy(&v, b + 2 * index, 2);
            return OV_OBJ_NEW_SMALL_INT(v);
        }
        case 'i':
        case 'l': {
            int32_t v;
            memcpy(&v, b + 4 * index, 4);
            return ov_obj_new_int(v);
        }
        case 'I':
        case 'L': {
            uint32_t v;
            memcpy(&v, b + 4 * index, 4);
            return ov_obj_new_int_from_uint(v);
        }
        // Both codes load the same bits; signedness matters only when the object is made.
        case 'q':
        case 'Q': {
            long long v;
            memcpy(&v, b + 8 * index, 8);
            return int_from_ll(v, typecode == 'q');
        }
        case 'f': {
            float v;
            memcpy(&v, b + 4 * index, 4);
            return ov_obj_new_float(v);
        }
        case 'd': {
            double v;
            memcpy(&v, b + 8 * index, 8);
            return ov_obj_new_float((float)v);
        }
        // A code with no case here reads as 0 instead of raising.
        default: return OV_OBJ_NEW_SMALL_INT(0);
    }
}

void ov_binary_set_val_array(char typecode, void *p, size_t index, ov_obj_t val_in) {
    uint8_t *b = (uint8_t *)p;
    switch (typecode) {
        case 'd': {
            double v = (double)ov_obj_get_float(val_in);
            memcpy(b + 8 * index, &v, 8);
            return;
        }
        case 'f': {
            float v = ov_obj_get_float(val_in);
            memcpy(b + 4 * index, &v, 4);
            return;
        }
        default: break;
    }
    size_t size = typecode == BYTEARRAY_TYPECODE ? 1 : code_size(typecode);
    bool is_signed = typecode != BYTEARRAY_TYPECODE && code_is_signed(typecode);
    // Exact ints are converted straight to bytes, so 64-bit elements keep values that a machine
    // int could not hold. Other objects go through ov_obj_get_int below.
    if (ov_obj_is_exact_type(val_in, &ov_type_int)) {
        if (size == 0) {
            return;
        }
        ov_obj_int_buffer_overflow_check(val_in, size, is_signed);
        ov_obj_int_to_bytes_impl(val_in, false, size, b + size * index);
        return;
    }
    ov_int_t val = ov_obj_get_int(val_in);
    if (size != 0) {
        ov_small_int_buffer_overflow_check(val, size, is_signed);
    }
    ov_binary_set_val_array_from_int(typecode, p, index, val);
}

// Does no range check: integer elements keep the low bytes, so 300 stored as 'B' becomes 44.
void ov_binary_set_val_array_from_int(char typecode, void *p, size_t index, ov_int_t val) {
    uint8_t *b = (uint8_t *)p;
    switch (typecode) {
        case BYTEARRAY_TYPECODE:
        case 'B':
        case 'b': b[index] = (uint8_t)val; break;
        case 'h':
        case 'H': {
            uint16_t v = (uint16_t)val;
            memcpy(b + 2 * index, &v, 2);
            break;
        }
        case 'i':
        case 'I':
        case 'l':
        case 'L': memcpy(b + 4 * index, &val, 4); break;
        case 'q':
        // Widening goes by the sign of val, so -1 fills all eight bytes with 0xFF even for 'Q'.
        case 'Q': {
            long long v = val;
            memcpy(b + 8 * index, &v, 8);
            break;
        }
        case 'f': {
            float v = (float)val;
            memcpy(b + 4 * index, &v, 4);
            break;
        }
        case 'd': {
            double v = (double)val;
            memcpy(b + 8 * index, &v, 8);
            break;
        }
        default: break;
    }
}
