// int and bool objects against CPython 3.11 (generated table), the error messages and edge cases.
#include <math.h>

#include <fstream>
#include <map>
#include <sstream>

#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py_env.h"

namespace {

// Maps the operator spelling used in the table file to the runtime's operation. evaluate() reads
// it with at(), so an unknown spelling throws instead of quietly adding an entry.
const std::map<std::string, ov_binary_op_t> kBinops = {
    {"+", OV_BINARY_OP_ADD},           {"-", OV_BINARY_OP_SUBTRACT},    {"*", OV_BINARY_OP_MULTIPLY},
    {"//", OV_BINARY_OP_FLOOR_DIVIDE}, {"%", OV_BINARY_OP_MODULO},      {"**", OV_BINARY_OP_POWER},
    {"&", OV_BINARY_OP_AND},           {"|", OV_BINARY_OP_OR},          {"^", OV_BINARY_OP_XOR},
    {"<<", OV_BINARY_OP_LSHIFT},       {">>", OV_BINARY_OP_RSHIFT},     {"<", OV_BINARY_OP_LESS},
    {"<=", OV_BINARY_OP_LESS_EQUAL},   {"==", OV_BINARY_OP_EQUAL},      {"!=", OV_BINARY_OP_NOT_EQUAL},
    {">", OV_BINARY_OP_MORE},          {">=", OV_BINARY_OP_MORE_EQUAL}, {"divmod", OV_BINARY_OP_DIVMOD},
};

// Table fields are split at white space, so a space inside a text is written as "~" and an empty
// text as "~~". For example "~12~" becomes " 12 ".
std::string untilde(std::string s) {
    if (s == "~~") {
        return "";
    }
    for (char &c : s) {
        if (c == '~') {
            c = ' ';
        }
    }
    return s;
}

// Two hex digits make one byte: "01ff" gives the bytes 0x01 and 0xff. The loop condition needs a
// full pair, so an empty string gives no bytes.
std::string hex_to_bytes(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Evaluates one table line; the answer as printed, or "!Type" for an exception.
std::string evaluate(const std::string &line) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    std::vector<std::string> args;
    std::string w;
    // Reading stops at "=>", so "bin + 1 2 => 3" gives the kind "bin" and the arguments "+", "1"
    // and "2". The expected answer is cut out by the caller.
    while (ls >> w && w != "=>") {
        args.push_back(w);
    }
    // Host strings are made before the protected part: an exception skips their destructors.
    std::string text = kind == "parse" ? untilde(args[0]) : "";
    std::string raw = kind == "frombytes" ? hex_to_bytes(args[0]) : "";
    volatile ov_obj_t result = OV_OBJ_NULL;  // set under nlr_push, read after it
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (kind == "bin") {
            // The operands are parsed inside the protected part too, so an error in int_of is
            // reported in the same "!Type" form as one from the operation.
            result = ov_binary_op(kBinops.at(args[0]), int_of(args[1].c_str()), int_of(args[2].c_str()));
        } else if (kind == "un") {
            ov_obj_t a = int_of(args[1].c_str());
            // An operator other than "-" and "~" is taken as abs.
            result = args[0] == "-"   ? ov_unary_op(OV_UNARY_OP_NEGATIVE, a)
                     : args[0] == "~" ? ov_unary_op(OV_UNARY_OP_INVERT, a)
                                      : ov_unary_op(OV_UNARY_OP_ABS, a);
        } else if (kind == "bitlen") {
            result = call_method(int_of(args[0].c_str()), "bit_length");
        } else if (kind == "parse") {
            // The size is passed along, so the parser sees the leading and trailing spaces that
            // untilde() restored.
            result = ov_parse_num_integer(text.data(), text.size(), std::stoi(args[1]), nullptr);
        } else if (kind == "tobytes") {
            // The fields are the value, the length in bytes, the byte order and a flag, where "1"
            // means signed.
            result =
                call_method(int_of(args[0].c_str()), "to_bytes", {small(std::stoi(args[1])), str_of(args[2].c_str())},
                            {{"signed", args[3] == "1" ? ov_const_true : ov_const_false}});
        } else if (kind == "frombytes") {
            ov_obj_t int_type = OV_OBJ_FROM_PTR(&ov_type_int);
            // from_bytes is looked up on the int type itself, as there is no instance yet. raw was
            // decoded before nlr_push for the reason given above.
            result = call_method(int_type, "from_bytes", {bytes_of(raw), str_of(args[1].c_str())});
        }
        // The handler lives in this frame, so it must be taken off before the function returns
        // normally.
        nlr_pop();
    } else {
        exc = OV_OBJ_FROM_PTR(nlr.ret_val);
        // Only the type is reported, so the table does not depend on the wording of messages;
        // MessagesOfTheErrors checks the wording.
        return std::string("!") + ov_obj_get_type_str(exc);
    }
    return repr(result);
}

