// The float formatter: the documented examples byte for byte, then a float32 oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "py/formatfloat.h"
#include "py/parsenum.h"

namespace {

std::string fmt(float f, char style, int prec, char sign = 0, size_t size = 33) {
    char buf[64];
    memset(buf, 'X', sizeof(buf));
    size_t n = (size_t)ov_format_float(f, buf, size, style, prec, sign);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(strlen(buf), n);
    return std::string(buf, n);
}

float bits_to_float(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

struct example {
    float value;
    char style;
    int prec;
    char sign;
    const char *text;
};

TEST(FormatFloat, RoundTripExamples) {
    const example cases[] = {
        {0.1f, 'g', 99, 0, "0.1"},
        {1.5f, 'g', 99, 0, "1.5"},
        {1.0f / 3.0f, 'g', 99, 0, "0.3333333"},
        {100.0f, 'g', 99, 0, "100"},
        {123456789.0f, 'g', 99, 0, "123456780"},
        {1e15f, 'g', 99, 0, "1000000000000000"},
        {1e16f, 'g', 99, 0, "1e+16"},
        {0.0001f, 'g', 99, 0, "0.0001"},
        {1e-05f, 'g', 99, 0, "1e-05"},
        {0.0f, 'g', 99, 0, "0"},
        {-0.0f, 'g', 99, 0, "-0"},
        {INFINITY, 'g', 99, 0, "inf"},
        {-INFINITY, 'g', 99, 0, "-inf"},
        {NAN, 'g', 99, 0, "nan"},
        {-NAN, 'g', 99, 0, "nan"},
        {2.0f, 'g', 99, 0, "2"},
        {1.5f, 'g', 99, '+', "+1.5"},
        {INFINITY, 'g', 99, '+', "+inf"},
        {NAN, 'g', 99, '+', "+nan"},
        {INFINITY, 'G', 99, 0, "INF"},
        {NAN, 'E', 6, 0, "NAN"},
    };
    for (const example &c : cases) {
        EXPECT_EQ(fmt(c.value, c.style, c.prec, c.sign), c.text) << c.text;
    }
}

TEST(FormatFloat, ExplicitStyles) {
    const example cases[] = {
        {0.0f, 'f', -1, 0, "0.000000"},
        {1.5f, 'f', -1, 0, "1.500000"},
        {1.005f, 'f', 2, 0, "1.00"},
        {-3.14159f, 'f', 2, 0, "-3.14"},
        {0.000123f, 'f', -1, 0, "0.000123"},
        {1.5f, 'e', -1, 0, "1.500000e+00"},
        {12345.0f, 'E', -1, 0, "1.234500E+04"},
        {2.0f, 'e', 0, 0, "2e+00"},
        {100000.0f, 'g', -1, 0, "100000"},
        {1e6f, 'g', -1, 0, "1e+06"},
        {0.0001f, 'g', -1, 0, "0.0001"},
        {0.00001f, 'g', -1, 0, "1e-05"},
        {1e30f, 'f', -1, 0, "1e+30"},
        {9.999f, 'f', 2, 0, "10.00"},
        {9.999f, 'e', 2, 0, "1.00e+01"},
        {9.999f, 'g', 3, 0, "10"},
        {0.999f, 'f', 2, 0, "1.00"},
        {0.001f, 'f', 1, 0, "0.0"},
        {1234.0f, 'g', 3, 0, "1.23e+03"},
        {123.0f, 'g', 3, 0, "123"},
        {150.0f, 'g', 2, 0, "1.5e+02"},
        {50.0f, 'g', 0, 0, "5e+01"},
        {5.0f, 'g', 0, 0, "5"},
        {2.0f, 'f', 0, 0, "2"},
        {1e-45f, 'e', 2, 0, "1.40e-45"},
        {3.4e38f, 'g', -1, 0, "3.4e+38"},
        {1.5f, 'f', 3, ' ', " 1.500"},
        {0.5f, 'F', 1, 0, "0.5"},
        {1e10f, 'G', 3, 0, "1E+10"},
    };
    for (const example &c : cases) {
        EXPECT_EQ(fmt(c.value, c.style, c.prec, c.sign), c.text) << c.text;
    }
}

// Wide "f" values keep every decimal while they fit the buffer and fall back to the "g" style
// only when the digits would not fit.
TEST(FormatFloat, WideFixedKeepsDecimals) {
    EXPECT_EQ(fmt(1e22f, 'f', -1), "10000000000000000000000.000000");
    EXPECT_EQ(fmt(1e23f, 'f', -1), "100000000000000000000000.000000");
    EXPECT_EQ(fmt(1e24f, 'f', -1), "1e+24");
    EXPECT_EQ(fmt(1e25f, 'f', -1), "1e+25");
    EXPECT_EQ(fmt(-1e23f, 'f', -1), "-1e+23");  // the sign takes a byte of the buffer
    EXPECT_EQ(fmt(1e24f, 'f', 0), "1000000000000000000000000");
}

// Every text fits its buffer, down to the smallest size allowed.
TEST(FormatFloat, SmallBuffer) {
    const float values[] = {1e30f, -1e-30f, 123456789.0f, -1.0f / 3.0f, 1e-45f, -3.4e38f};
    const char styles[] = {'e', 'f', 'g'};
    const int precs[] = {-1, 0, 3, 12, 30, 99};
    for (float v : values) {
        for (char s : styles) {
            for (int p : precs) {
                fmt(v, s, p, '+', 19);
            }
        }
    }
}

// The system's own reading of a text: a round trip on the board goes through it.
float board_parse(const std::string &text) {
    float f = 0.0f;
    ov_parse_float_internal(text.c_str(), text.size(), &f);
    return f;
}

struct oracle_case {
    uint32_t bits;
    char style;
    int prec;
    const char *text;
    double tolerance;
};

const oracle_case oracle_cases[] = {
#include "float_cases.inc"
};

TEST(FormatFloat, Float32Oracle) {
    int failures = 0;
    for (const oracle_case &c : oracle_cases) {
        float f = bits_to_float(c.bits);
        if (c.style == 'r') {
            std::string text = fmt(f, 'g', 99);
            float back = board_parse(text);
            if (!ov_float_same_30(back, f)) {
                ADD_FAILURE() << std::hex << c.bits << " repr " << text;
                failures++;
            }
            continue;
        }
        std::string text = fmt(f, c.style, c.prec);
        double ours = strtod(text.c_str(), nullptr), theirs = strtod(c.text, nullptr);
        // The closest text with that many digits, or one that reads back as the same 30-bit
        // value (the search stops there: digits past the value's precision are not sought).
        bool same = ov_float_same_30(board_parse(text), f);
        if (!same && !(std::fabs(ours - theirs) <= c.tolerance)) {
            ADD_FAILURE() << std::hex << c.bits << " %." << std::dec << c.prec << c.style << " gives " << text
                          << ", CPython " << c.text;
            failures++;
        }
        if (failures > 20) {
            break;
        }
    }
}

}  // namespace
