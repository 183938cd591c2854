// The string builder and the print engine.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "py_core_fixture.h"

namespace {

struct Print : PyCore {};

// Widths and flags against the C library for the directives both share. The engine parts from
// the C library on purpose where "-" and "0" are combined (the fill then pads on the right), so
// that combination is left out here and checked below.
TEST_F(Print, NumericAndTextDirectivesMatchTheCLibrary) {
    const char *flag_sets[] = {"", "-", "+", " ", "0", "+0", " 0", "-+", "- "};
    const int widths[] = {0, 1, 3, 5, 8, 12};
    const int ints[] = {0, 7, -7, 42, -42, 123456, -2147483647 - 1, 2147483647};
    const unsigned uints[] = {0u, 9u, 255u, 0xDEADBEEFu, 4294967295u};
    const char *strs[] = {"", "a", "abcdef"};
    int checked = 0;
    for (const char *flags : flag_sets) {
        for (int w : widths) {
            char fmt[32];
            for (char conv : {'d', 'u', 'x', 'X'}) {
                snprintf(fmt, sizeof(fmt), "[%%%s%.0d%c]", flags, w, conv);
                if (w == 0) {
                    snprintf(fmt, sizeof(fmt), "[%%%s%c]", flags, conv);
                }
                if (conv == 'd') {
                    for (int v : ints) {
                        char want[64];
                        snprintf(want, sizeof(want), fmt, v);
                        ASSERT_EQ(printf_to_string(fmt, v), want) << fmt << " " << v;
                        checked++;
                    }
                } else if (strchr(flags, '+') == nullptr && strchr(flags, ' ') == nullptr) {
                    for (unsigned v : uints) {
                        char want[64];
                        snprintf(want, sizeof(want), fmt, v);
                        ASSERT_EQ(printf_to_string(fmt, v), want) << fmt << " " << v;
                        checked++;
                    }
                }
            }
            if (strchr(flags, '0') == nullptr && strchr(flags, '+') == nullptr && strchr(flags, ' ') == nullptr) {
                for (const char *s : strs) {
                    for (int prec : {-1, 0, 2, 10}) {
                        if (prec < 0) {
                            snprintf(fmt, sizeof(fmt), "[%%%s%.0ds]", flags, w);
                        } else {
                            snprintf(fmt, sizeof(fmt), "[%%%s%.0d.%ds]", flags, w, prec);
                        }
                        char want[64];
                        snprintf(want, sizeof(want), fmt, s);
                        ASSERT_EQ(printf_to_string(fmt, s), want) << fmt << " " << s;
                        checked++;
                    }
                }
                snprintf(fmt, sizeof(fmt), "[%%%s%.0dc]", flags, w);
                char want[64];
                snprintf(want, sizeof(want), fmt, 'Z');
                ASSERT_EQ(printf_to_string(fmt, 'Z'), want) << fmt;
            }
        }
    }
    EXPECT_GT(checked, 500);
    char want[32];
    snprintf(want, sizeof(want), "%p", (void *)0x1234abcd);
    EXPECT_EQ(printf_to_string("%p", (void *)0x1234abcd), want);
    EXPECT_EQ(printf_to_string("%P", (void *)0x1234abcd), "0x1234ABCD");
    EXPECT_EQ(printf_to_string("%lu|%ld", 5ul, -5l), "5|-5");
    EXPECT_EQ(printf_to_string("%.*s", 3, "abcdef"), "abc");
    EXPECT_EQ(printf_to_string("%.*s|", -2, "ab"), "|");  // a negative precision counts as 0
}

TEST_F(Print, DirectivesOfThisEngine) {
    EXPECT_EQ(printf_to_string("%5d", -42), "  -42");
    EXPECT_EQ(printf_to_string("%05d", -42), "-0042");
    EXPECT_EQ(printf_to_string("%-5d|", -42), "-42  |");
    EXPECT_EQ(printf_to_string("%-05d|", -42), "-4200|");  // fill "0" pads after the digits
    EXPECT_EQ(printf_to_string("%+d", 7), "+7");
    EXPECT_EQ(printf_to_string("%x %X", 255, 255), "ff FF");
    EXPECT_EQ(printf_to_string("%.3s", "abcdef"), "abc");
    EXPECT_EQ(printf_to_string("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(printf_to_string("%b %b %6b|", 0, 1, 0), "false true  false|");
    EXPECT_EQ(printf_to_string("100%%"), "100%");
    EXPECT_EQ(printf_to_string("stops here%"), "stops here");
    EXPECT_EQ(printf_to_string("%q|%.3q|%8q|", (qstr)OV_QSTR_append, (qstr)OV_QSTR_append, (qstr)OV_QSTR_append),
              "append|app|  append|");
    EXPECT_EQ(printf_to_string("<%S>", OV_MSG("name too long")), "<name too long>");
    EXPECT_EQ(printf_to_string("%.2f|%g|%e", 1.5, 0.25, 100.0), "1.50|0.25|1.000000e+02");
}

std::string padded(const char *s, unsigned flags, char fill, int width) {
    std::string out;
    ov_print_t print = {&out, [](void *d, const char *str, size_t len) { ((std::string *)d)->append(str, len); }};
    int n = ov_print_strn(&print, s, strlen(s), flags, fill, width);
    EXPECT_EQ((size_t)n, out.size());
    return out;
}

std::string int_text(int v, unsigned base, unsigned flags, char fill, int width, int prec) {
    std::string out;
    ov_print_t print = {&out, [](void *d, const char *str, size_t len) { ((std::string *)d)->append(str, len); }};
    int n = ov_print_ov_int(&print, OV_OBJ_NEW_SMALL_INT(v), base, 'a', (int)flags, fill, width, prec);
    EXPECT_EQ((size_t)n, out.size());
    return out;
}

TEST_F(Print, PaddingCentringAndSeparatorGrouping) {
    EXPECT_EQ(padded("ab", PRINT_FLAG_CENTER, ' ', 5), " ab  ");
    EXPECT_EQ(padded("ab", PRINT_FLAG_CENTER, ' ', 3), "ab ");
    EXPECT_EQ(padded("ab", PRINT_FLAG_LEFT, '*', 5), "ab***");
    EXPECT_EQ(padded("ab", 0, '*', 5), "***ab");
    EXPECT_EQ(padded("", 0, ' ', 0), "");
    EXPECT_EQ(padded("x", 0, ' ', 40), std::string(39, ' ') + "x");  // more than one run of 16
    EXPECT_EQ(int_text(1234, 10, PRINT_FLAG_SEP(','), '0', 10, 0), "00,001,234");
    EXPECT_EQ(int_text(1234, 10, PRINT_FLAG_SEP(','), '0', 8, 0), "0,001,234");  // never starts with ","
    EXPECT_EQ(int_text(1234, 10, PRINT_FLAG_SEP(','), '0', 9, 0), "0,001,234");
    EXPECT_EQ(int_text(1234567, 10, PRINT_FLAG_SEP(','), ' ', 12, 0), "   1,234,567");
    EXPECT_EQ(int_text(0xABCDE, 16, PRINT_FLAG_SEP('_'), '0', 12, 0), "00_000a_bcde");
    EXPECT_EQ(int_text(0xABCDE, 16, PRINT_FLAG_SEP('_'), '0', 10, 0), "0_000a_bcde");  // 10 = 2 groups of 5
}

TEST_F(Print, IntegerPrefixesSignsAndPrecision) {
    EXPECT_EQ(int_text(255, 16, PRINT_FLAG_RADIX_PREFIX, ' ', 0, 0), "0xff");
    EXPECT_EQ(int_text(-31, 16, PRINT_FLAG_RADIX_PREFIX, ' ', 0, 0), "-0x1f");
    EXPECT_EQ(int_text(5, 2, PRINT_FLAG_RADIX_PREFIX, ' ', 0, 0), "0b101");
    EXPECT_EQ(int_text(8, 8, PRINT_FLAG_RADIX_PREFIX | PRINT_FLAG_OCTAL_O, ' ', 0, 0), "0o10");
    EXPECT_EQ(int_text(8, 8, PRINT_FLAG_RADIX_PREFIX, ' ', 0, 0), "010");
    EXPECT_EQ(int_text(42, 10, PRINT_FLAG_PLUS, ' ', 6, 0), "   +42");
    EXPECT_EQ(int_text(42, 10, PRINT_FLAG_SPACE, ' ', 0, 0), " 42");
    EXPECT_EQ(int_text(-42, 16, PRINT_FLAG_RADIX_PREFIX | PRINT_FLAG_PAD_INSIDE, '0', 8, 0), "-0x0002a");
    EXPECT_EQ(int_text(7, 10, 0, ' ', 6, 3), "   007");
    EXPECT_EQ(int_text(-7, 10, PRINT_FLAG_LEFT, ' ', 6, 3), "-007  ");
    EXPECT_EQ(int_text(7, 10, 0, '0', 2, 5), "00007");  // fill "0" turns the precision into a width
}

TEST_F(Print, StringBuilder) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);
    vstr_add_strn(&v, "hello", 5);
    EXPECT_EQ(v.len, 5u);
    EXPECT_GE(v.alloc - v.len, 17u);  // growth leaves room
    vstr_add_char(&v, 0xE9);
    vstr_add_char(&v, 0x20AC);
    vstr_add_char(&v, 0x1F600);
    EXPECT_EQ(std::string(v.buf, v.len), "hello\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    vstr_cut_out_bytes(&v, 1, 3);
    EXPECT_EQ(std::string(v.buf, v.len).substr(0, 2), "ho");
    vstr_cut_out_bytes(&v, 100, 3);  // at or beyond the end: nothing
    size_t len = v.len;
    vstr_cut_out_bytes(&v, 2, 1000);  // reaching past the end: cut at the position
    EXPECT_EQ(v.len, 2u);
    EXPECT_LT(v.len, len);
    vstr_ins_byte(&v, 99, '!');  // clamped to the end
    vstr_ins_byte(&v, 0, '<');
    EXPECT_EQ(std::string(v.buf, v.len), "<ho!");
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);

    // null termination of a full builder grows it by exactly one byte
    vstr_t w;
    vstr_init(&w, 4);
    vstr_add_strn(&w, "abcd", 4);
    ASSERT_EQ(w.alloc, 4u);
    EXPECT_STREQ(vstr_null_terminated_str(&w), "abcd");
    EXPECT_EQ(w.alloc, 5u);
    EXPECT_EQ(w.len, 4u);

    // a fixed builder that overflows raises RuntimeError without a message
    ov_obj_t exc = catch_exc([] {
        VSTR_FIXED(f, 4);
        vstr_add_strn(&f, "abc", 3);
        vstr_add_strn(&f, "de", 2);
    });
    EXPECT_EQ(exc_text(exc), "RuntimeError: ");
    EXPECT_EQ(exc_text(catch_exc([] { vstr_init_len(nullptr, SIZE_MAX); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    // the builder as a print sink
    vstr_t p;
    ov_print_t print;
    vstr_init_print(&p, 8, &print);
    ov_printf(&print, "%d-%s", 12, "xy");
    EXPECT_EQ(std::string(p.buf, p.len), "12-xy");
}

}  // namespace
