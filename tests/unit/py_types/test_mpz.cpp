// Big-integer arithmetic against CPython: a generated table of operations on operands whose
// 16-bit digits stress long division, the machine-word edges and numbers of hundreds of digits.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "py/mpz.h"

// Checks big-integer functions by building operands from hex text, running one function and
// comparing the printed result. Most of the coverage comes from a table file: each row names an
// operation and two operands, run_case turns it into a call, and the returned text is compared
// with the last column. The remaining tests cover what the table cannot show, such as a
// destination that is also an operand, bytes and floats. The counter declared here is only ever
// read as a difference around a multiplication.
extern size_t tw_test_background_runs;

namespace {

// Owns one mpz_t for a scope: the constructors initialise it and the destructor releases it.
// Copying is disabled because two owners would release the same digits.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init_zero(&z); }
    explicit Mpz(const std::string &hex) {
        mpz_init_zero(&z);
        bool neg = !hex.empty() && hex[0] == '-';
        std::string digits = neg ? hex.substr(1) : hex;
        // The sign is passed as a flag, so only digits reach the parser. It returns the number of
        // characters used, and a smaller number than the length means bad text.
        EXPECT_EQ(mpz_set_from_str(&z, digits.data(), digits.size(), neg, 16), digits.size());
    }
    ~Mpz() { mpz_deinit(&z); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
    std::string str(unsigned base = 10, const char *prefix = nullptr, char sep = 0) const {
        // A 16-bit digit takes at most 16 characters, in base 2, which leaves 4 per digit for
        // separators. The fixed 40 cover the sign, the prefix and a zero, which has no digits at
        // all.
        std::string buf(z.len * 20 + 40, '\0');
        size_t n = mpz_as_str_inpl(&z, base, prefix, 'a', sep, buf.data());
        buf.resize(n);
        return buf;
    }
};

std::string run_case(const std::string &op, const std::string &a_hex, const std::string &b_hex) {
    if (op == "fromstr") {
        // a is the base, b the text in it.
        Mpz r;
        // The base is written in hex like the other operands, so "a" means 10. This branch must
        // come before the operands are built, since b is not hex text here.
        unsigned base = (unsigned)std::stoul(a_hex, nullptr, 16);
        EXPECT_EQ(mpz_set_from_str(&r.z, b_hex.data(), b_hex.size(), false, base), b_hex.size());
        return r.str();
    }
    Mpz a(a_hex), r;
    if (op == "tostr") {
        return a.str((unsigned)std::stoul(b_hex, nullptr, 16));
    }
    if (op == "<<" || op == ">>" || op == "**" || op == "~" || op == "bits") {
        // The second column is a plain count for these operations. It is parsed even for ~ and
        // bits, which ignore it, so those rows need a valid number there too.
        size_t n = std::stoul(b_hex, nullptr, 16);
        if (op == "<<") {
            mpz_shl_inpl(&r.z, &a.z, n);
        } else if (op == ">>") {
            mpz_shr_inpl(&r.z, &a.z, n);
        } else if (op == "**") {
            Mpz e(b_hex);
            mpz_pow_inpl(&r.z, &a.z, &e.z);
        } else if (op == "~") {
            mpz_not_inpl(&r.z, &a.z);
        } else {
            return std::to_string(mpz_bit_length(&a.z));
        }
        return r.str();
    }
    Mpz b(b_hex), rem;
    if (op == "+") {
        mpz_add_inpl(&r.z, &a.z, &b.z);
    } else if (op == "-") {
        mpz_sub_inpl(&r.z, &a.z, &b.z);
    } else if (op == "*") {
        mpz_mul_inpl(&r.z, &a.z, &b.z);
    } else if (op == "&") {
        mpz_and_inpl(&r.z, &a.z, &b.z);
    } else if (op == "|") {
        mpz_or_inpl(&r.z, &a.z, &b.z);
    } else if (op == "^") {
        mpz_xor_inpl(&r.z, &a.z, &b.z);
    } else if (op == "cmp") {
        int c = mpz_cmp(&a.z, &b.z);
        // Only the sign of the comparison is used, reduced to -1, 0 or 1 to match the table.
        return std::to_string((c > 0) - (c < 0));
    } else if (op == "//" || op == "%") {
        // The quotient goes to r and the remainder to rem. Division rounds down: -7 by 2 gives -4
        // and 1, and -4 * 2 + 1 is -7 again.
        mpz_divmod_inpl(&r.z, &rem.z, &a.z, &b.z);
        // The invariant a == q * b + r must hold with r taking b's sign.
        Mpz back;
        mpz_mul_inpl(&back.z, &r.z, &b.z);
        mpz_add_inpl(&back.z, &back.z, &rem.z);
        EXPECT_EQ(mpz_cmp(&back.z, &a.z), 0) << a_hex << " divmod " << b_hex;
        // The quotient alone takes its own path when it is one digit: it must agree.
        Mpz q;
        mpz_floor_div_inpl(&q.z, &a.z, &b.z);
        EXPECT_EQ(mpz_cmp(&q.z, &r.z), 0) << a_hex << " // " << b_hex;
        return op == "//" ? r.str() : rem.str();
    } else {
        ADD_FAILURE() << "unknown op " << op;
    }
    return r.str();
}

TEST(Mpz, DifferentialTableAgainstCPython) {
    std::ifstream in(TW_INT_CASES);
    ASSERT_TRUE(in.good()) << TW_INT_CASES;
    std::string line;
    size_t n = 0, failures = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string op, a, b, expected;
        ls >> op >> a >> b >> expected;
        std::string got = run_case(op, a, b);
        // The counter rises on each mismatch, but only the first 20 are printed, so a broken
        // function does not flood the log.
        if (got != expected && failures++ < 20) {
            ADD_FAILURE() << a << " " << op << " " << b << ": got " << got << ", CPython " << expected;
        }
        n++;
    }
    EXPECT_EQ(failures, 0u);
    // Guards against a truncated table, which would otherwise pass with few or no rows.
    EXPECT_GT(n, 10000u);
}