TEST(Int, DifferentialTableAgainstCPython) {
    std::ifstream in(TW_OBJ_CASES);
    // Stops the test at once and shows the path when the table cannot be opened.
    ASSERT_TRUE(in.good()) << TW_OBJ_CASES;
    std::string line;
    size_t n = 0, failures = 0;
    while (std::getline(in, line)) {
        // The offset 3 skips "=> " itself, and taking the rest of the line keeps an answer that
        // contains spaces whole.
        std::string expected = line.substr(line.find("=> ") + 3);
        std::string got = evaluate(line);
        // The counter is reached only on a mismatch, so it counts all of them, while just the
        // first 25 are printed in full.
        if (got != expected && failures++ < 25) {
            ADD_FAILURE() << line << "\n  got " << got;
        }
        n++;
    }
    EXPECT_EQ(failures, 0u);
    // An empty or cut-off table would pass with no failures, so a minimum number of lines is
    // required as well.
    EXPECT_GT(n, 10000u);
}

TEST(Int, MessagesOfTheErrors) {
    struct Case {
        std::function<void()> fn;
        const char *expected;
    };
    // The lambdas capture nothing and build their arguments inside the call, so errors from
    // parsing an operand are caught by raises() too.
    const Case cases[] = {
        {[] { ov_parse_num_integer("12a", 3, 10, nullptr); }, "ValueError: invalid syntax for integer with base 10"},
        {[] { ov_parse_num_integer("010", 3, 0, nullptr); }, "ValueError: invalid syntax for integer with base 0"},
        {[] { ov_parse_num_integer("5", 1, 1, nullptr); }, "ValueError: base must be 2-36"},
        {[] { ov_parse_num_integer("5", 1, 37, nullptr); }, "ValueError: base must be 2-36"},
        {[] { binop(OV_BINARY_OP_LSHIFT, small(1), small(-1)); }, "ValueError: negative shift count"},
        {[] { binop(OV_BINARY_OP_RSHIFT, int_of("99999999999999999999"), small(-1)); },
         "ValueError: negative shift count"},
        {[] { ov_obj_new_int_from_float(NAN); }, "ValueError: can't convert NaN to int"},
        {[] { ov_obj_new_int_from_float(INFINITY); }, "OverflowError: can't convert inf to int"},
        {[] { binop(OV_BINARY_OP_FLOOR_DIVIDE, int_of("99999999999999999999"), small(0)); },
         "ZeroDivisionError: division by zero"},
        {[] { binop(OV_BINARY_OP_TRUE_DIVIDE, int_of("99999999999999999999"), small(0)); },
         "ZeroDivisionError: division by zero"},
        {[] { call_type(&ov_type_int, {list_of({})}); }, "TypeError: can't convert list to int"},
        {[] {
             // A base makes sense only for text, so an int with a base is refused even though
             // int(5) alone is fine.
             call_type(&ov_type_int, {small(5), small(10)});
         },
         "TypeError: can't convert 'int' object to str implicitly"},
        {[] { call_method(small(256), "to_bytes", {small(1)}); }, "OverflowError: value must fit in 1 byte(s)"},
        {[] { call_method(small(-1), "to_bytes", {small(1)}); }, "OverflowError: value must fit in 1 byte(s)"},
        {[] { call_method(small(1), "to_bytes", {small(-1)}); }, "ValueError"},
        {[] {
             call_method(OV_OBJ_FROM_PTR(&ov_type_int), "from_bytes", {bytes_of("\x01"), str_of("middle")});
         },
         "ValueError: Invalid byteorder"},
        {[] {
             call_method(OV_OBJ_FROM_PTR(&ov_type_int), "from_bytes", {bytes_of("\x01")}, {{"signed", ov_const_true}});
         },
         "NotImplementedError: signed=True"},
        {[] { ov_obj_int_get_checked(int_of("2147483648")); },
         "OverflowError: overflow converting long int to machine word"},
        {[] { ov_unary_op(OV_UNARY_OP_LEN, ov_const_true); }, "TypeError: unsupported type for __len__: 'bool'"},
    };
    for (const Case &c : cases) {
        // The whole text is compared, type and message; a call that raises nothing gives "" and
        // fails the row.
        EXPECT_EQ(raises(c.fn), c.expected);
    }
}

