// str and bytes methods: CPython's answers for ASCII text, then this system's own rules.
#include "harness.h"

#include "text_cases.inc"

using namespace text_test;

namespace {

// Calls str and bytes methods by name and compares the outcome, as text, with an expected string.
// A table from text_cases.inc supplies rows checked against CPython, and the later tests spell out
// rows of their own through check_all, which compares exception messages too. In the table rows
// one array carries the receiver, then the positional arguments, then the keyword values, and the
// test slices it with n_args and n_kw. The last checks compare objects directly to see that an
// unchanged receiver is returned.
struct method_case {
    void (*build)(ov_obj_t *v);
    size_t n_args;
    const char *name;
    const char *kw[2];
    size_t n_kw;
    const char *expect;
};

class TextMethods : public Env {};

// Exceptions compare by type only: the messages are this system's own.
TEST_F(TextMethods, MatchCPython) {
    const method_case cases[] = {TEXT_METHOD_CASES};
    for (const method_case &c : cases) {
        // Eight slots hold the receiver and at most seven values, positional and keyword together.
        ov_obj_t v[8] = {};
        std::string got = outcome([&]() -> ov_obj_t {
            c.build(v);
            // Keyword values begin right after the positional ones: with n_args of 2 they start at
            // v[3].
            return call_method_n(v[0], c.name, v + 1, c.n_args, c.kw, v + 1 + c.n_args, c.n_kw);
        });
        std::string expect = c.expect;
        // The leading '!' marks an expected exception, and only then is the outcome reduced to its
        // kind.
        if (expect[0] == '!') {
            got = outcome_kind(got);
        }
        ov_obj_t recv = v[0];
        // Arguments appear only as a count, so the receiver and method name are what identify a
        // failing row.
        EXPECT_EQ(got, expect) << repr(recv) << "." << c.name << " with " << c.n_args << " args";
    }
}

// The unnamed namespace keeps this type apart from the one with the same name in
// test_strformat.cpp.
struct own_case {
    const char *what;
    std::function<ov_obj_t()> fn;
    const char *expect;
};

// Calls fn inside outcome, so rows that raise are compared as text just like rows that return.
void check_all(std::initializer_list<own_case> cases) {
    for (const own_case &c : cases) {
        EXPECT_EQ(outcome(c.fn), c.expect) << c.what;
    }
}

// Where this system differs from CPython by design.
TEST_F(TextMethods, OwnRules) {
    // Centering "ab" in 5 leaves three spaces, one on the left and two on the right. U+00E9 counts
    // as two bytes, so width 4 adds two spaces and not three. isupper skips digits but needs at
    // least one letter, and case changes leave non-ASCII characters alone.
    check_all({
        {"center counts bytes", [] { return call_method(S("ab"), "center", {I(5)}); }, "' ab  '"},
        {"center of two-byte text", [] { return call_method(S("\xC3\xA9"), "center", {I(4)}); }, "' \xC3\xA9 '"},
        {"find past the end",
         [] {
             // The start of 5 is clamped to the length 3, where the empty string matches; CPython
             // answers -1.
             return call_method(S("abc"), "find", {S(""), I(5)});
         },
         "3"},
        {"rfind past the end",
         [] {
             return call_method(S("abc"), "rfind", {S(""), I(5)});
         },
         "3"},
        {"rsplit(None, n)",
         [] {
             return call_method(S("abc"), "rsplit", {N(), I(1)});
         },
         "!NotImplementedError: rsplit(None,n)"},
        {"empty window startswith",
         [] {
             // The end lies before the start, yet the empty prefix still matches; CPython answers
             // False.
             return call_method(S("abc"), "startswith", {S(""), I(2), I(1)});
         },
         "True"},
        {"index not found", [] { return call_method(S("abc"), "index", {S("d")}); },
         "!ValueError: substring not found"},
        {"empty separator", [] { return call_method(S("abc"), "split", {S("")}); }, "!ValueError: empty separator"},
        {"empty separator rsplit",
         [] {
             // The limit makes no difference here: an empty separator is refused with or without
             // one.
             return call_method(S("abc"), "rsplit", {S(""), I(1)});
         },
         "!ValueError: empty separator"},
        {"empty separator partition", [] { return call_method(S("abc"), "partition", {S("")}); },
         "!ValueError: empty separator"},
        {"join of mixed",
         [] {
             // The int in the second place breaks the rule that items have the same type as the
             // separator.
             return call_method(S(","), "join", {T({S("a"), I(1)})});
         },
         "!TypeError: join expects a list of str/bytes objects consistent with self object"},
        {"bytes joined by bytes",
         [] {
             return call_method(B("-", 1), "join", {T({B("x", 1), B("y", 1)})});
         },
         "b'x-y'"},
        {"str argument to bytes", [] { return call_method(B("abc", 3), "find", {S("a")}); },
         "!TypeError: can't convert 'str' object to bytes implicitly"},
        {"bytes argument to str", [] { return call_method(S("abc"), "find", {B("a", 1)}); },
         "!TypeError: can't convert 'bytes' object to str implicitly"},
        {"int argument to bytes", [] { return call_method(B("abc", 3), "find", {I(97)}); },
         "!TypeError: can't convert 'int' object to str implicitly"},
        {"int argument to str", [] { return call_method(S("abc"), "count", {I(1)}); },
         "!TypeError: can't convert 'int' object to str implicitly"},
        {"isupper with digits", [] { return call_method(S("A1"), "isupper", {}); }, "True"},
        {"isupper without letters", [] { return call_method(S("1"), "isupper", {}); }, "False"},
        {"isdigit of empty", [] { return call_method(S(""), "isdigit", {}); }, "False"},
        {"isalpha of non-ASCII", [] { return call_method(S("\xC3\xA9"), "isalpha", {}); }, "False"},
        {"upper leaves non-ASCII", [] { return call_method(S("a\xC3\xA9"), "upper", {}); }, "'A\xC3\xA9'"},
    });
}

// Positions count characters in str and bytes in bytes.
TEST_F(TextMethods, CharacterPositions) {
    // An empty needle is counted once per position plus once at the end, so two characters give 3,
    // and so do two bytes in bytes.
    check_all({
        {"find in str", [] { return call_method(S("\xC3\xA9x"), "find", {S("x")}); }, "1"},
        {"find in bytes", [] { return call_method(B("\xC3\xA9x", 3), "find", {B("x", 1)}); }, "2"},
        {"rfind with start",
         [] {
             // The text has four characters, so -2 starts at the second U+00E9 and x is found at
             // 3. Its byte offset would be 5.
             return call_method(S("\xC3\xA9x\xC3\xA9x"), "rfind", {S("x"), I(-2)});
         },
         "3"},
        {"index with window",
         [] {
             // The window from 1 to 3 covers "ab", putting b at character 2 although it is byte 4.
             // The literal is split because a hex escape would otherwise swallow the a and b as
             // further digits.
             return call_method(S("\xE2\x82\xAC"
                                  "ab"),
                                "index", {S("b"), I(1), I(3)});
         },
         "2"},
        {"count of empty in str", [] { return call_method(S("\xC3\xA9\xC3\xA9"), "count", {S("")}); }, "3"},
        {"count of empty in bytes", [] { return call_method(B("\x80\x80", 2), "count", {B("", 0)}); }, "3"},
        {"startswith from char 1",
         [] {
             // Character 1 is b, at byte 2; byte 1 lies inside U+00E9.
             return call_method(S("\xC3\xA9"
                                  "bc"),
                                "startswith", {S("b"), I(1)});
         },
         "True"},
        {"endswith to char 2",
         [] {
             // The first two characters take three bytes, so an end of 2 read as bytes would cut
             // off the b.
             return call_method(S("\xC3\xA9"
                                  "bc"),
                                "endswith",
                                {S("\xC3\xA9"
                                   "b"),
                                 I(0), I(2)});
         },
         "True"},
        {"index of float",
         [] {
             return call_method(S("abc"), "find", {S("a"), F(1.0f)});
         },
         "!TypeError: string indices must be integers, not float"},
    });
}

// str results stay well-formed UTF-8.
TEST_F(TextMethods, WholeCharacters) {
    // U+00E9 is C3 A9 and U+00A9 is C2 A9. Removing single bytes would drop the shared A9 and
    // leave a lone C3, which is just what the bytes row expects and a str must not do.
    check_all({
        {"rstrip of another two-byte char", [] { return call_method(S("\xC3\xA9"), "rstrip", {S("\xC2\xA9")}); },
         "'\xC3\xA9'"},
        {"lstrip of a shared continuation",
         [] {
             return call_method(S("\xC2\xA9"
                                  "a"),
                                "lstrip", {S("\xC3\xA9")});
         },
         "'\xC2\xA9"
         "a'"},
        {"strip of whole chars",
         [] {
             // The character is removed from both ends as a unit, and the a stops the strip from
             // either side.
             return call_method(S("\xC3\xA9"
                                  "a\xC3\xA9"),
                                "strip", {S("\xC3\xA9")});
         },
         "'a'"},
        {"strip of three-byte chars",
         [] { return call_method(S("\xE2\x82\xAC\xE2\x82\xAC"), "strip", {S("\xE2\x82\xAC")}); }, "''"},
        {"bytes strip stays bytewise", [] { return call_method(B("\xC3\xA9", 2), "rstrip", {B("\xC2\xA9", 2)}); },
         "b'\\xc3'"},
        {"replace empty between chars",
         [] {
             // Empty matches fall only at character boundaries, so one two-byte character gets two
             // dashes, not three.
             return call_method(S("\xC3\xA9"), "replace", {S(""), S("-")});
         },
         "'-\xC3\xA9-'"},
        {"replace empty with a count",
         [] {
             // The count of 2 is spent before a and before b, leaving no dash at the end.
             return call_method(S("ab"), "replace", {S(""), S("-"), I(2)});
         },
         "'-a-b'"},
        {"replace empty in bytes",
         [] {
             // Bytes have a boundary at each byte, so the same two bytes take three dashes.
             return call_method(B("\xC3\xA9", 2), "replace", {B("", 0), B("-", 1)});
         },
         "b'-\\xc3-\\xa9-'"},
    });
}

TEST_F(TextMethods, Limits) {
    // A huge maxsplit does not size the list; 2^31-1 does not overflow.
    check_all({
        {"rsplit with a million",
         [] {
             return call_method(S("a,b,c"), "rsplit", {S(","), I(1000000)});
         },
         "['a', 'b', 'c']"},
        {"rsplit with 2^31-1",
         [] {
             // One more than this limit no longer fits a signed 32-bit integer, so working out the
             // number of parts as limit plus one would overflow.
             return call_method(S("a,b"), "rsplit", {S(","), BIG("2147483647")});
         },
         "['a', 'b']"},
        {"rsplit on empty text",
         [] {
             // With an explicit separator, empty text still yields one empty part and not an empty
             // list.
             return call_method(S(""), "rsplit", {S(","), I(5)});
         },
         "['']"},
        {"center with a negative width", [] { return call_method(S("ab"), "center", {I(-5)}); }, "'ab'"},
        {"center width below length", [] { return call_method(S("abc"), "center", {I(2)}); }, "'abc'"},
    });
    // The comparisons below are between objects, not their text, so an equal copy would fail. They
    // cover a width too small to pad, a strip with nothing to remove and a replace with no match.
    ov_obj_t s = S("abcdef");
    EXPECT_EQ(call_method(s, "center", {I(-1)}), s);  // the receiver itself
    EXPECT_EQ(call_method(s, "strip", {}), s);
    EXPECT_EQ(call_method(s, "replace", {S("x"), S("y")}), s);
}

}  // namespace
