// The "%" operator and str.format: CPython's answers for ints and strings, this system's
// messages, and the checks on code points and numbers in format texts.
#include "harness.h"

#include "py/strformat.h"
#include "text_cases.inc"

using namespace text_test;

namespace {

// Runs the % operator and str.format on built objects and compares the outcome, as text, with an
// expected string. Two tests walk case tables from text_cases.inc, where a result starting with
// '!' stands for an exception and is matched by kind alone. The other tests pass through check_all
// or outcome and compare the whole text, exception message included. Building and formatting both
// happen inside the callable given to outcome, so an exception raised there becomes a string to
// compare.
struct percent_case {
    void (*build)(ov_obj_t *v);
    const char *expect;
};

// The build function fills one flat array: v[0] is the format, the next n_args slots are
// positional arguments, and the n_kw slots after those hold the values for the names in kw. The
// caller's array has eight slots, so n_args plus n_kw must not exceed seven.
struct format_case {
    void (*build)(ov_obj_t *v);
    size_t n_args;
    const char *kw[2];
    size_t n_kw;
    const char *expect;
};

class StrFormat : public Env {};

// Puts the format at argv[0] and the arguments behind it, so the count passed on is one more than
// the number of arguments. With eight slots there is room for seven arguments, and nothing checks
// this. The null third argument means no keyword map.
ov_obj_t format(ov_obj_t fmt, std::initializer_list<ov_obj_t> args) {
    ov_obj_t argv[8] = {fmt};
    size_t n = 1;
    for (ov_obj_t a : args) {
        argv[n++] = a;
    }
    return ov_obj_str_format(n, argv, nullptr);
}

// Splits the flat vals array: the first n_args entries become positional arguments, and names[i]
// is paired with vals[n_args + i]. Unlike format, it passes a map even when n_kw is zero.
ov_obj_t format_kw(ov_obj_t fmt, const char *const *names, const ov_obj_t *vals, size_t n_args, size_t n_kw) {
    ov_map_t *kw = ov_map_new(n_kw);
    for (size_t i = 0; i < n_kw; i++) {
        // The lookup adds the key when it is absent and returns its slot, so the value has to be
        // written through the returned pointer.
        ov_map_lookup(kw, OV_OBJ_NEW_QSTR(qstr_from_str(names[i])), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            vals[n_args + i];
    }
    ov_obj_t argv[8] = {fmt};
    for (size_t i = 0; i < n_args; i++) {
        argv[i + 1] = vals[i];
    }
    return ov_obj_str_format(n_args + 1, argv, kw);
}

TEST_F(StrFormat, PercentMatchesCPython) {
    const percent_case cases[] = {TEXT_PERCENT_CASES};
    for (const percent_case &c : cases) {
        // Declared outside the callable because the failure message below reads the format and
        // arguments again after the call has ended.
        ov_obj_t v[2] = {};
        std::string got = outcome([&]() -> ov_obj_t {
            c.build(v);
            return ov_obj_str_modulo_format(v[0], v[1]);
        });
        std::string expect = c.expect;
        // Table rows name only the exception kind, as this system's wording differs from
        // CPython's. The outcome is cut down to its kind before comparing, while ordinary results
        // stay whole.
        if (expect[0] == '!') {
            got = outcome_kind(got);
        }
        ov_obj_t fmt = v[0], args = v[1];
        EXPECT_EQ(got, expect) << repr(fmt) << " % " << repr(args);
    }
}

TEST_F(StrFormat, FormatMatchesCPython) {
    const format_case cases[] = {TEXT_FORMAT_CASES};
    for (const format_case &c : cases) {
        ov_obj_t v[8] = {};
        std::string got = outcome([&]() -> ov_obj_t {
            c.build(v);
            return format_kw(v[0], c.kw, v + 1, c.n_args, c.n_kw);
        });
        std::string expect = c.expect;
        if (expect[0] == '!') {
            got = outcome_kind(got);
        }
        ov_obj_t fmt = v[0], first = v[1];
        // With no positional arguments v[1] is either a keyword value or an unset slot, so it is
        // printed only when n_args is not zero.
        EXPECT_EQ(got, expect) << repr(fmt) << ".format(" << (c.n_args ? repr(first) : "") << ", ...)";
    }
}

// Holding a callable instead of a finished object delays the formatting until outcome runs it,
// which lets a row expect an exception.
struct own_case {
    const char *what;
    std::function<ov_obj_t()> fn;
    const char *expect;
};

// Compares the complete outcome, so a changed exception message fails here even if its type stays
// the same. The label in what tells the rows apart on failure.
void check_all(std::initializer_list<own_case> cases) {
    for (const own_case &c : cases) {
        EXPECT_EQ(outcome(c.fn), c.expect) << c.what;
    }
}

TEST_F(StrFormat, Messages) {
    // Indexes in the messages are zero-based positions in the format: in "ab%-5q" the q follows a,
    // b, %, - and 5, so it is at 5. In "%*d" the star uses up the single argument as width, which
    // leaves nothing for d.
    check_all({
        {"format needs a dict", [] { return ov_obj_str_modulo_format(S("%(a)s"), T({I(1)})); },
         "!TypeError: format needs a dict"},
        {"needs more arguments", [] { return ov_obj_str_modulo_format(S("%s %s"), T({I(1)})); },
         "!TypeError: format string needs more arguments"},
        {"star needs more arguments", [] { return ov_obj_str_modulo_format(S("%*d"), T({I(1)})); },
         "!TypeError: format string needs more arguments"},
        {"not all converted",
         [] {
             // The one %s takes 1, and the unused 2 is an error, not ignored.
             return ov_obj_str_modulo_format(S("%s"), T({I(1), I(2)}));
         },
         "!TypeError: format string didn't convert all arguments"},
        {"unsupported character", [] { return ov_obj_str_modulo_format(S("%y"), I(1)); },
         "!ValueError: unsupported format character 'y' (0x79) at index 1"},
        {"unsupported later", [] { return ov_obj_str_modulo_format(S("ab%-5q"), I(1)); },
         "!ValueError: unsupported format character 'q' (0x71) at index 5"},
        {"incomplete", [] { return ov_obj_str_modulo_format(S("%-"), I(1)); }, "!ValueError: incomplete format"},
        {"incomplete key",
         [] {
             // The dictionary does hold "a", so the error comes from the missing ')' and not from
             // a failed lookup.
             return ov_obj_str_modulo_format(S("%(a"), D({S("a"), I(1)}));
         },
         "!ValueError: incomplete format key"},
        {"%c of two chars", [] { return ov_obj_str_modulo_format(S("%c"), S("ab")); },
         "!TypeError: %c needs int or char"},
        {"automatic then manual",
         [] {
             // Both arguments exist, so only the change of numbering style can fail here.
             return format(S("{}{1}"), {I(1), I(2)});
         },
         "!ValueError: can't switch from automatic field numbering to manual field specification"},
        {"manual then automatic",
         [] {
             return format(S("{1}{}"), {I(1), I(2)});
         },
         "!ValueError: can't switch from manual field specification to automatic field numbering"},
        {"unmatched close", [] { return format(S("a}b"), {}); }, "!ValueError: unmatched '}' in format"},
        {"unmatched open", [] { return format(S("a{"), {}); }, "!ValueError: unmatched '{' in format"},
        {"bad conversion", [] { return format(S("{!x}"), {I(1)}); }, "!ValueError: bad conversion specifier"},
        {"expected colon", [] { return format(S("{!r.}"), {I(1)}); },
         "!ValueError: expected ':' after format specifier"},
        {"attributes", [] { return format(S("{0.real}"), {I(1)}); }, "!NotImplementedError: attributes not supported"},
        {"items", [] { return format(S("{0[0]}"), {T({I(1)})}); }, "!NotImplementedError: attributes not supported"},
        {"missing keyword", [] { return format(S("{x}"), {}); }, "!KeyError: x"},
        {"index out of range",
         [] {
             // Two arguments have indexes 0 and 1, which makes 2 the first one out of range.
             return format(S("{2}"), {I(1), I(2)});
         },
         "!IndexError: tuple index out of range"},
        {"sign with s", [] { return format(S("{:+s}"), {S("a")}); },
         "!ValueError: sign not allowed in string format specifier"},
        {"sign with c", [] { return format(S("{:+c}"), {I(65)}); },
         "!ValueError: sign not allowed with integer format specifier 'c'"},
        {"= with a string", [] { return format(S("{:=5}"), {S("a")}); },
         "!ValueError: '=' alignment not allowed in string format specifier"},
        {"list in a field", [] { return format(S("{:5}"), {ov_obj_new_list(0, nullptr)}); },
         "!TypeError: can't convert 'list' object to str implicitly"},
        {"invalid spec", [] { return format(S("{:5q}"), {I(1)}); }, "!ValueError: invalid format specifier"},
        {"unknown code", [] { return format(S("{:s}"), {I(1)}); },
         "!ValueError: unknown format code 's' for object of type 'int'"},
    });
}

TEST_F(StrFormat, Floats) {
    // In the zero padded row -3.14 takes five characters of a width of six, and the added zero
    // goes after the sign, giving -03.14. %d cuts 3.9 to 3 without rounding. A %f of 1e30 comes
    // out in exponent form, not as a long run of digits.
    check_all({
        {"mixed row",
         [] {
             // 3.14 is four characters, so width 5 adds one space on the left; the minus flag pads
             // 7 on the right up to four.
             return ov_obj_str_modulo_format(S("%5.2f|%-4d|%x"), T({F(3.14159f), I(7), I(255)}));
         },
         "' 3.14|7   |ff'"},
        {"%d of a float", [] { return ov_obj_str_modulo_format(S("%d"), F(3.9f)); }, "'3'"},
        {"%e",
         [] {
             return ov_obj_str_modulo_format(S("%e|%E|%g"), T({F(1.5f), F(12345.0f), F(1e-5f)}));
         },
         "'1.500000e+00|1.234500E+04|1e-05'"},
        {"%+.1f",
         [] {
             // One decimal rounds 2.26 up to 2.3, and the space flag leaves a blank where a plus
             // sign would stand.
             return ov_obj_str_modulo_format(S("%+.1f|% .0f"), T({F(2.26f), F(2.0f)}));
         },
         "'+2.3| 2'"},
        {"zero padded", [] { return format(S("{:06.2f}"), {F(-3.14159f)}); }, "'-03.14'"},
        {"percent", [] { return format(S("{:%}"), {F(0.5f)}); }, "'50.000000%'"},
        {"int as float",
         [] {
             // Float codes accept ints and convert them, whereas the float wrong code row shows
             // that d refuses a float in str.format.
             return format(S("{:.2f}|{:e}"), {I(3), I(-2)});
         },
         "'3.00|-2.000000e+00'"},
        {"plain float",
         [] {
             // A whole float keeps its ".0" in the quoted form, so 2.0 cannot be mistaken for an
             // int.
             return format(S("{}|{!r}|{:g}"), {F(0.1f), F(2.0f), F(1e20f)});
         },
         "'0.1|2.0|1e+20'"},
        {"float wrong code", [] { return format(S("{:d}"), {F(1.0f)}); },
         "!ValueError: unknown format code 'd' for object of type 'float'"},
        {"wide %f", [] { return ov_obj_str_modulo_format(S("%f"), F(1e30f)); }, "'1e+30'"},
    });
}

// Code points go in as UTF-8 (checked against 0x110000); numbers in format texts cannot wrap.
TEST_F(StrFormat, CodePointsAndNumbers) {
    // The numbers are picked to expose 32-bit wrapping: 4294967297 is 2^32 + 1 and would turn into
    // a width of 1. 2147483647 still parses and fails only as an index. Since the argument count
    // includes the format, "{1}" with one argument must fail although that count is 2. Precision
    // counts characters, so "%.1s" keeps both bytes of U+00E9.
    check_all({
        {"%c of 200", [] { return ov_obj_str_modulo_format(S("%c"), I(200)); }, "'\xC3\x88'"},
        {"{:c} of 200", [] { return format(S("{:c}"), {I(200)}); }, "'\xC3\x88'"},
        {"%c of 0x20AC", [] { return ov_obj_str_modulo_format(S("%c"), I(0x20AC)); }, "'\xE2\x82\xAC'"},
        {"{:c} of 0x10FFFF", [] { return format(S("{:c}"), {I(0x10FFFF)}); }, "'\xF4\x8F\xBF\xBF'"},
        {"%c of 0x110000", [] { return ov_obj_str_modulo_format(S("%c"), I(0x110000)); },
         "!OverflowError: %c arg not in range(0x110000)"},
        {"{:c} of -1", [] { return format(S("{:c}"), {I(-1)}); }, "!OverflowError: %c arg not in range(0x110000)"},
        {"%c of a two-byte char", [] { return ov_obj_str_modulo_format(S("%c"), S("\xC3\xA9")); }, "'\xC3\xA9'"},
        {"b%c of 200", [] { return ov_obj_str_modulo_format(B("%c", 2), I(200)); }, "b'\\xc8'"},
        {"bytes into str", [] { return ov_obj_str_modulo_format(S("%s"), B("\xff", 1)); }, "\"b'\\\\xff'\""},
        {"bytes raw into bytes", [] { return ov_obj_str_modulo_format(B("%s", 2), B("\xff", 1)); }, "b'\\xff'"},
        {"precision cuts characters", [] { return ov_obj_str_modulo_format(S("%.1s"), S("\xC3\xA9x")); }, "'\xC3\xA9'"},
        {"format precision cuts characters", [] { return format(S("{:.2}"), {S("\xE2\x82\xAC\xC3\xA9x")}); },
         "'\xE2\x82\xAC\xC3\xA9'"},
        {"wrapping width", [] { return ov_obj_str_modulo_format(S("%4294967297d"), I(1)); },
         "!ValueError: too many decimal digits in format string"},
        {"wrapping precision", [] { return ov_obj_str_modulo_format(S("%.99999999999f"), F(1.0f)); },
         "!ValueError: too many decimal digits in format string"},
        {"wrapping field number", [] { return format(S("{4294967295}"), {I(1)}); },
         "!ValueError: too many decimal digits in format string"},
        {"largest field number", [] { return format(S("{2147483647}"), {I(1)}); },
         "!IndexError: tuple index out of range"},
        {"bound counts the format", [] { return format(S("{1}"), {I(1)}); }, "!IndexError: tuple index out of range"},
        {"wrapping width in format", [] { return format(S("{:99999999999}"), {I(1)}); },
         "!ValueError: too many decimal digits in format string"},
    });
}

// A %(key) names a plain str key of any length.
TEST_F(StrFormat, LongMappingKey) {
    // 300 characters are more than a one-byte length could hold.
    std::string key(300, 'k');
    std::string fmt = "%(" + key + ")s";
    // The dictionary holds only "a", and the KeyError has to carry the long key uncut.
    EXPECT_EQ(outcome([&] {
                  return ov_obj_str_modulo_format(S(fmt.c_str()), D({S("a"), I(1)}));
              }),
              "!KeyError: " + key);
    EXPECT_EQ(outcome([&] { return ov_obj_str_modulo_format(S(fmt.c_str()), D({S(key.c_str()), I(7)})); }), "'7'");
    // Two keys in one format are looked up separately, and the dash between them is copied
    // through.
    EXPECT_EQ(outcome([] {
                  return ov_obj_str_modulo_format(S("%(a)s-%(b)s"), D({S("a"), I(1), S("b"), I(2)}));
              }),
              "'1-2'");
}

}  // namespace
