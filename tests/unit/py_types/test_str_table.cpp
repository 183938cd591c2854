// str and bytes operators against a CPython table: comparisons, in, +, repetition, bytes
// indexing and slicing.
#include <fstream>
#include <sstream>

#include "py/runtime.h"
#include "py_env.h"

namespace {

// A dash stands for the empty string, because the blank-separated columns cannot hold an empty
// field. "6162" becomes "ab".
std::string from_hex(const std::string &hex) {
    std::string out;
    if (hex == "-") {
        return out;
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The inverse of from_hex, dash included. Reading each byte as unsigned keeps c >> 4 within 0 to
// 15; a negative char would index outside digits.
std::string to_hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out.empty() ? "-" : out;
}

// N marks an omitted bound.
ov_obj_t slice_bound(const std::string &s) { return s == "N" ? ov_const_none : small(std::stoi(s)); }

// Columns are the operator, the operand type (s for str, otherwise bytes), the left operand in
// hex, the right operand, the arrow and the expected text.
TEST(StrTable, OperatorsAgainstCPython) {
    std::ifstream in(TW_STR_CASES);
    ASSERT_TRUE(in.good()) << TW_STR_CASES;
    std::string line;
    size_t n = 0, failures = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string op, kind, a_hex, b_text, arrow;
        ls >> op >> kind >> a_hex >> b_text >> arrow;
        std::string expected = line.substr(line.find("=> ") + 3);
        std::string a_raw = from_hex(a_hex);
        // For these three operators the last column is a count, an index or a pair of bounds, so
        // it must not be decoded as hex.
        std::string b_raw = op == "*" || op == "[]" || op == "[:]" ? "" : from_hex(b_text);
        size_t colon = b_text.find(':');
        // For a slice, "1:N" splits at the colon into start 1 and an open stop.
        std::string j = op == "[:]" ? b_text.substr(0, colon) : "N";
        std::string k = op == "[:]" ? b_text.substr(colon + 1) : "N";
        // nlr_push can return a second time after a raise. volatile keeps these values in memory,
        // so they do not depend on registers that the jump restores.
        volatile ov_obj_t a = kind == "s" ? ov_obj_new_str(a_raw.data(), a_raw.size()) : bytes_of(a_raw);
        volatile ov_obj_t b = kind == "s" ? ov_obj_new_str(b_raw.data(), b_raw.size()) : bytes_of(b_raw);
        volatile ov_obj_t result = OV_OBJ_NULL;
        std::string got;
        nlr_buf_t nlr;
        // Zero means the first return. When an operator raises, control comes back here with a
        // nonzero value and goes to the else branch.
        if (nlr_push(&nlr) == 0) {
            if (op == "<")
                result = binop(OV_BINARY_OP_LESS, a, b);
            else if (op == "<=")
                result = binop(OV_BINARY_OP_LESS_EQUAL, a, b);
            else if (op == "==")
                result = binop(OV_BINARY_OP_EQUAL, a, b);
            else if (op == "!=")
                result = binop(OV_BINARY_OP_NOT_EQUAL, a, b);
            else if (op == ">")
                result = binop(OV_BINARY_OP_MORE, a, b);
            else if (op == ">=")
                result = binop(OV_BINARY_OP_MORE_EQUAL, a, b);
            else if (op == "in")
                result = binop(OV_BINARY_OP_IN, a, b);
            else if (op == "+")
                result = binop(OV_BINARY_OP_ADD, a, b);
            else if (op == "*")
                result = binop(OV_BINARY_OP_MULTIPLY, a, small(std::stoi(b_text)));
            else if (op == "[]")
                result = ov_obj_subscr(a, small(std::stoi(b_text)), OV_OBJ_SENTINEL);
            else if (op == "[:]")
                result =
                    ov_obj_subscr(a, ov_obj_new_slice(slice_bound(j), slice_bound(k), ov_const_none), OV_OBJ_SENTINEL);
            // Only the normal path pops the handler, as a raise has already removed it. Nothing
            // after this point is caught here.
            nlr_pop();
            // Text is compared as hex behind "S:", so blanks and control characters cannot upset
            // the line format. Other results use their repr.
            if (ov_obj_is_str(result)) {
                got = "S:" + to_hex(repr(result, PRINT_STR));
            } else {
                got = repr(result);
            }
        } else {
            // A raised exception is reduced to its type name, for example "!IndexError"; its
            // message is not compared.
            got = std::string("!") + ov_obj_get_type_str(OV_OBJ_FROM_PTR(nlr.ret_val));
        }
        if (got != expected && failures++ < 20) {
            ADD_FAILURE() << line << "\n  got " << got;
        }
        n++;
    }
    EXPECT_EQ(failures, 0u);
    // The exact count makes the test fail if the table is cut short or grows without notice.
    EXPECT_EQ(n, 8000u);
}

}  // namespace
