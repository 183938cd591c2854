// Number parsing of floats and complex numbers: the exponent range (overflow to infinity,
// underflow through the subnormals), the accepted and rejected forms, and agreement with
// the C library's correctly rounded strtof: within one unit in the last place for short texts
// with small exponents, within three otherwise (the mantissa, the power of 5 and the product are
// each rounded to single precision once).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>

#include "py/lexer.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py_env.h"

namespace {

// Tests number parsing at three levels: the raw float parser, the wrapper that returns objects and
// raises ValueError, and the same parsers with a lexer, where errors become SyntaxErrors. This
// helper presets its result to an odd value, so a parser that stores nothing is noticed, and it
// requires the whole text to be consumed. Raw floats can be held to a tighter limit than objects,
// whose words drop the lowest bits.
float parse_float(const char *text) {
    float f = -12345.0f;
    const char *end = ov_parse_float_internal(text, strlen(text), &f);
    EXPECT_EQ(end, text + strlen(text)) << text;
    return f;
}

// Passes no lexer, so bad text raises ValueError. By default imaginary parts are refused.
ov_obj_t decimal(const char *text, bool allow_imag = false, bool force_complex = false) {
    return ov_parse_num_decimal(text, strlen(text), allow_imag, force_complex, nullptr);
}

// Read as integers, neighbouring floats of the same sign differ by 1: 1.0f is 0x3F800000 and the
// next float is 0x3F800001. The result means a distance only when both signs agree.
int32_t ulps_apart(float a, float b) {
    int32_t ia, ib;
    memcpy(&ia, &a, 4);
    memcpy(&ib, &b, 4);
    return ia > ib ? ia - ib : ib - ia;
}

TEST(ParseNum, ExponentsBeyondTheFloatRange) {
    EXPECT_EQ(parse_float("1e200"), INFINITY);
    EXPECT_EQ(parse_float("1e39"), INFINITY);
    EXPECT_EQ(parse_float("123456789e100"), INFINITY);
    EXPECT_EQ(parse_float("1e-200"), 0.0f);
    // Comparing with 0.0f also accepts a negative zero, so the sign is checked separately.
    EXPECT_FALSE(signbit(parse_float("1e-200")));
    EXPECT_EQ(parse_float("1e-46"), 0.0f);
    // The exponent itself does not fit 32 bits; it has to saturate, because a wrapped value could
    // give an ordinary number.
    EXPECT_EQ(parse_float("1e99999999999"), INFINITY);
    EXPECT_EQ(parse_float("1e-99999999999"), 0.0f);
    EXPECT_EQ(ov_obj_float_get(decimal("-1e200")), -INFINITY);
    // Just inside the range, and the subnormals.
    EXPECT_LE(ulps_apart(parse_float("3.4e38"), 3.4e38f), 1);
    EXPECT_LE(ulps_apart(parse_float("1.17549435e-38"), 1.17549435e-38f), 1);
    EXPECT_LE(ulps_apart(parse_float("1e-40"), 1e-40f), 1);
    EXPECT_LE(ulps_apart(parse_float("1.4e-45"), 1.4e-45f), 1);
    // This is the smallest subnormal, one unit from zero, so the tolerance above would accept 0 as
    // well.
    EXPECT_GT(parse_float("1.4e-45"), 0.0f);
    EXPECT_EQ(ov_decimal_exp(1.0f, 0), 1.0f);
    // Zero must stay zero for a huge exponent; multiplying it by an infinite power would give NaN.
    EXPECT_EQ(ov_decimal_exp(0.0f, 500), 0.0f);
    EXPECT_EQ(ov_decimal_exp(1.0f, -10), 1e-10f);
}

TEST(ParseNum, AgreesWithCorrectRoundingWithinOneUlp) {
    // The fixed seed makes each run test the same texts.
    std::mt19937 rnd(7);
    int worst = 0;
    for (int i = 0; i < 20000; i++) {
        char text[64];
        unsigned mant = rnd() % 100000000u;
        // Exponents run from -50 to 39, so the texts reach past both ends of the float range.
        int exp = (int)(rnd() % 90) - 50;
        int digits_after = (int)(rnd() % 6);
        // digits_after is a minimum width with zero padding, so 7 at width 3 becomes .007, while a
        // larger number still prints in full.
        snprintf(text, sizeof(text), "%u.%0*ue%d", mant, digits_after,
                 (unsigned)(rnd() % 1000) % (digits_after ? 1000 : 1), exp);
        // Without fraction digits the first text would still carry a point and a zero, so it is
        // written again as a plain integer with an exponent.
        if (digits_after == 0) {
            snprintf(text, sizeof(text), "%ue%d", mant, exp);
        }
        float expected = strtof(text, nullptr);
        float got = parse_float(text);
        // Overflow and underflow are covered by the test above; a distance in units says little
        // next to zero or infinity.
        if (isinf(expected) || expected == 0.0f) {
            continue;
        }
        int d = ulps_apart(got, expected);
        worst = d > worst ? d : worst;
        // Here the mantissa is below 10^7 and the power of 5 is at most 5^10 = 9765625. Both fit
        // the 24 bits of a float exactly, which leaves fewer roundings and allows the tighter
        // limit.
        bool short_text = mant < 10000000u && exp >= -10 && exp <= 10 && digits_after == 0;
        EXPECT_LE(d, short_text ? 1 : 3) << text << ": got " << got << " expected " << expected;
    }
    RecordProperty("worst_ulps", worst);
}

TEST(ParseNum, AcceptedForms) {
    struct Case {
        const char *text;
        float value;
    };
    const Case cases[] = {
        {"1e5", 100000.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1_0.5", 10.5f},
        {"  -2.5  ", -2.5f},
        {"0.1", 1.0f / 10.0f},
        {"-inf", -INFINITY},
        {"Infinity", INFINITY},
        {"+INF", INFINITY},
        {"100", 100.0f},
        {"0.000", 0.0f},
        {"1.000000000000000000000001", 1.0f},
        {"123456789012345678901234567890", 1.2345679e29f},
        {"1E-3", 0.001f},
    };
    // Compared as object words, which keep 30 of the 32 bits.
    for (const Case &c : cases) {
        float got = ov_obj_float_get(decimal(c.text));
        // The expected value takes the same trip through an object, so both sides lose the same
        // low bits.
        float want = ov_obj_float_get(ov_obj_new_float(c.value));
        // With two bits dropped, neighbouring object values are 4 units apart, so this allows a
        // single step.
        EXPECT_LE(ulps_apart(got, want), 4) << c.text << " gave " << got;
    }
    EXPECT_EQ(decimal("0.1"), ov_obj_new_float(1.0f / 10.0f));
    // NaN compares unequal to itself, so these cannot be rows of the table.
    EXPECT_TRUE(isnan(ov_obj_float_get(decimal("nAn"))));
    EXPECT_TRUE(isnan(ov_obj_float_get(decimal("-nan"))));
}

TEST(ParseNum, RejectedForms) {
    // The forms with j are well formed and fail only because imaginary parts are not allowed in
    // this call.
    const char *bad[] = {"1e", "1e+", "infinit", "", "-", ".", "e5", "1.2.3", "1e5x", "j", "1j", "nanx"};
    for (const char *text : bad) {
        EXPECT_EQ(raises([&] { decimal(text); }), "ValueError: invalid syntax for number") << text;
    }
}

TEST(ParseNum, ComplexForms) {
    EXPECT_EQ(repr(decimal("1+2j", true, true)), "(1+2j)");
    EXPECT_EQ(repr(decimal("1-2j", true, true)), "(1-2j)");
    EXPECT_EQ(repr(decimal("j", true, true)), "1j");
    // Forcing a complex result turns a plain real number into one with a zero imaginary part.
    EXPECT_EQ(repr(decimal("2", true, true)), "(2+0j)");
    EXPECT_EQ(repr(decimal("-3.5J", true, false)), "-3.5j");
    EXPECT_EQ(raises([] { decimal("1+2", true, true); }), "ValueError: invalid syntax for number");
    EXPECT_EQ(raises([] { decimal("1+2j+3j", true, true); }), "ValueError: invalid syntax for number");
    // Without forcing, only a single real or imaginary number is accepted, not a sum of both.
    EXPECT_EQ(raises([] { decimal("1+2j", true, false); }), "ValueError: invalid syntax for number");
}

}  // namespace

namespace {

// With a lexer, a malformed literal is a SyntaxError at the lexer's token line, not a ValueError.
TEST(ParseNum, LexerErrorsBecomeSyntaxErrors) {
    ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("lit.py"), "\n\n1", 3, 0);
    // The number text is passed separately, so the lexer serves only as the source of the file
    // name and this line.
    lex->tok_line = 3;
    nlr_buf_t nlr;
    ov_obj_t exc = OV_OBJ_NULL;
    // nlr_push returns 0 on the first pass; a raise comes back here with a nonzero result and the
    // exception in ret_val. Only the path without a raise calls nlr_pop.
    if (nlr_push(&nlr) == 0) {
        ov_parse_num_integer("12a", 3, 10, lex);
        nlr_pop();
    } else {
        exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    }
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(describe_exception(exc), "SyntaxError: invalid syntax for integer with base 10");
    size_t n = 0, *values = nullptr;
    ov_obj_exception_get_traceback(exc, &n, &values);
    // One traceback entry takes three values, the first two being the file and the line.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[0], qstr_from_str("lit.py"));
    EXPECT_EQ(values[1], 3u);
    // Cleared so that the exception from the first parse cannot be taken for the second one's.
    exc = OV_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        ov_parse_num_decimal("1e", 2, false, false, lex);
        nlr_pop();
    } else {
        exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    }
    EXPECT_EQ(describe_exception(exc), "SyntaxError: invalid syntax for number");
    ov_lexer_free(lex);
}

}  // namespace
