// float and complex: operators against a single-precision CPython oracle, the documented
// examples, hashing and printing.
#include "harness.h"

#include <cmath>
#include <cstring>

#include "number_cases.inc"
#include "py/objfloat.h"
#include "py/objint.h"

using namespace text_test;

namespace {

// Float and complex operations are called directly, through their C functions or the slots of
// their type objects, without running Python source. Tables pair a call with the repr of its
// result, or with the exception text when it raises. A null result, shown as "<null>", means that
// the type does not handle the operation. Stored floats keep 30 of their 32 bits, so expected
// values and tolerances are stated in that precision. The fixture must have set up the interpreter
// before any value is built, which is why the tables sit inside the test bodies.
class Numbers : public Env {};

ov_obj_t fop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) { return ov_float_binary_op(op, a, b); }
// Goes through the type's slot, as operator dispatch would. The left operand may not be the
// complex one in the source expression: reversed operators receive the operands swapped.
ov_obj_t cop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    return OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, binary_op)(op, a, b);
}
ov_obj_t cnew(float re, float im) { return ov_obj_new_complex(re, im); }
// Passes positional arguments and a keyword count of 0. The argument array belongs to the
// initializer list and lives until the caller's full expression ends, long enough for the
// constructor call.
ov_obj_t make(const ov_obj_type_t *t, std::initializer_list<ov_obj_t> args) {
    return OV_OBJ_TYPE_GET_SLOT(t, make_new)(t, args.size(), 0, args.begin());
}
ov_obj_t hash(ov_obj_t o) {
    const ov_obj_type_t *t = ov_obj_get_type(o);
    // A small int is its own hash, so it is returned without a slot call. This lets float hashes
    // be compared directly with those of equal ints.
    if (ov_obj_is_small_int(o)) {
        return o;
    }
    return OV_OBJ_TYPE_GET_SLOT(t, unary_op)(OV_UNARY_OP_HASH, o);
}
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// One unit of tolerance is one step between neighbouring stored floats, which equals four steps of
// an ordinary float32.
struct float_op_case {
    ov_binary_op_t op;
    float a, b, expect;
    int tolerance;  // in units of the 30 kept bits
};

TEST_F(Numbers, OperatorsAgainstFloat32Oracle) {
    const float_op_case cases[] = {FLOAT_OP_CASES};
    for (const float_op_case &c : cases) {
        ov_obj_t r = fop(c.op, F(c.a), F(c.b));
        // The raw value is read from the object below, so a result of another type must end the
        // test here.
        ASSERT_TRUE(ov_obj_is_float(r));
        // Dropping the two low bits turns the pattern into a count of storable values. 30 bits
        // also leave room for the subtraction without int32 overflow. The sign bit is kept, so a
        // result with the wrong sign lands far outside the tolerance.
        int32_t got = (int32_t)(bits_of(ov_obj_float_get(r)) >> 2);
        int32_t want = (int32_t)(bits_of(c.expect) >> 2);
        EXPECT_LE(std::abs(got - want), c.tolerance)
            << c.op << " " << c.a << " " << c.b << " gives " << ov_obj_float_get(r) << ", want " << c.expect;
    }
}

struct own_case {
    const char *what;
    std::function<ov_obj_t()> fn;
    const char *expect;
};

// A raised exception becomes text inside outcome, so the remaining rows still run. The label
// identifies the failing row.
void check_all(std::initializer_list<own_case> cases) {
    for (const own_case &c : cases) {
        EXPECT_EQ(outcome(c.fn), c.expect) << c.what;
    }
}

