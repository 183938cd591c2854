// str and bytes objects: interning, construction rules, the shared operator, printing,
// bytes indexing and slicing, hex and fromhex.
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py_env.h"

namespace {

// Calls str with two arguments, which decodes the bytes as text. With one argument, str gives the
// printed form of the bytes instead.
ov_obj_t str2(ov_obj_t b, const char *encoding) { return call_type(&ov_type_str, {b, str_of(encoding)}); }

TEST(Str, InterningRule) {
    // Text that is already interned comes back as the interned word.
    ov_obj_t lit = OV_OBJ_NEW_QSTR(qstr_from_str("abc"));
    EXPECT_EQ(str2(bytes_of("abc"), "utf-8"), lit);
    EXPECT_EQ(ov_obj_new_str("abc", 3), lit);
    // The empty str is an interned word too, so tests can compare with OV_QSTR_ directly.
    EXPECT_EQ(call_type(&ov_type_str), OV_OBJ_NEW_QSTR(OV_QSTR_));
    // ov_obj_new_str_copy always makes a heap object; equality does not rely on interning.
    ov_obj_t heap = ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)"abc", 3);
    EXPECT_TRUE(ov_obj_is_obj(heap));
    EXPECT_TRUE(ov_obj_str_equal(heap, lit));
    EXPECT_TRUE(ov_obj_equal(heap, lit));
    // Equal strings need equal hashes whether they are interned or on the heap; otherwise a dict
    // lookup with one form would miss a key stored in the other.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, heap), ov_unary_op(OV_UNARY_OP_HASH, lit));
    // A str made from bytes shares their buffer.
    ov_obj_t b = bytes_of("not interned text 12345");
    ov_obj_t s = str2(b, "utf-8");
    size_t l1, l2;
    // Equal data pointers show that no copy was made. l1 and l2 only receive the lengths.
    EXPECT_EQ(ov_obj_str_get_data_no_check(s, &l1), ov_obj_str_get_data_no_check(b, &l2));
    EXPECT_EQ(ov_obj_str_get_qstr(s), qstr_from_str("not interned text 12345"));
}

TEST(Str, ConstructionErrors) {
    // 0xFF cannot occur anywhere in UTF-8, and 0xC3 in the next check opens a two-byte sequence
    // that is never completed. Both ways of building a str must validate.
    EXPECT_EQ(raises([] { str2(bytes_of("\xff"), "utf-8"); }), "UnicodeError");
    EXPECT_EQ(raises([] { ov_obj_new_str("\xc3", 1); }), "UnicodeError");
    EXPECT_EQ(raises([] { call_type(&ov_type_bytes, {str_of("abc")}); }),
              "TypeError: string argument without an encoding");
    // A lone int is a length, not a byte value, so a negative one is an error.
    EXPECT_EQ(raises([] { call_type(&ov_type_bytes, {small(-1)}); }), "ValueError");
    // Items must lie in 0 to 255, and 256 is the first value past that.
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_bytes, {list_of({small(1), small(256)})});
              }),
              "ValueError: bytes value out of range");
    EXPECT_EQ(raises([] { call_type(&ov_type_bytes, {small(1), small(2)}); }), "TypeError: wrong number of arguments");
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_str, {small(1)}, {{"x", small(1)}});
              }),
              "TypeError: keyword argument(s) not implemented - use normal args instead");
    // An encoding makes str read its first argument as raw bytes, so an int, which has no buffer,
    // is refused.
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_str, {small(1), str_of("utf-8")});
              }),
              "TypeError: object with buffer protocol required");
    EXPECT_EQ(raises([] { ov_obj_str_get_str(small(1)); }), "TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(raises([] { ov_obj_str_get_qstr(bytes_of("x")); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    // Interning a str succeeds, so the error has to come from the second call. The type name
    // 'list' in the message confirms it.
    EXPECT_EQ(raises([] {
                  ov_obj_str_intern_checked(str_of("x"));
                  ov_obj_str_get_data(list_of({}), nullptr);
              }),
              "TypeError: can't convert 'list' object to str implicitly");
}