TEST(Int, SmallAndBigForms) {
    // 2**30 is a big int, 2**30 - 1 a small int; results that fit are demoted.
    EXPECT_FALSE(ov_obj_is_small_int(binop(OV_BINARY_OP_POWER, small(2), small(30))));
    EXPECT_TRUE(
        ov_obj_is_small_int(binop(OV_BINARY_OP_SUBTRACT, binop(OV_BINARY_OP_POWER, small(2), small(30)), small(1))));
    // 2**40 divided by 2**20 gives 2**20, which fits a small int although the dividend does not.
    ov_obj_t q = binop(OV_BINARY_OP_FLOOR_DIVIDE, int_of("1099511627776"), int_of("1048576"));
    EXPECT_TRUE(ov_obj_is_small_int(q));
    EXPECT_EQ(repr(q), "1048576");
    // The 64-bit constructors give objects even for small values; operations accept them.
    ov_obj_t five = ov_obj_new_int_from_ll(5);
    EXPECT_FALSE(ov_obj_is_small_int(five));
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, five, small(1))), "6");
    EXPECT_TRUE(ov_obj_is_small_int(binop(OV_BINARY_OP_ADD, five, small(1))));
    // All 64 bits set must print as 2**64 - 1, not as -1.
    EXPECT_EQ(repr(ov_obj_new_int_from_ull(0xFFFFFFFFFFFFFFFFull)), "18446744073709551615");
    // -0x40000001 is -(2**30) - 1, too low for a small int, so a big int has to be made.
    EXPECT_EQ(repr(ov_obj_new_int(-0x40000001)), "-1073741825");
    // Bit 31 is set, which must not turn the unsigned value negative.
    EXPECT_EQ(repr(ov_obj_new_int_from_uint(0x80000000u)), "2147483648");
    // 4294967297 is 2**32 + 1, so its low 32 bits are 1; the negative value gives -1 in the same
    // way.
    EXPECT_EQ(ov_obj_int_get_truncated(int_of("4294967297")), 1);
    EXPECT_EQ(ov_obj_int_get_truncated(int_of("-4294967297")), -1);
}

TEST(Int, FloatsAndConversions) {
    EXPECT_EQ(repr(call_type(&ov_type_int, {ov_obj_new_float(3.9f)})), "3");
    // The fraction is cut off toward zero, so -3.9 becomes -3 and not -4.
    EXPECT_EQ(repr(call_type(&ov_type_int, {ov_obj_new_float(-3.9f)})), "-3");
    // The product is 2**40 * 2**20 = 2**60. A power of two is exact in a float, so all digits of
    // the result can be checked.
    EXPECT_EQ(repr(call_type(&ov_type_int, {ov_obj_new_float(1099511627776.0f * 1048576.0f)})), "1152921504606846976");
    EXPECT_EQ(repr(call_type(&ov_type_int, {str_of("  12  ")})), "12");
    EXPECT_EQ(repr(call_type(&ov_type_int, {bytes_of("12")})), "12");
    EXPECT_EQ(repr(call_type(&ov_type_int, {str_of("ff"), small(16)})), "255");
    EXPECT_EQ(repr(call_type(&ov_type_int, {ov_const_true})), "1");
    EXPECT_EQ(repr(call_type(&ov_type_int)), "0");
    // The hash of a big int is its low 32 bits with the sign, as a small int.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, int_of("4294967298")), small(2));
    // True equals 1, so both need the same hash to find the same dict entry.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, ov_const_true), small(1));
}

TEST(Int, BooleansActAsZeroAndOne) {
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, small(1), ov_const_true)), "2");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, ov_const_true, ov_const_true)), "2");
    // The & of two bools gives the int 1 here, not True.
    EXPECT_EQ(repr(binop(OV_BINARY_OP_AND, ov_const_true, ov_const_true)), "1");
    EXPECT_EQ(repr(ov_unary_op(OV_UNARY_OP_NEGATIVE, ov_const_true)), "-1");
    EXPECT_EQ(repr(ov_const_true), "True");
    EXPECT_EQ(repr(ov_const_false, PRINT_JSON), "false");
    // The list is true because it is not empty; its content does not matter.
    EXPECT_EQ(repr(call_type(&ov_type_bool, {list_of({small(1)})})), "True");
    EXPECT_EQ(repr(call_type(&ov_type_bool)), "False");
    // The int is on the left, so the repetition has to be found through the right operand, for a
    // string here and for a tuple in the next line.
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, small(3), str_of("ab"))), "'ababab'");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, int_of("2"), tuple_of({small(7)}))), "(7, 7)");
}