TEST_F(Numbers, FloatOperators) {
    // Division rounds toward minus infinity and the remainder takes the divisor's sign: -7 // 2 is
    // -4, and -7 - (-4 * 2) leaves 1. A zero remainder also takes that sign, hence -0.0. A
    // negative base with a fractional power yields a complex number, whose tiny real part comes
    // from computing the angle in single precision. Reversed operators get the right operand
    // first, so 0.5 with 2 gives 2 - 0.5. The last rows start from the int side, which must reach
    // the same float rules.
    check_all({
        {"7.0 // 2", [] { return fop(OV_BINARY_OP_FLOOR_DIVIDE, F(7.0f), I(2)); }, "3.0"},
        {"-7.0 // 2", [] { return fop(OV_BINARY_OP_FLOOR_DIVIDE, F(-7.0f), I(2)); }, "-4.0"},
        {"-7.0 % 2", [] { return fop(OV_BINARY_OP_MODULO, F(-7.0f), I(2)); }, "1.0"},
        {"7.0 % -2", [] { return fop(OV_BINARY_OP_MODULO, F(7.0f), I(-2)); }, "-1.0"},
        {"0.0 % -1", [] { return fop(OV_BINARY_OP_MODULO, F(0.0f), I(-1)); }, "-0.0"},
        {"divmod(7.5, 2)", [] { return fop(OV_BINARY_OP_DIVMOD, F(7.5f), I(2)); }, "(3.0, 1.5)"},
        {"divmod(-7.5, 2)", [] { return fop(OV_BINARY_OP_DIVMOD, F(-7.5f), I(2)); }, "(-4.0, 0.5)"},
        {"divmod(7.5, -2)", [] { return fop(OV_BINARY_OP_DIVMOD, F(7.5f), I(-2)); }, "(-4.0, -0.5)"},
        {"-0.5 // 1", [] { return fop(OV_BINARY_OP_FLOOR_DIVIDE, F(-0.5f), I(1)); }, "-1.0"},
        {"0.5 // -1", [] { return fop(OV_BINARY_OP_FLOOR_DIVIDE, F(0.5f), I(-1)); }, "-1.0"},
        {"0.0 // -1", [] { return fop(OV_BINARY_OP_FLOOR_DIVIDE, F(0.0f), I(-1)); }, "-0.0"},
        {"1.0 / 0", [] { return fop(OV_BINARY_OP_TRUE_DIVIDE, F(1.0f), I(0)); },
         "!ZeroDivisionError: division by zero"},
        {"1.0 // 0.0", [] { return fop(OV_BINARY_OP_FLOOR_DIVIDE, F(1.0f), F(0.0f)); },
         "!ZeroDivisionError: division by zero"},
        {"1.0 % 0", [] { return fop(OV_BINARY_OP_MODULO, F(1.0f), I(0)); }, "!ZeroDivisionError: division by zero"},
        {"divmod by 0", [] { return fop(OV_BINARY_OP_DIVMOD, F(1.0f), F(-0.0f)); },
         "!ZeroDivisionError: division by zero"},
        {"0.0 ** -1", [] { return fop(OV_BINARY_OP_POWER, F(0.0f), I(-1)); }, "!ZeroDivisionError: division by zero"},
        {"0.0 ** -inf", [] { return fop(OV_BINARY_OP_POWER, F(0.0f), F(-INFINITY)); }, "inf"},
        {"-8.0 ** 2", [] { return fop(OV_BINARY_OP_POWER, F(-8.0f), I(2)); }, "64.0"},
        {"-8.0 ** 0.5", [] { return fop(OV_BINARY_OP_POWER, F(-4.0f), F(0.5f)); }, "(-8.742278e-08+2j)"},
        {"1.5 + True", [] { return fop(OV_BINARY_OP_ADD, F(1.5f), BOOL(true)); }, "2.5"},
        {"1.5 + big", [] { return fop(OV_BINARY_OP_ADD, F(1.5f), BIG("1099511627776")); }, "1099512000000.0"},
        {"1.5 + 'a'", [] { return fop(OV_BINARY_OP_ADD, F(1.5f), S("a")); }, "<null>"},
        {"1.5 << 1", [] { return fop(OV_BINARY_OP_LSHIFT, F(1.5f), I(1)); }, "<null>"},
        {"1.5 + 1j", [] { return fop(OV_BINARY_OP_ADD, F(1.5f), cnew(0.0f, 1.0f)); }, "(1.5+1j)"},
        {"2 - 0.5 reflected", [] { return fop(OV_BINARY_OP_REVERSE_SUBTRACT, F(0.5f), I(2)); }, "1.5"},
        {"2 / 0.0 reflected", [] { return fop(OV_BINARY_OP_REVERSE_TRUE_DIVIDE, F(0.0f), I(2)); },
         "!ZeroDivisionError: division by zero"},
        {"nan == nan", [] { return fop(OV_BINARY_OP_EQUAL, F(NAN), F(NAN)); }, "False"},
        {"1.0 == 1", [] { return fop(OV_BINARY_OP_EQUAL, F(1.0f), I(1)); }, "True"},
        {"1.0 < 2", [] { return fop(OV_BINARY_OP_LESS, F(1.0f), I(2)); }, "True"},
        {"nan >= 1", [] { return fop(OV_BINARY_OP_MORE_EQUAL, F(NAN), I(1)); }, "False"},
        {"2 + 0.5", [] { return ov_obj_int_binary_op(OV_BINARY_OP_ADD, I(2), F(0.5f)); }, "2.5"},
        {"7 // 2.0", [] { return ov_obj_int_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, I(7), F(2.0f)); }, "3.0"},
        {"-7 % 2.0", [] { return ov_obj_int_binary_op(OV_BINARY_OP_MODULO, I(-7), F(2.0f)); }, "1.0"},
        {"divmod(7, -2.0)", [] { return ov_obj_int_binary_op(OV_BINARY_OP_DIVMOD, I(7), F(-2.0f)); }, "(-4.0, -1.0)"},
        {"1 / 0.0", [] { return ov_obj_int_binary_op(OV_BINARY_OP_TRUE_DIVIDE, I(1), F(0.0f)); },
         "!ZeroDivisionError: division by zero"},
        {"3 * 1j", [] { return ov_obj_int_binary_op(OV_BINARY_OP_MULTIPLY, I(3), cnew(0, 1)); }, "3j"},
        {"2**40 == 2.0**40", [] { return fop(OV_BINARY_OP_EQUAL, F(1099511627776.0f), BIG("1099511627776")); }, "True"},
    });
}