TEST(Str, BytesConstruction) {
    // Empty bytes are one shared object, and bytes made from bytes are the argument itself. Both
    // checks compare object words.
    EXPECT_EQ(call_type(&ov_type_bytes), ov_const_empty_bytes);
    ov_obj_t b = bytes_of("xyz");
    EXPECT_EQ(call_type(&ov_type_bytes, {b}), b);
    // An int argument gives that many zero bytes, while an iterable supplies the byte values one
    // by one, as the next two checks do with a list and a tuple.
    EXPECT_EQ(repr(call_type(&ov_type_bytes, {small(3)})), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(repr(call_type(&ov_type_bytes, {list_of({small(104), small(105)})})), "b'hi'");
    EXPECT_EQ(repr(call_type(&ov_type_bytes, {tuple_of({small(0), small(255)})})), "b'\\x00\\xff'");
    // The single character takes two bytes in UTF-8, C3 and A9.
    EXPECT_EQ(repr(call_type(&ov_type_bytes, {str_of("é"), str_of("utf-8")})), "b'\\xc3\\xa9'");
    EXPECT_EQ(repr(call_fun(&ov_obj_str_encode_obj, {str_of("hi")})), "b'hi'");
    // Decoding without an encoding argument follows the interning rule too and returns the
    // existing word for "abc".
    EXPECT_EQ(call_fun(&ov_obj_bytes_decode_obj, {bytes_of("abc")}), OV_OBJ_NEW_QSTR(qstr_from_str("abc")));
    // Without an encoding the text is b'abc', five characters and quotes included... the outer
    // repr then takes double quotes because the text holds single ones.
    EXPECT_EQ(repr(call_type(&ov_type_str, {bytes_of("abc")})), "\"b'abc'\"");
}

TEST(Str, Operators) {
    ov_obj_t ab = str_of("ab");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, ab, small(3))), "'ababab'");
    // A negative count acts as zero. Each type then gives its own shared empty value: the interned
    // empty str, or the empty bytes object.
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, ab, small(-3)), OV_OBJ_NEW_QSTR(OV_QSTR_));
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, bytes_of("ab"), small(0)), ov_const_empty_bytes);
    // Two bytes times 0x3FFFFFFF is 0x7FFFFFFE, refused by the size limit before memory is asked
    // for.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_MULTIPLY, str_of("ab"), small(0x3FFFFFFF)); }),
              "OverflowError: small int overflow");
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_ADD, str_of("a"), small(1)); }),
              "TypeError: unsupported types for __add__: 'str', 'int'");
    // Membership in a str accepts only a str on the left. Bytes also accept an int, which is
    // looked up as a byte value.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_IN, small(1), str_of("abc")); }),
              "TypeError: can't convert 'int' object to str implicitly");
    // The empty str is found in any str. The two checks after it show that a longer one must match
    // as a run, in order.
    EXPECT_EQ(binop(OV_BINARY_OP_IN, str_of(""), str_of("abc")), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, str_of("bc"), str_of("abc")), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, str_of("cb"), str_of("abc")), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, bytes_of("b"), bytes_of("abc")), ov_const_true);
    // Text and bytes do not mix.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_IN, str_of("b"), bytes_of("abc")); }),
              "TypeError: can't convert 'str' object to bytes implicitly");
    // 98 is the code of 'b', which is present, and 100 is 'd', which is not.
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(98), bytes_of("abc")), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(100), bytes_of("abc")), ov_const_false);
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_ADD, bytes_of("a"), str_of("b")); }),
              "TypeError: unsupported types for __add__: 'bytes', 'str'");
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_ADD, str_of("a"), bytes_of("b")); }),
              "TypeError: unsupported types for __add__: 'str', 'bytes'");
    // The + shortcut returns an operand only when it has the result's type.
    ov_obj_t x = str_of("x");
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, str_of(""), x), x);
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, x, str_of("")), x);
    // The left side is empty, so the shortcut could hand back the bytearray. That would give the
    // caller a mutable object of the wrong type, so a bytes object has to be made.
    ov_obj_t ba = call_type(&ov_type_bytearray, {bytes_of("x")});
    ov_obj_t sum = binop(OV_BINARY_OP_ADD, ov_const_empty_bytes, ba);
    EXPECT_EQ(ov_obj_get_type(sum), &ov_type_bytes);
    EXPECT_EQ(repr(sum), "b'x'");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, bytes_of("abc"), call_type(&ov_type_bytearray, {bytes_of("d")}))),
              "b'abcd'");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, str_of("ab"), str_of("cd"))), "'abcd'");
}