TEST(Int, TextWithPrefixesAndSeparators) {
    struct Case {
        const char *value;
        int base;
        const char *prefix;
        char sep;
        const char *expected;
    };
    // Digits are grouped in threes for base 10 and in fours for base 16, so 74565, which is
    // 0x12345, becomes 1_2345. A separator of 0 means none, and the minus sign goes before the
    // prefix.
    const Case cases[] = {
        {"1234567", 10, nullptr, ',', "1,234,567"},
        {"74565", 16, nullptr, '_', "1_2345"},
        {"-1180591620717411303424", 16, "0x", 0, "-0x400000000000000000"},
        {"-255", 16, "0x", 0, "-0xff"},
        {"0", 2, "0b", 0, "0b0"},
        {"-1073741824", 10, nullptr, ',', "-1,073,741,824"},
        {"123456789012345678901234567890", 10, nullptr, '_', "123_456_789_012_345_678_901_234_567_890"},
    };
    for (const Case &c : cases) {
        // Eight bytes are too few for several rows, for example the nine characters of
        // "1,234,567", so the formatter must get a larger buffer through buf and buf_size.
        char stack_buf[8];
        char *buf = stack_buf;
        size_t buf_size = sizeof(stack_buf), fmt_size = 0;
        char *s = ov_obj_int_formatted(&buf, &buf_size, &fmt_size, int_of(c.value), c.base, c.prefix, 'a', c.sep);
        // The text is read from the returned pointer with fmt_size, because it need not start
        // where the buffer does.
        EXPECT_EQ(std::string(s, fmt_size), c.expected) << c.value;
    }
    // The size is an upper bound, not the exact length: 32 / 3 is 10, and adding 1 and 3 gives 14,
    // while the largest 32-bit value has 10 digits.
    EXPECT_EQ(ov_int_format_size(32, 10, nullptr, 0), 32u / 3 + 1 + 3);
}

TEST(Int, FieldFitChecks) {
    // A signed byte goes down to -128, so this is the last value that fits and -129 the first that
    // does not.
    EXPECT_EQ(raises([] { ov_small_int_buffer_overflow_check(-128, 1, true); }), "");
    EXPECT_EQ(raises([] { ov_small_int_buffer_overflow_check(-129, 1, true); }),
              "OverflowError: value must fit in 1 byte(s)");
    // Two unsigned bytes hold up to 65535, which is 2**16 - 1.
    EXPECT_EQ(raises([] { ov_small_int_buffer_overflow_check(65535, 2, false); }), "");
    EXPECT_EQ(raises([] { ov_small_int_buffer_overflow_check(65536, 2, false); }),
              "OverflowError: value must fit in 2 byte(s)");
    // The same limits for big ints: 2**64 - 1 is the last value for eight unsigned bytes, and
    // -(2**63) the lowest for eight signed ones.
    EXPECT_EQ(raises([] { ov_obj_int_buffer_overflow_check(int_of("18446744073709551615"), 8, false); }), "");
    EXPECT_EQ(raises([] { ov_obj_int_buffer_overflow_check(int_of("18446744073709551616"), 8, false); }),
              "OverflowError: value must fit in 8 byte(s)");
    EXPECT_EQ(raises([] { ov_obj_int_buffer_overflow_check(int_of("-9223372036854775808"), 8, true); }), "");
    EXPECT_EQ(raises([] { ov_obj_int_buffer_overflow_check(int_of("-9223372036854775809"), 8, true); }),
              "OverflowError: value must fit in 8 byte(s)");
    // Division rounds down, not toward zero: -7 / 2 is -3.5 and gives -4. The remainder is then -7
    // - (-4 * 2) = 1.
    EXPECT_EQ(ov_small_int_floor_divide(-7, 2), -4);
    EXPECT_EQ(ov_small_int_modulo(-7, 2), 1);
    // The remainder takes the sign of the divisor: 7 - (-4 * -2) = -1, in step with the quotient
    // -4 below.
    EXPECT_EQ(ov_small_int_modulo(7, -2), -1);
    EXPECT_EQ(ov_small_int_floor_divide(7, -2), -4);
    // An exact division leaves 0 even with a negative divisor, so no sign correction may be
    // applied here.
    EXPECT_EQ(ov_small_int_modulo(5, -1), 0);
}

}  // namespace
