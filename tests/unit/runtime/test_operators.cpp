// Operators: the small-int fast paths against CPython around every limit, the fall-backs of the
// general dispatch and the error texts.
#include <cstring>
#include <map>

#include "harness.h"
#include "int_table.h"

using namespace rt;

namespace {

// Runs unary and binary operators through the general dispatch and compares the repr or error text
// with the expected string. The maps turn the operator spellings of the integer tables into enum
// values, outcome makes one string of either result, and expect_canonical then checks how an int
// is stored, which the text can't show. The later tests cover limits, floats, error texts,
// fall-backs, in-place forms, containment and exception matching with hand-written cases.
const std::map<std::string, ov_binary_op_t> kBinaryOps = {
    {"+", OV_BINARY_OP_ADD},           {"-", OV_BINARY_OP_SUBTRACT},    {"*", OV_BINARY_OP_MULTIPLY},
    {"//", OV_BINARY_OP_FLOOR_DIVIDE}, {"%", OV_BINARY_OP_MODULO},      {"divmod", OV_BINARY_OP_DIVMOD},
    {"&", OV_BINARY_OP_AND},           {"|", OV_BINARY_OP_OR},          {"^", OV_BINARY_OP_XOR},
    {"<<", OV_BINARY_OP_LSHIFT},       {">>", OV_BINARY_OP_RSHIFT},     {"**", OV_BINARY_OP_POWER},
    {"<", OV_BINARY_OP_LESS},          {"<=", OV_BINARY_OP_LESS_EQUAL}, {">", OV_BINARY_OP_MORE},
    {">=", OV_BINARY_OP_MORE_EQUAL},   {"==", OV_BINARY_OP_EQUAL},      {"!=", OV_BINARY_OP_NOT_EQUAL},
};
// Lookups use at(), which throws on a spelling missing here, so a table row with an unknown
// operator can't pass unnoticed.
const std::map<std::string, ov_unary_op_t> kUnaryOps = {
    {"-", OV_UNARY_OP_NEGATIVE}, {"+", OV_UNARY_OP_POSITIVE}, {"~", OV_UNARY_OP_INVERT}, {"abs", OV_UNARY_OP_ABS}};

// Both limits are inclusive. The lowest is -1073741824; its negation, 1073741824, is already
// outside.
bool in_small_range(int64_t v) { return v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX; }

// An int result whose value fits 31 bits must be a small int; a small-int word must be exact.
void expect_canonical(ov_obj_t r, const std::string &expected, const std::string &what) {
    // Tuple texts such as "(1073741824, 0)" and the bool texts must leave here, because std::stoll
    // throws on them.
    if (!ov_obj_is_int(r) || expected.empty() || expected[0] == '(' || expected == "True" || expected == "False") {
        return;
    }
    // The length test runs first so that std::stoll can't overflow: 1 << 100 has 31 digits and
    // counts as not small without being parsed. The longest small int, -1073741824, has 11
    // characters, so the limit of 12 excludes none.
    bool small = expected.size() <= 12 && in_small_range(std::stoll(expected));
    EXPECT_EQ(ov_obj_is_small_int(r), small) << what;
}

// An empty error text means the call returned, and just then is *r turned into text. The value
// stays in *r so that the caller can check its representation afterwards.
std::string outcome(ov_binary_op_t op, ov_obj_t a, ov_obj_t b, ov_obj_t *r) {
    std::string err = Raises([&] { return ov_binary_op(op, a, b); }, r);
    return err.empty() ? Repr(*r) : err;
}

}  // namespace

class Operators : public RuntimeTest {};