TEST(Str, Comparisons) {
    // The flags stand in the order <, <=, ==, >, >= for a against b.
    struct Case {
        const char *a, *b;
        bool lt, le, eq, gt, ge;
    };
    // The last row pits byte C3 against 7A. Bytes must compare as unsigned values: as a signed
    // char C3 would be negative and sort before "z".
    const Case cases[] = {
        {"abc", "abd", true, true, false, false, false}, {"abc", "abc", false, true, true, false, true},
        {"ab", "abc", true, true, false, false, false},  {"b", "abc", false, false, false, true, true},
        {"", "", false, true, true, false, true},        {"\xc3\xa9", "z", false, false, false, true, true},
    };
    for (const Case &c : cases) {
        // The same table runs twice, first with str operands and then with bytes, as both types
        // must order alike.
        for (int kind = 0; kind < 2; kind++) {
            ov_obj_t a = kind ? bytes_of(c.a) : str_of(c.a);
            ov_obj_t b = kind ? bytes_of(c.b) : str_of(c.b);
            EXPECT_EQ(binop(OV_BINARY_OP_LESS, a, b), ov_obj_new_bool(c.lt)) << c.a << " < " << c.b;
            EXPECT_EQ(binop(OV_BINARY_OP_LESS_EQUAL, a, b), ov_obj_new_bool(c.le)) << c.a << " <= " << c.b;
            EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, a, b), ov_obj_new_bool(c.eq)) << c.a << " == " << c.b;
            EXPECT_EQ(binop(OV_BINARY_OP_MORE, a, b), ov_obj_new_bool(c.gt)) << c.a << " > " << c.b;
            EXPECT_EQ(binop(OV_BINARY_OP_MORE_EQUAL, a, b), ov_obj_new_bool(c.ge)) << c.a << " >= " << c.b;
        }
    }
    // Equality between different types is False and does not raise, and that includes a str and
    // bytes with the same contents.
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, str_of("a"), small(1)), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, str_of("a"), bytes_of("a")), ov_const_false);
}