TEST_F(Numbers, FloatUnaryAndHash) {
    auto un = [](ov_unary_op_t op, ov_obj_t o) { return ov_float_unary_op(op, o); };
    EXPECT_EQ(repr(un(OV_UNARY_OP_NEGATIVE, F(0.0f))), "-0.0");
    EXPECT_EQ(repr(un(OV_UNARY_OP_ABS, F(-0.0f))), "0.0");
    // NaN counts as true because it is not equal to zero, while negative zero is false.
    EXPECT_EQ(un(OV_UNARY_OP_BOOL, F(NAN)), ov_const_true);
    EXPECT_EQ(un(OV_UNARY_OP_BOOL, F(-0.0f)), ov_const_false);
    EXPECT_EQ(un(OV_UNARY_OP_INVERT, F(1.0f)), OV_OBJ_NULL);
    // The fraction is cut toward zero before hashing, so -2.7 gives -2 and not -3. Comparing
    // handles works because a small int has one encoding.
    EXPECT_EQ(hash(F(1.5f)), I(1));
    EXPECT_EQ(hash(F(-2.7f)), I(-2));
    EXPECT_EQ(hash(F(1e6f)), hash(I(1000000)));
    // Integral floats hash like the equal int, inside and beyond the machine-int range.
    const char *big[] = {"1073741824", "-1073741824",   "2147483648",     "-2147483648",
                         "4294967296", "1099511627776", "-1099511627776", "1237940039285380274899124224"};
    // The values are powers of two up to 2^90, with either sign, so they survive the conversion to
    // a stored float exactly.
    for (const char *digits : big) {
        ov_obj_t i = BIG(digits);
        // Going through a float object gives the value the 30-bit storage really holds, not an
        // intermediate one.
        float f = ov_obj_float_get(ov_obj_new_float(ov_obj_get_float(i)));
        // Equal hashes are required only of equal values, so equality is established first. If it
        // failed, the hash check would mean nothing.
        ASSERT_EQ(repr(fop(OV_BINARY_OP_EQUAL, F(f), i)), "True") << digits;
        EXPECT_EQ(hash(F(f)), ov_obj_int_unary_op(OV_UNARY_OP_HASH, i)) << digits;
    }
    // {2**40: 1}[2.0**40] finds the entry, and the other way round.
    EXPECT_EQ(outcome([] { return ov_obj_dict_get(D({BIG("1099511627776"), I(1)}), F(1099511627776.0f)); }), "1");
    // A lookup needs a matching hash as well as equality. If int and float hashed differently, the
    // entry would be missed even though the keys compare equal.
    EXPECT_EQ(outcome([] { return ov_obj_dict_get(D({F(-1099511627776.0f), I(2)}), BIG("-1099511627776")); }), "2");
    EXPECT_EQ(outcome([] { return ov_obj_dict_get(D({I(3), I(4)}), F(3.0f)); }), "4");
    // Fixed hashes, no undefined conversion.
    EXPECT_EQ(hash(F(INFINITY)), I(314159));
    EXPECT_EQ(hash(F(-INFINITY)), I(-314159));
    // NaN and 3e38 share the hash 0, which is allowed: a collision costs an extra comparison but
    // does not make keys equal.
    EXPECT_EQ(hash(F(NAN)), I(0));
    EXPECT_EQ(hash(F(3e38f)), I(0));
}