TEST_F(Operators, IntegerTableMatchesCPython) {
    size_t checked = 0;
    for (const IntBinaryCase &c : kIntBinaryCases) {
        ov_binary_op_t op = kBinaryOps.at(c.op);
        ov_obj_t r = OV_OBJ_NULL;
        std::string what = std::to_string(c.a) + " " + c.op + " " + std::to_string(c.b);
        std::string got = outcome(op, Int(c.a), Int(c.b), &r);
        // Rows that expect an error pass through here too, since outcome returns the error text in
        // place of a repr.
        ASSERT_EQ(got, c.expected) << what;
        expect_canonical(r, c.expected, what);
        // In-place forms behave as the plain ones when no type answers them.
        if (op >= OV_BINARY_OP_OR && op <= OV_BINARY_OP_POWER) {
            // Subtracting the distance between the two enum groups maps an operator to its
            // in-place form. This holds only while both groups list the operators in the same
            // order, from OR to POWER.
            ov_binary_op_t inplace = (ov_binary_op_t)(op - (OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR));
            // Error rows match as well, because a failing in-place operator is reported under the
            // plain operator's name.
            ASSERT_EQ(outcome(inplace, Int(c.a), Int(c.b), &r), c.expected) << "in-place " << what;
        }
        checked++;
    }
    for (const IntUnaryCase &c : kIntUnaryCases) {
        ov_obj_t r = OV_OBJ_NULL;
        std::string what = std::string(c.op) + " " + std::to_string(c.a);
        std::string err = Raises([&] { return ov_unary_op(kUnaryOps.at(c.op), Int(c.a)); }, &r);
        ASSERT_EQ(err.empty() ? Repr(r) : err, c.expected) << what;
        expect_canonical(r, c.expected, what);
        checked++;
    }
    // Without this, an empty or cut-down table would pass, as the loops would have little or
    // nothing to compare.
    EXPECT_GT(checked, 10000u);
}

// The small-int limit cases that used to go wrong, spelled out.
TEST_F(Operators, SmallIntEdgesAreExact) {
    const int64_t min = OV_SMALL_INT_MIN;
    struct Case {
        ov_binary_op_t op;
        int64_t a, b;
        const char *expected;
    } cases[] = {
        {OV_BINARY_OP_LSHIFT, -1, 31, "-2147483648"},
        {OV_BINARY_OP_LSHIFT, -1, 30, "-1073741824"},
        {OV_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {OV_BINARY_OP_LSHIFT, -3, 29, "-1610612736"},
        {OV_BINARY_OP_LSHIFT, 1, 100, "1267650600228229401496703205376"},
        {OV_BINARY_OP_FLOOR_DIVIDE, min, -1, "1073741824"},
        {OV_BINARY_OP_MODULO, min, -1, "0"},
        {OV_BINARY_OP_DIVMOD, min, -1, "(1073741824, 0)"},
        {OV_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {OV_BINARY_OP_RSHIFT, min, 30, "-1"},
        {OV_BINARY_OP_RSHIFT, -5, 1, "-3"},
        {OV_BINARY_OP_POWER, -2, 30, "1073741824"},
        {OV_BINARY_OP_POWER, -2, 31, "-2147483648"},
        {OV_BINARY_OP_POWER, 3, 40, "12157665459056928801"},
        {OV_BINARY_OP_POWER, 2, 0, "1"},
    };
    // Several cases sit on either side of a limit: -1 << 30 is exactly the lowest small int, while
    // -1 << 31 needs a big one, and min // -1 lands one above the highest. Right shifts round
    // down, so -5 >> 1 is -3, not -2, and -1 stays -1 however far it is shifted.
    for (const Case &c : cases) {
        ov_obj_t r = OV_OBJ_NULL;
        EXPECT_EQ(outcome(c.op, Int(c.a), Int(c.b), &r), c.expected) << c.a << " op " << (int)c.op << " " << c.b;
        expect_canonical(r, c.expected, c.expected);
    }
    ov_obj_t r = ov_unary_op(OV_UNARY_OP_NEGATIVE, Int(min));
    // The lowest small int lies one further from zero than the highest, so its negation has to
    // become a big int. The repr alone would not show which kind came back.
    EXPECT_FALSE(ov_obj_is_small_int(r));
    EXPECT_EQ(Repr(r), "1073741824");
    EXPECT_EQ(Repr(ov_unary_op(OV_UNARY_OP_ABS, Int(min))), "1073741824");
    EXPECT_EQ(Repr(ov_unary_op(OV_UNARY_OP_INVERT, Int(0))), "-1");
}

TEST_F(Operators, DivisionAndPowerGoToFloats) {
    // A negative exponent takes two ints out of the integers: 2 ** -1 is 0.5.
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_POWER, Int(2), Int(-1))), "0.5");
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_TRUE_DIVIDE, Int(1), Int(2))), "0.5");
    EXPECT_EQ(Raises([] { return ov_binary_op(OV_BINARY_OP_TRUE_DIVIDE, Int(1), Int(0)); }),
              "ZeroDivisionError: division by zero");
    // 0.5 and 1.5 are exact in binary, so the expected text does not depend on float precision.
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_ADD, Int(1), ov_obj_new_float(0.5f))), "1.5");
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_LESS, Int(1), ov_obj_new_float(1.5f))), "True");
}

