// UTF-8 helpers and ASCII classes.
#include <gtest/gtest.h>

#include <cstring>

#include "py/unicode.h"

namespace {

// Checks the UTF-8 helpers on raw byte buffers and the character classes on single code points.
// The text tests walk, encode and decode characters of one to four bytes, then feed good and
// broken sequences to the structural check. The class test goes through the ASCII range and
// compares the predicates with plain range tests.
const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

// "a", U+00E9, U+20AC, U+1F600, "b": one to four bytes a character.
const char mixed[] =
    "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
    "b";

TEST(Utf8, WalkMixedText) {
    const uint8_t *p = u8(mixed);
    size_t len = strlen(mixed);
    // The sizes 1 + 2 + 3 + 4 + 1 make eleven bytes for five characters.
    EXPECT_EQ(ov_utf8_charlen(p, len), 5u);
    const unichar expected[] = {'a', 0xE9, 0x20AC, 0x1F600, 'b'};
    const uint8_t *q = p;
    for (unichar c : expected) {
        EXPECT_EQ(ov_utf8_get_char(q), c);
        q = ov_utf8_next_char(q);
    }
    // Stepping by lead bytes has to land exactly on the end; one wrong length would miss it.
    EXPECT_EQ(q, p + len);
    // Byte 6 is where U+1F600 starts, after the 1, 2 and 3 bytes of the characters before it.
    EXPECT_EQ(ov_utf8_ptr_to_index(p, p + 6), 3u);
    EXPECT_EQ(ov_utf8_ptr_to_index(p, p + len), 5u);
}

TEST(Utf8, EncodeRoundTrip) {
    // These are the first and last code points of each encoded length, where an off-by-one in a
    // limit would show.
    const unichar cps[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    for (unichar c : cps) {
        uint8_t buf[5] = {};
        size_t n = ov_utf8_encode(c, buf);
        EXPECT_EQ(n, c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
        EXPECT_TRUE(ov_utf8_check(buf, n));
        EXPECT_EQ(ov_utf8_get_char(buf), c);
        EXPECT_EQ(ov_utf8_lead_len(buf[0]), n);
    }
}

// Only lead bytes and their continuations are judged, not the code point they spell. The length is
// passed separately, so a sequence cut short by it must be rejected.
TEST(Utf8, Check) {
    struct {
        const char *bytes;
        size_t len;
        bool ok;
    } cases[] = {
        {"", 0, true},
        {mixed, sizeof(mixed) - 1, true},
        {"\xC0\x80", 2, true},               // overlong, structurally fine
        {"\xED\xA0\x80", 3, true},           // a surrogate, structurally fine
        {"\x80", 1, false},                  // continuation where a character starts
        {"\xF8\x80\x80\x80\x80", 5, false},  // no such lead byte
        {"\xF8", 1, false},
        {"\xFF", 1, false},
        {"\xE2\x82", 2, false},  // cut off
        {"a\xC3", 2, false},
        {"\xC3(", 2, false},  // lead without its continuation
        {"\xF0\x9F\x98", 3, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_utf8_check(u8(c.bytes), c.len), c.ok) << testing::PrintToString(c.bytes);
    }
}

TEST(Unichar, Classes) {
    for (unichar c = 0; c < 128; c++) {
        bool space = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(unichar_isspace(c), space) << c;
        EXPECT_EQ(unichar_isdigit(c), c >= '0' && c <= '9') << c;
        EXPECT_EQ(unichar_isupper(c), c >= 'A' && c <= 'Z') << c;
        EXPECT_EQ(unichar_islower(c), c >= 'a' && c <= 'z') << c;
        EXPECT_EQ(unichar_isalpha(c), unichar_isupper(c) || unichar_islower(c)) << c;
        bool hex = unichar_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(unichar_isxdigit(c), hex) << c;
        // Tab through carriage return count as printable here, unlike in the C library's isprint.
        EXPECT_EQ(unichar_isprint(c), space || (c >= 0x20 && c <= 0x7E)) << c;
        EXPECT_EQ(unichar_isident(c), unichar_isalpha(c) || unichar_isdigit(c) || c == '_');
        if (hex) {
            // Only hex digits get here, so anything above '9' is a letter. Setting bit 0x20 folds
            // the case: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
            unsigned v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            EXPECT_EQ(unichar_xdigit_value(c), v);
        }
    }
    EXPECT_EQ(unichar_toupper('a'), (unichar)'A');
    EXPECT_EQ(unichar_tolower('Z'), (unichar)'z');
    // '[' directly follows 'Z', and must come back unchanged.
    EXPECT_EQ(unichar_toupper('['), (unichar)'[');
    // Nothing beyond ASCII belongs to a class.
    EXPECT_FALSE(unichar_isdigit(0x660));
    EXPECT_FALSE(unichar_isspace(0xA0));
    EXPECT_FALSE(unichar_isalpha(0xE9));
    EXPECT_EQ(unichar_toupper(0xE9), 0xE9u);
}

}  // namespace