// Operands whose aliasing with the destination must not corrupt the result.
TEST(Mpz, InPlaceOperandsAlias) {
    Mpz a("123456789abcdef0123456789"), b("-fedcba987654321");
    // Destination and both operands are the same number, so digits must not be overwritten before
    // they have been read.
    mpz_add_inpl(&a.z, &a.z, &a.z);
    EXPECT_EQ(a.str(16), "2468acf13579bde02468acf12");
    mpz_mul_inpl(&a.z, &a.z, &a.z);
    EXPECT_EQ(a.str(16), "52d9b70cfdab372a1e35925642e1d8fdee88aa8c9bee61d44");
    mpz_sub_inpl(&b.z, &b.z, &b.z);
    EXPECT_EQ(b.str(), "0");
    // Zero must not keep the sign of the negative operands it came from.
    EXPECT_FALSE(b.z.neg);
}

TEST(Mpz, TextForms) {
    Mpz v("-400000000000000000");
    EXPECT_EQ(v.str(16, "0x"), "-0x400000000000000000");
    Mpz m("12d687");  // 1234567
    EXPECT_EQ(m.str(10, nullptr, ','), "1,234,567");
    Mpz h("12345");
    // Hex digits are grouped by four, while the decimal grouping above is by three.
    EXPECT_EQ(h.str(16, nullptr, '_'), "1_2345");
    Mpz z;
    EXPECT_EQ(z.str(16, "0x"), "0x0");
    // Underscores between digits are skipped; the first other character ends the number.
    mpz_t p;
    mpz_init_zero(&p);
    // The count includes the underscore: 1, _, 0, 0, 0 makes 5, and the z is left unread.
    EXPECT_EQ(mpz_set_from_str(&p, "1_000z", 6, false, 10), 5u);
    EXPECT_EQ(mpz_hash(&p), 1000);
    mpz_deinit(&p);
}

TEST(Mpz, ConversionsToMachineValuesAndBytes) {
    int32_t v;
    Mpz max31("7fffffff"), over("80000000"), neg("-7fffffff");
    EXPECT_TRUE(mpz_as_int_checked(&max31.z, &v));
    EXPECT_EQ(v, 0x7FFFFFFF);
    EXPECT_FALSE(mpz_as_int_checked(&over.z, &v));
    EXPECT_TRUE(mpz_as_int_checked(&neg.z, &v));
    EXPECT_EQ(v, -0x7FFFFFFF);
    Mpz big("123456789");
    // Only the low 32 bits are kept, so the leading 1 of 0x123456789 drops out.
    EXPECT_EQ(mpz_hash(&big.z), 0x23456789);

    uint8_t buf[4];
    Mpz m1("-1");
    EXPECT_TRUE(mpz_as_bytes(&m1.z, false, true, 2, buf));
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFF);
    Mpz x("-102");  // -258 = 0xFEFE in 16 bits
    // The flags ask for big-endian and signed output, so the two extra bytes in front are filled
    // with FF as sign extension.
    EXPECT_TRUE(mpz_as_bytes(&x.z, true, true, 4, buf));
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[2], 0xFE);
    EXPECT_EQ(buf[3], 0xFE);
    mpz_t f;
    mpz_init_zero(&f);
    const uint8_t in[] = {0x01, 0x00, 0x00};
    mpz_set_from_bytes(&f, true, 3, in);
    EXPECT_EQ(mpz_hash(&f), 0x10000);
    mpz_set_from_float(&f, -1.5e10f);
    // A float of this size is a whole number, so converting it to an integer and back loses
    // nothing.
    EXPECT_EQ(mpz_as_float(&f), -1.5e10f);
    mpz_set_from_float(&f, 0.75f);
    // The fraction is cut off, and zero is stored with no digits.
    EXPECT_EQ(f.len, 0u);
    mpz_deinit(&f);
}

TEST(Mpz, MultiplicationRunsBackgroundTasksPerRow) {
    std::string hex(1000 * 4, 'f');  // 1000 digits of 16 bits
    Mpz a(hex), b(hex), r;
    size_t before = tw_test_background_runs;
    mpz_mul_inpl(&r.z, &a.z, &b.z);
    EXPECT_EQ(b.z.len, 1000u);
    // split into smaller products, whose rows each run them: never fewer than one per digit
    EXPECT_GE(tw_test_background_runs - before, 1000u);
    std::string one(8, 'f');  // two digits: one row
    Mpz c(one);
    before = tw_test_background_runs;
    mpz_mul_inpl(&r.z, &a.z, &c.z);
    // The shorter operand sets the count: two digits give two runs, although the other operand has
    // 1000.
    EXPECT_EQ(tw_test_background_runs - before, 2u);
}

}  // namespace
