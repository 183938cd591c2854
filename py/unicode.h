// UTF-8 text and ASCII character classes.
//
// A str holds well-formed UTF-8. Indexing, slicing, len and iteration count code points; every
// other operation works on bytes. A byte 0x80..0xBF is a continuation byte, every other byte
// starts a character. The classes below are ASCII only: every test is false for code points of
// 128 and above, and nothing here allocates.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t unichar;

// Class bits of the 128-entry table.
#define UNICHAR_ATTR_PRINT (0x01)
#define UNICHAR_ATTR_SPACE (0x02)
#define UNICHAR_ATTR_DIGIT (0x04)
#define UNICHAR_ATTR_ALPHA (0x08)
#define UNICHAR_ATTR_UPPER (0x10)
#define UNICHAR_ATTR_LOWER (0x20)
#define UNICHAR_ATTR_XDIGIT (0x40)

extern const uint8_t unichar_attr_table[128];

static inline bool unichar_has_attr(unichar c, uint8_t bits) { return c < 128 && (unichar_attr_table[c] & bits) != 0; }
static inline bool unichar_isspace(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_SPACE); }
static inline bool unichar_isalpha(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_ALPHA); }
static inline bool unichar_isdigit(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_DIGIT); }
static inline bool unichar_isxdigit(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_XDIGIT); }
static inline bool unichar_isupper(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_UPPER); }
static inline bool unichar_islower(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_LOWER); }
static inline bool unichar_isprint(unichar c) { return unichar_has_attr(c, UNICHAR_ATTR_PRINT); }
static inline bool unichar_isident(unichar c) {
    return unichar_has_attr(c, UNICHAR_ATTR_ALPHA | UNICHAR_ATTR_DIGIT) || c == '_';
}
static inline unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
static inline unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }
// Not validated: the caller has checked unichar_isxdigit.
static inline unsigned unichar_xdigit_value(unichar c) { return c <= '9' ? c - '0' : (c & ~0x20u) - 'A' + 10; }

static inline bool utf8_is_continuation_byte(uint8_t c) { return (c & 0xC0) == 0x80; }

// Number of bytes of the character whose lead byte is c (1 for ASCII and stray bytes).
size_t ov_utf8_lead_len(uint8_t c);
// The code point starting at p.
unichar ov_utf8_get_char(const uint8_t *p);
// The position after the character at p.
const uint8_t *ov_utf8_next_char(const uint8_t *p);
// Number of characters in [start, p).
size_t ov_utf8_ptr_to_index(const uint8_t *start, const uint8_t *p);
// Number of leading ASCII bytes (below 0x80) in len bytes.
size_t ov_utf8_ascii_prefix(const uint8_t *p, size_t len);
// Number of characters in len bytes.
size_t ov_utf8_charlen(const uint8_t *p, size_t len);
// Structural well-formedness: lead bytes with the right number of continuation bytes, nothing
// cut off at the end. Overlong forms and surrogates pass.
bool ov_utf8_check(const uint8_t *p, size_t len);
// Writes the UTF-8 form of c (below 0x110000) to buf; returns the byte count (1..4).
size_t ov_utf8_encode(unichar c, uint8_t *buf);
