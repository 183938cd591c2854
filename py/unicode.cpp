// UTF-8 walking and the ASCII class table.
#include "py/unicode.h"

#include <string.h>

#define P UNICHAR_ATTR_PRINT
#define S UNICHAR_ATTR_SPACE
#define D (UNICHAR_ATTR_DIGIT | UNICHAR_ATTR_XDIGIT)
#define UX (UNICHAR_ATTR_ALPHA | UNICHAR_ATTR_UPPER | UNICHAR_ATTR_XDIGIT)
#define LX (UNICHAR_ATTR_ALPHA | UNICHAR_ATTR_LOWER | UNICHAR_ATTR_XDIGIT)
#define U (UNICHAR_ATTR_ALPHA | UNICHAR_ATTR_UPPER)
#define L (UNICHAR_ATTR_ALPHA | UNICHAR_ATTR_LOWER)

// Every printable entry has P; tab..carriage return are printable and space.
constexpr uint8_t unichar_attr_table[128] = {
    0,     0,      0,      0,      0,      0,      0,      0,     0,     P | S, P | S, P | S, P | S, P | S,
    0,     0,      0,      0,      0,      0,      0,      0,     0,     0,     0,     0,     0,     0,
    0,     0,      0,      0,      P | S,  P,      P,      P,     P,     P,     P,     P,  // ' ' ! " # $ % & '
    P,     P,      P,      P,      P,      P,      P,      P,                              // ( ) * + , - . /
    P | D, P | D,  P | D,  P | D,  P | D,  P | D,  P | D,  P | D, P | D, P | D, P,     P,     P,     P,
    P,     P,  // 8 9 : ; < = > ?
    P,     P | UX, P | UX, P | UX, P | UX, P | UX, P | UX, P | U, P | U, P | U, P | U, P | U, P | U, P | U,
    P | U, P | U,  P | U,  P | U,  P | U,  P | U,  P | U,  P | U, P | U, P | U, P | U, P | U, P | U, P,
    P,     P,      P,      P,  // X Y Z [ \ ] ^ _
    P,     P | LX, P | LX, P | LX, P | LX, P | LX, P | LX, P | L, P | L, P | L, P | L, P | L, P | L, P | L,
    P | L, P | L,  P | L,  P | L,  P | L,  P | L,  P | L,  P | L, P | L, P | L, P | L, P | L, P | L, P,
    P,     P,      P,      0,  // x y z { | } ~ DEL
};

#undef P
#undef S
#undef D
#undef UX
#undef LX
#undef U
#undef L

// Counts the leading 1 bits: 0xE2 has three, so the length is 3. A byte below 0xC0, continuation
// bytes included, gives 1. For 0xFF the loop ends when bit is shifted to 0, and the result is 8.
size_t ov_utf8_lead_len(uint8_t c) {
    if (c < 0xC0) {
        return 1;
    }
    size_t n = 1;
    for (uint8_t bit = 0x40; (c & bit) != 0 && bit != 0; bit >>= 1) {
        n++;
    }
    return n;
}

// Stops early at a byte that is not a continuation, so a cut sequence does not swallow the next
// character. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
unichar ov_utf8_get_char(const uint8_t *p) {
    uint8_t lead = *p++;
    if (lead < 0x80) {
        return lead;
    }
    size_t n = ov_utf8_lead_len(lead);
    // Payload of the lead byte: the n leading 1 bits and the 0 after them removed.
    unichar c = n >= 7 ? 0 : lead & (0x7Fu >> n);
    for (size_t i = 1; i < n && utf8_is_continuation_byte(*p); i++) {
        c = (c << 6) | (*p++ & 0x3Fu);
    }
    return c;
}

// There is no end pointer: the walk stops only at a byte that is not a continuation, so one must
// follow the last character.
const uint8_t *ov_utf8_next_char(const uint8_t *p) {
    p++;
    while (utf8_is_continuation_byte(*p)) {
        p++;
    }
    return p;
}

// Turns a byte position into a character index by counting the characters before p.
size_t ov_utf8_ptr_to_index(const uint8_t *start, const uint8_t *p) {
    return ov_utf8_charlen(start, (size_t)(p - start));
}

// Four bytes at once (any alignment).
static inline uint32_t load_word(const uint8_t *p) {
    uint32_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

size_t ov_utf8_ascii_prefix(const uint8_t *p, size_t len) {
    size_t i = 0;
    // The mask tests the top bit of four bytes at once. A word with a non-ASCII byte ends this
    // loop, and the next one finds the exact place.
    for (; i + 4 <= len && (load_word(p + i) & 0x80808080u) == 0; i += 4) {}
    while (i < len && p[i] < 0x80) {
        i++;
    }
    return i;
}

// Each character has exactly one byte that is not a continuation, so counting those counts
// characters: "aé" has three bytes and gives 2.
size_t ov_utf8_charlen(const uint8_t *p, size_t len) {
    size_t n = 0;
    for (const uint8_t *end = p + len; p < end; p++) {
        n += !utf8_is_continuation_byte(*p);
    }
    return n;
}

// Checks that each lead byte is followed by as many continuation bytes as it announces. Empty text
// passes.
bool ov_utf8_check(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        if (end - p >= 4 && (load_word(p) & 0x80808080u) == 0) {
            p += 4;
            continue;
        }
        uint8_t c = *p++;
        if (c < 0x80) {
            continue;
        }
        if (c < 0xC0 || c > 0xF7) {
            return false;  // a continuation byte where a character starts, or no such lead
        }
        // The range test above leaves leads of two to four bytes, so more is 1 to 3.
        size_t more = ov_utf8_lead_len(c) - 1;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // end.
        if ((size_t)(end - p) < more) {
            return false;
        }
        for (; more > 0; more--) {
            if (!utf8_is_continuation_byte(*p++)) {
                return false;
            }
        }
    }
    return true;
}

// Writes one to four bytes without a terminator and returns the count, so buf needs room for four.
// The range is not checked here; encode_char_arg does that first. 0x20AC becomes E2 82 AC.
size_t ov_utf8_encode(unichar c, uint8_t *buf) {
    if (c < 0x80) {
        buf[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        buf[0] = (uint8_t)(0xC0 | (c >> 6));
        buf[1] = (uint8_t)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        buf[0] = (uint8_t)(0xE0 | (c >> 12));
        buf[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (uint8_t)(0x80 | (c & 0x3F));
        return 3;
    }
    buf[0] = (uint8_t)(0xF0 | (c >> 18));
    buf[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
    buf[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
    buf[3] = (uint8_t)(0x80 | (c & 0x3F));
    return 4;
}