TEST_F(Numbers, FloatConstruction) {
    // Text may have spaces around it, and bytes are read like text. Magnitudes outside the float
    // range do not raise: 1e200 becomes infinity with its sign kept, and 1e-200 becomes zero. Bad
    // text is a ValueError, an unsuitable type a TypeError.
    check_all({
        {"float()", [] { return make(&ov_type_float, {}); }, "0.0"},
        {"float(' 1.5 ')", [] { return make(&ov_type_float, {S(" 1.5 ")}); }, "1.5"},
        {"float(b'2')", [] { return make(&ov_type_float, {B("2", 1)}); }, "2.0"},
        {"float('abc')", [] { return make(&ov_type_float, {S("abc")}); }, "!ValueError: invalid syntax for number"},
        {"float([])", [] { return make(&ov_type_float, {ov_obj_new_list(0, nullptr)}); },
         "!TypeError: can't convert list to float"},
        {"float('1e200')", [] { return make(&ov_type_float, {S("1e200")}); }, "inf"},
        {"float('-1e200')", [] { return make(&ov_type_float, {S("-1e200")}); }, "-inf"},
        {"float('1e-200')", [] { return make(&ov_type_float, {S("1e-200")}); }, "0.0"},
        {"float(7)", [] { return make(&ov_type_float, {I(7)}); }, "7.0"},
        {"float(True)", [] { return make(&ov_type_float, {BOOL(true)}); }, "1.0"},
        {"float('nan')", [] { return make(&ov_type_float, {S("nan")}); }, "nan"},
    });
}

