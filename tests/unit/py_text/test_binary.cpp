// Binary packing: every type code against CPython's struct, alignment, half floats, limits.
#include "harness.h"

#include <cmath>
#include <cstring>

#include "number_cases.inc"
#include "py/binary.h"

using namespace text_test;

namespace {

// Values are packed into small stack buffers and read back, with the results compared as hex
// bytes, as repr text or as raw float bits. The struct-like calls take a buffer start and a cursor
// that they advance, so a test must reset the cursor before reusing a buffer. The array calls take
// an element index instead and keep no cursor. Failures are caught by the harness and compared as
// text, which lets one test check many raising calls in a row.
class Binary : public Env {};

ov_obj_t INT(const char *digits) { return BIG(digits); }

std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The expected unpacked value is separate from the input because packing can change the type or
// precision. Both are functions, so the objects are created when the case runs.
struct pack_case {
    char mode, code;
    ov_obj_t (*value)();
    const char *packed;
    ov_obj_t (*unpacked)();
};

TEST_F(Binary, AgreesWithCPythonStruct) {
    const pack_case cases[] = {PACK_CASES};
    for (const pack_case &c : cases) {
        uint8_t buf[16];
        // A nonzero fill makes a byte that packing failed to write show up in the hex comparison.
        memset(buf, 0xAA, sizeof(buf));
        uint8_t *p = buf;
        ov_obj_t v = c.value();
        ov_binary_set_val(c.mode, c.code, v, buf, &p);
        size_t size = ov_binary_get_size(c.mode, c.code, nullptr);
        // The buffer starts at offset 0, so no padding is added and the cursor must move by
        // exactly the item size. A mismatch ends the test, since the checks below rely on that
        // size.
        ASSERT_EQ((size_t)(p - buf), size);
        EXPECT_EQ(hex(buf, size), c.packed) << c.mode << c.code << " " << repr(v);
        uint8_t *q = buf;
        ov_obj_t back = ov_binary_get_val(c.mode, c.code, buf, &q);
        EXPECT_EQ(repr(back), repr(c.unpacked())) << c.mode << c.code << " " << c.packed;
        // Reading has to consume as many bytes as writing did, or the items after it would be read
        // from the wrong place.
        EXPECT_EQ(q, p);
    }
}

// Mode '@' pads to an item's own alignment, while '<' and '>' pack without gaps. The size query
// reports the alignment through an optional pointer.
TEST_F(Binary, SizesAndAlignment) {
    size_t align = 0;
    EXPECT_EQ(ov_binary_get_size('@', 'q', &align), 8u);
    EXPECT_EQ(align, 8u);
    EXPECT_EQ(ov_binary_get_size('<', 'q', &align), 8u);
    EXPECT_EQ(align, 1u);
    // 'l' is four bytes even in native mode, whatever size the host gives to long.
    EXPECT_EQ(ov_binary_get_size('@', 'l', nullptr), 4u);
    EXPECT_EQ(ov_binary_get_size('>', 'L', nullptr), 4u);
    EXPECT_EQ(ov_binary_get_size('@', 'e', nullptr), 2u);
    EXPECT_EQ(ov_binary_get_size('@', 'x', nullptr), 1u);
    EXPECT_EQ(ov_binary_get_size('@', BYTEARRAY_TYPECODE, &align), 1u);

    uint8_t buf[32] = {};
    uint8_t *p = buf;
    ov_binary_set_val('@', 'b', I(1), buf, &p);
    // The cursor is at offset 1 after 'b', so it is rounded up to 8 before the eight bytes are
    // written, ending at 16.
    ov_binary_set_val('@', 'q', I(-2), buf, &p);
    EXPECT_EQ(p, buf + 16);  // "q" at offset 8
    EXPECT_EQ(buf[8], 0xFE);
    p = buf;
    ov_binary_set_val('<', 'b', I(1), buf, &p);
    ov_binary_set_val('<', 'q', I(-2), buf, &p);
    EXPECT_EQ(p, buf + 9);  // "q" at offset 1
    EXPECT_EQ(buf[1], 0xFE);
    // Alignment is measured from the buffer start, not from the address.
    p = buf + 3;
    // The base is buf + 1, which puts the cursor at offset 2, already aligned for 'h'. Measured
    // from buf it would be offset 3, padded to 4, and the write would end at buf + 6.
    ov_binary_set_val('@', 'h', I(7), buf + 1, &p);
    EXPECT_EQ(p, buf + 5);
}

TEST_F(Binary, Integers) {
    uint8_t buf[8];
    uint8_t *p = buf;
    ov_binary_set_val('>', 'I', I(0x01020304), buf, &p);
    EXPECT_EQ(hex(buf, 4), "01020304");
    p = buf;
    ov_binary_set_val('<', 'I', I(0x01020304), buf, &p);
    EXPECT_EQ(hex(buf, 4), "04030201");
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The cursor parameter points to non-const bytes, so the cast is needed even for reading. Each
    // read moves q, which is why it is set again before the next one.
    uint8_t *q = const_cast<uint8_t *>(ff);
    EXPECT_EQ(repr(ov_binary_get_val('<', 'h', q, &q)), "-1");
    q = const_cast<uint8_t *>(ff);
    EXPECT_EQ(repr(ov_binary_get_val('<', 'H', q, &q)), "65535");
    q = const_cast<uint8_t *>(ff);
    EXPECT_EQ(repr(ov_binary_get_val('<', 'I', q, &q)), "4294967295");
    q = const_cast<uint8_t *>(ff);
    EXPECT_EQ(repr(ov_binary_get_val('<', 'i', q, &q)), "-1");
    q = const_cast<uint8_t *>(ff);
    EXPECT_EQ(repr(ov_binary_get_val('<', 'Q', q, &q)), "18446744073709551615");
    p = buf;
    ov_binary_set_val('<', 'q', I(-1), buf, &p);
    EXPECT_EQ(hex(buf, 8), "ffffffffffffffff");
    p = buf;
    // 2^63 does not fit a signed 64-bit integer, so this covers the upper half of the unsigned
    // range.
    ov_binary_set_val('>', 'Q', BIG("9223372036854775808"), buf, &p);
    EXPECT_EQ(hex(buf, 8), "8000000000000000");
    p = buf;
    ov_binary_set_val('<', 'B', I(0), buf, &p);
    EXPECT_EQ(buf[0], 0);
    // The flags are signed, then big-endian. The bytes read as 0x800001, and sign extension from
    // 24 bits subtracts 0x1000000, giving -0x7FFFFF. Unsigned and little-endian, the same bytes
    // give 0x010080.
    EXPECT_EQ(ov_binary_get_int(3, true, true, (const uint8_t *)"\x80\x00\x01"), -0x7FFFFFLL);
    EXPECT_EQ(ov_binary_get_int(3, false, false, (const uint8_t *)"\x80\x00\x01"), 0x010080LL);
    ov_binary_set_int(3, true, buf, 0x00ABCDEF);
    EXPECT_EQ(hex(buf, 3), "abcdef");
}

TEST_F(Binary, Errors) {
    // Returns "None" when packing succeeds and the exception text otherwise. The buffer lives
    // inside the inner lambda, so nothing carries over between calls.
    auto pack = [](char mode, char code, ov_obj_t v) {
        return outcome([=] {
            uint8_t buf[8];
            uint8_t *p = buf;
            ov_binary_set_val(mode, code, v, buf, &p);
            return ov_const_none;
        });
    };
    EXPECT_EQ(pack('<', 'b', I(128)), "!OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(pack('<', 'B', I(-1)), "!OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(pack('<', 'H', I(65536)), "!OverflowError: value must fit in 2 byte(s)");
    EXPECT_EQ(pack('<', 'Q', I(-1)), "!OverflowError: value must fit in 8 byte(s)");
    EXPECT_EQ(pack('<', 'q', BIG("9223372036854775808")), "!OverflowError: value must fit in 8 byte(s)");
    EXPECT_EQ(pack('<', 'i', F(1.0f)), "!TypeError: can't convert float to int");
    EXPECT_EQ(pack('<', 'f', S("a")), "!TypeError: can't convert str to float");
    EXPECT_EQ(pack('<', 'z', I(1)), "!ValueError: bad typecode");
    // An unknown mode gives the same error as an unknown type code. The bytearray code is refused
    // in '<' mode but accepted in '@' mode, where 255 shows that it is unsigned.
    EXPECT_EQ(pack('!', 'b', I(1)), "!ValueError: bad typecode");
    EXPECT_EQ(pack('<', BYTEARRAY_TYPECODE, I(1)), "!ValueError: bad typecode");
    EXPECT_EQ(pack('@', BYTEARRAY_TYPECODE, I(255)), "None");
}

TEST_F(Binary, HalfFloats) {
    // The edges of the format: 65504 is the largest finite half, and 65520, halfway to the next
    // step, rounds to infinity while 65519 does not. 1 + 2^-11 is a tie and rounds up to 0x3C01,
    // not to the even 0x3C00. 1.9999 carries out of the mantissa into the exponent, giving 2.0.
    const std::pair<float, uint16_t> enc[] = {
        {1.0f, 0x3C00},     {65504.0f, 0x7BFF}, {65520.0f, 0x7C00},
        {1e6f, 0x7C00},     {-1e6f, 0xFC00},    {0x1p-24f, 0x0001},
        {-0.0f, 0x8000},    {1.9999f, 0x4000},  {1.0f + 0x1p-11f, 0x3C01},
        {0x1p-14f, 0x0400}, {0x1p-30f, 0x0000}, {INFINITY, 0x7C00},
        {-2.5f, 0xC100},    {0.0f, 0x0000},     {65519.0f, 0x7BFF},
    };
    for (const auto &[f, h] : enc) {
        EXPECT_EQ(ov_binary_float_to_half(f), h) << f;
    }
    // A NaN needs all exponent bits set and a nonzero mantissa. With a zero mantissa it would turn
    // into infinity.
    EXPECT_EQ(ov_binary_float_to_half(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(ov_binary_float_to_half(NAN) & 0x03FF, 0);
    uint32_t nan_low_payload = 0x7F800001u;  // payload only in the bits that are dropped
    float f;
    memcpy(&f, &nan_low_payload, 4);
    EXPECT_NE(ov_binary_float_to_half(f) & 0x03FF, 0);

    const std::pair<uint16_t, float> dec[] = {
        {0x3C00, 1.0f},  {0x0001, 0x1p-24f}, {0x03FF, 1023 * 0x1p-24f}, {0x7BFF, 65504.0f},
        {0x8000, -0.0f}, {0x7C00, INFINITY}, {0xFC00, -INFINITY},       {0x3C01, 1.0f + 0x1p-10f},
    };
    for (const auto &[h, v] : dec) {
        uint32_t b = ov_binary_half_to_float_bits(h);
        float got;
        memcpy(&got, &b, 4);
        EXPECT_EQ(got, v) << std::hex << h;
        // -0.0 compares equal to 0.0, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(got), std::signbit(v));
    }
    uint32_t b = ov_binary_half_to_float_bits(0x7E00);
    memcpy(&f, &b, 4);
    EXPECT_TRUE(std::isnan(f));

    uint8_t buf[2];
    uint8_t *p = buf;
    ov_binary_set_val('>', 'e', F(1.0f), buf, &p);
    EXPECT_EQ(hex(buf, 2), "3c00");
}

TEST_F(Binary, ArrayElements) {
    uint8_t raw[64] = {};
    const char codes[] = {BYTEARRAY_TYPECODE, 'b', 'B', 'h', 'H', 'i', 'I', 'l', 'L', 'q', 'Q'};
    for (char code : codes) {
        // Codes below 'a' are expected to hold unsigned values and get 0, the others get -1.
        // Element 2 is written before element 1 is read back, so a wrong element width would show
        // as overlap.
        ov_binary_set_val_array(code, raw, 1, I(code < 'a' ? 0 : -1));
        ov_binary_set_val_array(code, raw, 2, I(100));
        EXPECT_EQ(repr(ov_binary_get_val_array(code, raw, 2)), "100") << code;
        EXPECT_EQ(repr(ov_binary_get_val_array(code, raw, 1)), code < 'a' ? "0" : "-1") << code;
    }
    ov_binary_set_val_array('I', raw, 0, BIG("4294967295"));
    EXPECT_EQ(repr(ov_binary_get_val_array('I', raw, 0)), "4294967295");
    ov_binary_set_val_array('q', raw, 1, BIG("-9223372036854775808"));
    EXPECT_EQ(repr(ov_binary_get_val_array('q', raw, 1)), "-9223372036854775808");
    ov_binary_set_val_array('f', raw, 3, F(2.5f));
    EXPECT_EQ(repr(ov_binary_get_val_array('f', raw, 3)), "2.5");
    ov_binary_set_val_array('d', raw, 2, I(3));
    EXPECT_EQ(repr(ov_binary_get_val_array('d', raw, 2)), "3.0");
    // This setter takes a C integer and keeps the low bits without a range check: 0x12345 becomes
    // 0x2345, which is 9029. The object setter below raises for a value that is too large.
    ov_binary_set_val_array_from_int('h', raw, 0, 0x12345);
    EXPECT_EQ(repr(ov_binary_get_val_array('h', raw, 0)), "9029");
    ov_binary_set_val_array_from_int('f', raw, 0, -3);
    EXPECT_EQ(repr(ov_binary_get_val_array('f', raw, 0)), "-3.0");
    // The expected result is the integer 0; a float would print as "0.0".
    EXPECT_EQ(repr(ov_binary_get_val_array('e', raw, 0)), "0");
    EXPECT_EQ(outcome([&] {
                  ov_binary_set_val_array('b', raw, 0, I(200));
                  return ov_const_none;
              }),
              "!OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(outcome([&] {
                  ov_binary_set_val_array('H', raw, 0, BIG("-5"));
                  return ov_const_none;
              }),
              "!OverflowError: value must fit in 2 byte(s)");
}

}  // namespace