TEST(Str, PrintedForms) {
    // Single quotes are the default. Double quotes are used when the text has a single quote and
    // no double one, so that no escape is needed.
    EXPECT_EQ(repr(str_of("it's")), "\"it's\"");
    EXPECT_EQ(repr(str_of("say \"hi\"")), "'say \"hi\"'");
    // The length is passed explicitly because a plain C string would end at the leading zero byte
    // and come out empty.
    EXPECT_EQ(repr(bytes_of(std::string("\x00\xff", 2))), "b'\\x00\\xff'");
    // Newline, return, tab and backslash have short escapes, while 0x7F is written in hex. The
    // trailing single quote switches the outer quotes to double.
    EXPECT_EQ(repr(bytes_of("a\n\r\t\\\x7f'")), "b\"a\\n\\r\\t\\\\\\x7f'\"");
    // Bytes keep the b'' wrapping under PRINT_STR as well; only PRINT_RAW writes the bare
    // contents.
    EXPECT_EQ(repr(bytes_of("ab"), PRINT_STR), "b'ab'");
    EXPECT_EQ(repr(bytes_of("ab"), PRINT_RAW), "ab");
    EXPECT_EQ(repr(str_of("a\"b\\c\n\x01\xc3\xa9"), PRINT_JSON), "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"");
    EXPECT_EQ(repr(str_of("plain"), PRINT_STR), "plain");
}

TEST(Str, BytesIndexingAndSlicing) {
    ov_obj_t b = bytes_of("hello");
    // Indexing bytes gives an int and not a bytes object of length one.
    EXPECT_EQ(ov_obj_subscr(b, small(1), OV_OBJ_SENTINEL), small('e'));
    EXPECT_EQ(ov_obj_subscr(b, small(-1), OV_OBJ_SENTINEL), small('o'));
    EXPECT_EQ(raises([] { ov_obj_subscr(bytes_of("hello"), small(5), OV_OBJ_SENTINEL); }),
              "IndexError: index out of range");
    // The stop of 100 is clipped to the length 5, whereas the plain index 5 above raises.
    ov_obj_t sl = ov_obj_new_slice(small(1), small(100), ov_const_none);
    EXPECT_EQ(repr(ov_obj_subscr(b, sl, OV_OBJ_SENTINEL)), "b'ello'");
    // The start becomes 5 - 3 = 2, which leaves "llo". An explicit step of 1 is accepted just like
    // None.
    EXPECT_EQ(repr(ov_obj_subscr(b, ov_obj_new_slice(small(-3), ov_const_none, small(1)), OV_OBJ_SENTINEL)), "b'llo'");
    // A start past the stop gives empty bytes, not an error.
    EXPECT_EQ(repr(ov_obj_subscr(b, ov_obj_new_slice(small(3), small(1), ov_const_none), OV_OBJ_SENTINEL)), "b''");
    EXPECT_EQ(raises([] {
                  ov_obj_subscr(bytes_of("hello"), ov_obj_new_slice(ov_const_none, ov_const_none, small(2)),
                                OV_OBJ_SENTINEL);
              }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raises([] { ov_obj_subscr(bytes_of("hello"), small(0), small(1)); }),
              "TypeError: 'bytes' object doesn't support item assignment");
    // Iteration yields ints; len and truth come from the generic operators.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(bytes_of("AB"), &buf);
    EXPECT_EQ(ov_iternext(it), small(65));
    EXPECT_EQ(ov_iternext(it), small(66));
    EXPECT_EQ(ov_iternext(it), OV_OBJ_STOP_ITERATION);
    EXPECT_EQ(ov_obj_len(b), small(5));
    EXPECT_FALSE(ov_obj_is_true(ov_const_empty_bytes));
    // Bytes and a str with the same contents hash alike although they compare unequal, so a hash
    // match alone must not be taken for equality.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, b), ov_unary_op(OV_UNARY_OP_HASH, str_of("hello")));
}

TEST(Str, HexAndFromhex) {
    EXPECT_EQ(call_fun(&ov_obj_bytes_hex_as_str_obj, {bytes_of("")}), OV_OBJ_NEW_QSTR(OV_QSTR_));
    EXPECT_EQ(repr(call_fun(&ov_obj_bytes_hex_as_str_obj, {bytes_of("\x01\xab")})), "'01ab'");
    // The separator goes between bytes only, never before the first or after the last. It may be a
    // str or, as in the next check, bytes.
    EXPECT_EQ(repr(call_fun(&ov_obj_bytes_hex_as_str_obj, {bytes_of("\x01\xab"), str_of(":")})), "'01:ab'");
    EXPECT_EQ(repr(call_fun(&ov_obj_bytes_hex_as_str_obj, {bytes_of("\x01\xab\xff"), bytes_of("-")})), "'01-ab-ff'");
    EXPECT_EQ(repr(ov_obj_bytes_fromhex(OV_OBJ_FROM_PTR(&ov_type_bytes), str_of("01 ab"))), "b'\\x01\\xab'");
    // Blanks and tabs may stand around pairs, and digits may mix case: 0A is 10, printed as \n,
    // and fF is 255.
    EXPECT_EQ(repr(ov_obj_bytes_fromhex(OV_OBJ_FROM_PTR(&ov_type_bytes), str_of(" 0A\tfF "))), "b'\\n\\xff'");
    // A single digit leaves its pair unfinished, which is reported as a bad digit.
    EXPECT_EQ(raises([] { ov_obj_bytes_fromhex(OV_OBJ_FROM_PTR(&ov_type_bytes), str_of("1")); }),
              "ValueError: non-hex digit");
    EXPECT_EQ(raises([] { ov_obj_bytes_fromhex(OV_OBJ_FROM_PTR(&ov_type_bytes), str_of("0g")); }),
              "ValueError: non-hex digit");
    // White space may separate pairs but not split one: after 0 a second digit must follow at
    // once, and the blank is not a hex digit.
    EXPECT_EQ(raises([] { ov_obj_bytes_fromhex(OV_OBJ_FROM_PTR(&ov_type_bytes), str_of("0 1")); }),
              "ValueError: non-hex digit");
}

TEST(Str, BufferProtocolIsReadOnly) {
    ov_buffer_info_t info;
    // A refused request returns false and does not raise. Asking for read and write together is
    // refused as well, since write access is part of it.
    EXPECT_TRUE(ov_get_buffer(bytes_of("abc"), &info, OV_BUFFER_READ));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_FALSE(ov_get_buffer(bytes_of("abc"), &info, OV_BUFFER_WRITE));
    EXPECT_FALSE(ov_get_buffer(str_of("abc"), &info, OV_BUFFER_RW));
}

}  // namespace
