// str by code point: indexing, slicing, len and iteration over 1- to 4-byte characters, and the
// quoted form with its escapes.
#include "harness.h"

#include "py/objstr.h"
#include "py/unicode_str.h"

using namespace text_test;

namespace {

// Exercises str indexing, slicing, length, truth, iteration and quoting on text whose characters
// take one to four bytes. The item and slice helpers go through ov_str_subscr, and results are
// compared either as raw text or through outcome, which also shows exceptions. One test works a
// level lower and checks the pointer that an index turns into, for both str and bytes.
class UnicodeStr : public Env {};

// "a", U+00E9, U+20AC, U+1F600, "b"
const char mixed[] =
    "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
    "b";

// The sentinel in the value position asks for a read; the Errors test passes a real value there to
// try a store.
ov_obj_t item(ov_obj_t s, ov_obj_t index) { return ov_str_subscr(s, index, OV_OBJ_SENTINEL); }
ov_obj_t slice(ov_obj_t s, ov_obj_t start, ov_obj_t stop, ov_obj_t step = ov_const_none) {
    return ov_str_subscr(s, ov_obj_new_slice(start, stop, step), OV_OBJ_SENTINEL);
}

TEST_F(UnicodeStr, IndexSliceLenIterate) {
    ov_obj_t s = S(mixed);
    EXPECT_EQ(ov_uni_unary_op(OV_UNARY_OP_LEN, s), I(5));
    EXPECT_EQ(ov_uni_unary_op(OV_UNARY_OP_BOOL, s), ov_const_true);
    EXPECT_EQ(ov_uni_unary_op(OV_UNARY_OP_BOOL, S("")), ov_const_false);
    EXPECT_EQ(ov_uni_unary_op(OV_UNARY_OP_HASH, s), OV_OBJ_NULL);  // the generic hash answers
    const char *chars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "b"};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(str_of(item(s, I(i))), chars[i]) << i;
        // i - 5 runs from -5 to -1, so each character is reached from both ends.
        EXPECT_EQ(str_of(item(s, I(i - 5))), chars[i]) << i - 5;
    }
    EXPECT_EQ(str_of(slice(s, I(1), I(3))), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(str_of(slice(s, I(3), N())),
              "\xF0\x9F\x98\x80"
              "b");
    // A stop of -4 becomes 5 - 4 = 1, leaving just the first character.
    EXPECT_EQ(str_of(slice(s, N(), I(-4))), "a");
    // Slice bounds outside the text are clamped, whereas a single index out of range raises.
    EXPECT_EQ(str_of(slice(s, I(-100), I(100))), mixed);
    EXPECT_EQ(str_of(slice(s, I(4), I(2))), "");
    EXPECT_EQ(str_of(slice(s, I(5), N())), "");
    EXPECT_EQ(str_of(slice(s, I(1), I(3), I(1))), "\xC3\xA9\xE2\x82\xAC");

    // The iterator is given this buffer to work in, so it must stay in scope until the last step.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_obj_new_str_iterator(s, &buf);
    auto next = ((ov_obj_polymorph_iter_t *)OV_OBJ_TO_PTR(it))->iternext;
    for (const char *c : chars) {
        ov_obj_t ch = next(it);
        // Stops the test at once, since the end marker is not a str that the next lines could
        // read.
        ASSERT_NE(ch, OV_OBJ_STOP_ITERATION);
        EXPECT_EQ(str_of(ch), c);
        EXPECT_TRUE(ov_obj_is_qstr(ch));  // characters taken out are interned
    }
    EXPECT_EQ(next(it), OV_OBJ_STOP_ITERATION);
}

TEST_F(UnicodeStr, Errors) {
    ov_obj_t s =
        S("a\xC3\xA9"
          "b");
    // The text has three characters in four bytes, so 3 would be a valid byte offset but is past
    // the last character.
    EXPECT_EQ(outcome([&] { return item(s, I(3)); }), "!IndexError: string index out of range");
    EXPECT_EQ(outcome([&] { return item(s, I(-4)); }), "!IndexError: string index out of range");
    EXPECT_EQ(outcome([&] { return item(S(""), I(0)); }), "!IndexError: string index out of range");
    EXPECT_EQ(outcome([&] { return item(s, F(1.0f)); }), "!TypeError: string indices must be integers, not float");
    // A bool works as an integer index, True being 1.
    EXPECT_EQ(outcome([&] { return item(s, BOOL(true)); }), "'\xC3\xA9'");
    EXPECT_EQ(outcome([&] { return item(s, I(-1)); }), "'b'");
    EXPECT_EQ(outcome([&] { return slice(s, I(1), N()); }),
              "'\xC3\xA9"
              "b'");
    EXPECT_EQ(outcome([&] { return slice(s, I(0), I(2), I(2)); }),
              "!NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(ov_str_subscr(s, I(0), I(1)), OV_OBJ_NULL);  // no item assignment
}

TEST_F(UnicodeStr, IndexToPointer) {
    const uint8_t *d = (const uint8_t *)mixed;
    size_t len = sizeof(mixed) - 1;
    // Character 2 starts after one and two bytes, hence at offset 3.
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_str, d, len, I(2), false), d + 3);
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_str, d, len, I(-1), false), d + len - 1);
    // The last argument selects slice rules: the position just past the end is accepted, and the
    // calls below clamp -9 and 99 to the ends.
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_str, d, len, I(5), true), d + len);
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_str, d, len, I(-9), true), d);
    // For bytes the index is the offset itself, so the same 2 gives a different pointer than for
    // str.
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_bytes, d, len, I(2), false), d + 2);
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_bytes, d, len, I(-1), false), d + len - 1);
    EXPECT_EQ(ov_str_index_to_ptr(&ov_type_bytes, d, len, I(99), true), d + len);
}

TEST_F(UnicodeStr, QuotedForm) {
    const std::pair<const char *, const char *> cases[] = {
        {"\xE2\x80\xA8", "'\\u2028'"},  // line separator
        {"\xC3\xA9", "'\xC3\xA9'"},     // shows itself
        {"\xC2\xA0", "'\\xa0'"},        // no-break space
        {"\x7F", "'\\x7f'"},
        {"\xC2\x80\xC2\xAD", "'\\x80\\xad'"},
        {"\xE2\x80\x8B", "'\\u200b'"},
        {"\xEF\xBF\xBF", "'\\uffff'"},
        {"\xF0\x9F\xBF\xBF", "'\\U0001ffff'"},
        {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},
        {"a\n\t\r\\\x01", "'a\\n\\t\\r\\\\\\x01'"},
        {"it's", "\"it's\""},
        {"'\"", "'\\'\"'"},
    };
    for (const auto &[text, quoted] : cases) {
        EXPECT_EQ(repr(S(text)), quoted);
        // Escaping belongs to the quoted form only; the stored text stays as it was given.
        EXPECT_EQ(str_of(S(text)), text);
    }
}

}  // namespace