TEST_F(Operators, ErrorTexts) {
    EXPECT_EQ(Raises([] { return ov_unary_op(OV_UNARY_OP_HASH, List({})); }),
              "TypeError: unsupported type for __hash__: 'list'");
    EXPECT_EQ(Raises([] { return ov_binary_op(OV_BINARY_OP_ADD, Int(1), Name("a")); }),
              "TypeError: unsupported types for __add__: 'int', 'str'");
    // The in-place request is reported as __sub__, not __isub__, since the plain operator is the
    // last one tried.
    EXPECT_EQ(Raises([] { return ov_binary_op(OV_BINARY_OP_INPLACE_SUBTRACT, List({}), Int(1)); }),
              "TypeError: unsupported types for __sub__: 'list', 'int'");
    EXPECT_EQ(Raises([] { return ov_unary_op(OV_UNARY_OP_NEGATIVE, List({})); }),
              "TypeError: unsupported type for __neg__: 'list'");
    // The container is the right operand, so the message names the int and not the str being
    // looked for.
    EXPECT_EQ(Raises([] { return ov_binary_op(OV_BINARY_OP_IN, Name("a"), Int(5)); }),
              "TypeError: 'int' object isn't iterable");
}

TEST_F(Operators, HashAndTruthFallBacks) {
    // No unary_op slot: the address hashes; BOOL answers True; the _MAYBE requests answer null.
    ov_obj_t o = Call(OV_OBJ_FROM_PTR(&ov_type_object), {});
    // The expected hash is the object word shifted right by one bit, then wrapped as a small int.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, o), OV_OBJ_NEW_SMALL_INT((ov_int_t)(o >> 1)));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, o), ov_const_true);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INT_MAYBE, o), OV_OBJ_NULL);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NOT, Int(0)), ov_const_true);
    // A str object hashes like its interned form, so dict lookups agree.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, Str("a fairly long text that is not interned")),
              OV_OBJ_NEW_SMALL_INT(
                  (ov_int_t)qstr_compute_hash((const uint8_t *)"a fairly long text that is not interned", 39)));
}

TEST_F(Operators, InPlaceAndContainment) {
    ov_obj_t a = List({Int(1)});
    ov_obj_t r = ov_binary_op(OV_BINARY_OP_INPLACE_ADD, a, List({Int(2)}));
    EXPECT_EQ(r, a);  // the list answers += itself: extended in place
    EXPECT_EQ(Repr(a), "[1, 2]");
    ov_obj_t t = Tuple({Int(1)});
    r = ov_binary_op(OV_BINARY_OP_INPLACE_ADD, t, Tuple({Int(2)}));
    EXPECT_NE(r, t);  // falls back to the plain addition
    EXPECT_EQ(Repr(r), "(1, 2)");
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, Int(3), List({Int(1), Int(2), Int(3)})), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_NOT_IN, Int(3), List({Int(1)})), ov_const_true);
    // Two separate Int(3) calls are identical because a small int is held in the object word
    // itself, with no object behind it.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IS, Int(3), Int(3)), ov_const_true);
}

TEST_F(Operators, ExceptionMatch) {
    ov_obj_t exc = ov_obj_new_exception(&ov_type_KeyError);
    ov_obj_t lookup = OV_OBJ_FROM_PTR(&ov_type_LookupError);
    ov_obj_t value_error = OV_OBJ_FROM_PTR(&ov_type_ValueError);
    // KeyError derives from LookupError, so a base class matches, alone or inside a tuple.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, lookup), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, Tuple({value_error, lookup})), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, Tuple({value_error})), ov_const_false);
    // An element that is not an exception type stops the search.
    EXPECT_EQ(Raises([&] {
                  // ValueError does not match, so the search reaches the 5 and fails. The error
                  // names the whole tuple as the right operand and leaves the operator name empty.
                  return ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, Tuple({value_error, Int(5)}));
              }),
              "TypeError: unsupported types for : 'KeyError', 'tuple'");
    // The same bad element does no harm here: LookupError matches first and the search ends before
    // reaching it.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, Tuple({lookup, Int(5)})), ov_const_true);
}