TEST_F(Numbers, FloatPrinting) {
    // Printing needs just enough digits to restore the 30 stored bits. At 123456789 those bits
    // cover steps of 32, from 123456768 to below 123456800, so 123456780 is precise enough.
    // Integral values get ".0" to tell them from ints, unless an exponent is printed.
    const std::pair<float, const char *> cases[] = {
        {2.0f, "2.0"},
        {1e16f, "1e+16"},
        {0.1f, "0.1"},
        {-0.0f, "-0.0"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {NAN, "nan"},
        {123456789.0f, "123456780.0"},
        {1e15f, "1000000000000000.0"},
        {1.0f / 3.0f, "0.3333333"},
        {1e-5f, "1e-05"},
        {100.0f, "100.0"},
    };
    for (const auto &[f, text] : cases) {
        EXPECT_EQ(repr(F(f)), text);
        EXPECT_EQ(str_of(F(f)), text);
    }
}

// A stored float keeps 30 bits: the two lowest mantissa bits repeat the two above them.
TEST_F(Numbers, ThirtyBitStorage) {
    // Tracing 0x3F800007: the low bits 11 are discarded, and the two above them, 01, are copied
    // into their place, so 0x3F800005 comes back. The samples include a subnormal and a negative
    // value.
    const uint32_t samples[] = {0x3F800001u, 0x3F800002u, 0x3F800007u, 0x4CEB79A3u, 0x00000001u, 0xBF8000FFu};
    for (uint32_t b : samples) {
        float f;
        memcpy(&f, &b, 4);
        uint32_t back = bits_of(ov_obj_float_get(F(f)));
        EXPECT_EQ(back & ~3u, b & ~3u);
        EXPECT_EQ(back & 3u, (back >> 2) & 3u);
    }
    EXPECT_TRUE(std::isnan(ov_obj_float_get(F(-NAN))));
    // This compares the object handles, not the numbers, since NaN never equals itself. Both signs
    // must be stored as one and the same NaN.
    EXPECT_EQ(F(NAN), F(-NAN));
}

TEST_F(Numbers, Complex) {
    // A zero real part is left out of the text along with the parentheses, but a zero imaginary
    // part is printed. Zero to the power 0 is 1 and to a positive real power is 0; negative or
    // complex exponents raise. Powers use an angle in single precision, so 1j ** 2 keeps a small
    // imaginary residue. As a division example, (1+2j) / (3-1j) multiplies by 3+1j and divides by
    // 10: (1+7j) / 10.
    check_all({
        {"complex(1, 2)",
         [] {
             return make(&ov_type_complex, {I(1), I(2)});
         },
         "(1+2j)"},
        {"complex(0, 2)",
         [] {
             return make(&ov_type_complex, {I(0), I(2)});
         },
         "2j"},
        {"complex(-0.0, 2)",
         [] {
             // Negative zero counts as zero here, so no "-0" appears in the text.
             return make(&ov_type_complex, {F(-0.0f), I(2)});
         },
         "2j"},
        {"complex(1, -2)",
         [] {
             return make(&ov_type_complex, {I(1), I(-2)});
         },
         "(1-2j)"},
        {"complex()", [] { return make(&ov_type_complex, {}); }, "0j"},
        {"complex(1.5)", [] { return make(&ov_type_complex, {F(1.5f)}); }, "(1.5+0j)"},
        {"complex(1j, 1j)",
         [] {
             // The second argument is multiplied by 1j and added, even when it is complex: 1j + 1j
             // * 1j is -1 + 1j.
             return make(&ov_type_complex, {cnew(0, 1), cnew(0, 1)});
         },
         "(-1+1j)"},
        {"complex('1+2j')", [] { return make(&ov_type_complex, {S("1+2j")}); }, "(1+2j)"},
        {"complex('j')", [] { return make(&ov_type_complex, {S("j")}); }, "1j"},
        {"complex([])", [] { return make(&ov_type_complex, {ov_obj_new_list(0, nullptr)}); },
         "!TypeError: can't convert list to complex"},
        {"(1+2j) / 0", [] { return cop(OV_BINARY_OP_TRUE_DIVIDE, cnew(1, 2), I(0)); },
         "!ZeroDivisionError: complex divide by zero"},
        {"(1+2j) // 1", [] { return cop(OV_BINARY_OP_FLOOR_DIVIDE, cnew(1, 2), I(1)); },
         "!TypeError: can't truncate-divide a complex number"},
        {"0j ** 0", [] { return cop(OV_BINARY_OP_POWER, cnew(0, 0), I(0)); }, "(1+0j)"},
        {"0j ** 2", [] { return cop(OV_BINARY_OP_POWER, cnew(0, 0), I(2)); }, "0j"},
        {"0j ** 1j", [] { return cop(OV_BINARY_OP_POWER, cnew(0, 0), cnew(0, 1)); },
         "!ZeroDivisionError: 0.0 to a complex power"},
        {"0j ** -1", [] { return cop(OV_BINARY_OP_POWER, cnew(0, 0), I(-1)); },
         "!ZeroDivisionError: 0.0 to a complex power"},
        {"(1+2j) * (3-1j)", [] { return cop(OV_BINARY_OP_MULTIPLY, cnew(1, 2), cnew(3, -1)); }, "(5+5j)"},
        {"(1+2j) / (3-1j)", [] { return cop(OV_BINARY_OP_TRUE_DIVIDE, cnew(1, 2), cnew(3, -1)); }, "(0.1+0.7j)"},
        {"(1+2j) / 2j", [] { return cop(OV_BINARY_OP_TRUE_DIVIDE, cnew(1, 2), cnew(0, 2)); }, "(1-0.5j)"},
        {"(1+2j) / 4", [] { return cop(OV_BINARY_OP_TRUE_DIVIDE, cnew(1, 2), I(4)); }, "(0.25+0.5j)"},
        {"(1+2j) + 1.5", [] { return cop(OV_BINARY_OP_ADD, cnew(1, 2), F(1.5f)); }, "(2.5+2j)"},
        {"(1+2j) - 1", [] { return cop(OV_BINARY_OP_SUBTRACT, cnew(1, 2), I(1)); }, "2j"},
        {"2 - 1j reflected", [] { return cop(OV_BINARY_OP_REVERSE_SUBTRACT, cnew(0, 1), I(2)); }, "(2-1j)"},
        {"1j ** 2", [] { return cop(OV_BINARY_OP_POWER, cnew(0, 1), I(2)); }, "(-1-8.742278e-08j)"},
        {"(1+2j) == (1+2j)", [] { return cop(OV_BINARY_OP_EQUAL, cnew(1, 2), cnew(1, 2)); }, "True"},
        {"(2+0j) == 2", [] { return cop(OV_BINARY_OP_EQUAL, cnew(2, 0), I(2)); }, "True"},
        {"1j < 2j", [] { return cop(OV_BINARY_OP_LESS, cnew(0, 1), cnew(0, 2)); }, "<null>"},
        {"1j + 'a'", [] { return cop(OV_BINARY_OP_ADD, cnew(0, 1), S("a")); }, "<null>"},
        {"(1+nanj)", [] { return cnew(1, NAN); }, "(1+nanj)"},
        {"(-inf-infj)", [] { return cnew(-INFINITY, -INFINITY); }, "(-inf-infj)"},
        {"(0.1+0.2j)", [] { return cnew(0.1f, 0.2f); }, "(0.1+0.2j)"},
    });
    auto un = [](ov_unary_op_t op, ov_obj_t o) { return OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, unary_op)(op, o); };
    EXPECT_EQ(repr(un(OV_UNARY_OP_ABS, cnew(3, 4))), "5.0");
    EXPECT_EQ(repr(un(OV_UNARY_OP_NEGATIVE, cnew(3, -4))), "(-3+4j)");
    EXPECT_EQ(un(OV_UNARY_OP_BOOL, cnew(0, 0)), ov_const_false);
    EXPECT_EQ(un(OV_UNARY_OP_BOOL, cnew(0, -1)), ov_const_true);
    // The hash combines both truncated parts with exclusive or. Here 3 ^ 2 is 1, and in the next
    // check infinity's 314159 meets NaN's 0 and stays unchanged.
    EXPECT_EQ(un(OV_UNARY_OP_HASH, cnew(3.5f, 2.0f)), I(3 ^ 2));
    EXPECT_EQ(un(OV_UNARY_OP_HASH, cnew(INFINITY, NAN)), I(314159));
    EXPECT_EQ(un(OV_UNARY_OP_INVERT, cnew(1, 1)), OV_OBJ_NULL);
    // Attributes load only.
    ov_obj_t c = cnew(1.5f, -2.0f);
    // The first slot selects the request: null asks for a load, whose result replaces it, and the
    // sentinel asks for a store of the value in the second slot.
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, attr)(c, OV_QSTR_imag, dest);
    EXPECT_EQ(repr(dest[0]), "-2.0");
    // The slot still holds the previous result, so it must be null again before the next request
    // counts as a load.
    dest[0] = OV_OBJ_NULL;
    OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, attr)(c, OV_QSTR_real, dest);
    EXPECT_EQ(repr(dest[0]), "1.5");
    dest[0] = OV_OBJ_SENTINEL;
    dest[1] = F(3.0f);
    OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, attr)(c, OV_QSTR_real, dest);
    EXPECT_EQ(dest[0], OV_OBJ_SENTINEL);  // store not taken
    EXPECT_EQ(repr(c), "(1.5-2j)");
}

// The low word comes first: (0, 1) is 2^32. All ones is 2^64 - 1, which a float cannot hold, so it
// rounds up to 2^64.
TEST_F(Numbers, Uint64ToFloat) {
    EXPECT_EQ(ov_uint64_to_float(0, 1), 4294967296.0f);
    EXPECT_EQ(ov_uint64_to_float(0xFFFFFFFFu, 0xFFFFFFFFu), 18446744073709551616.0f);
    EXPECT_EQ(ov_uint64_to_float(5, 0), 5.0f);
}

}  // namespace
