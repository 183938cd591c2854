// Lexer: token streams for a table of sources, positions, and the error tokens.

#include <gtest/gtest.h>

#include "fe_support.h"

namespace {

// Feeds source strings to the lexer and compares the outcome as text. Most cases sit in a table of
// source and expected token stream, which one test walks through fe_token_kinds; error texts are
// compared in the same way as tokens. Line and column numbers are dropped in that form, so a
// separate test checks them with fe_dump_tokens. The last test bypasses the token dump and calls
// the UTF-8 validator directly on raw bytes.
struct lex_case {
    // Becomes a std::string up to its terminating NUL, so a source cannot hold a raw zero byte;
    // the \\0 case passes backslash and digit for the lexer to decode.
    const char *src;
    // Must match the whole stream, END included, with single spaces between tokens. Bytes outside
    // printable ASCII, and backslashes, appear as \xNN in the dump, hence the doubled backslashes
    // in these literals.
    const char *tokens;
};

// Adjacent tokens of the `.format(...)` call that an f-string becomes.
#define FMT_OPEN "DEL_PERIOD NAME:format DEL_PAREN_OPEN"

// Some results need working out. A tab advances to the next multiple of eight, so a tab and eight
// spaces open the same block. Neighbouring strings join only when both are text or both are bytes.
// '\777' is 511, which as text is U+01FF, encoded c7 bf, but does not fit in a byte and so is
// INVALID in a bytes literal. Number text loses its underscores and gets a lower-case exponent:
// 1E+5 gives 1e+5. An f-string becomes a format string followed by a .format call, with each
// field's expression in its own parentheses and followed by a comma.
const lex_case lex_cases[] = {
    // lines, indentation, newlines
    {"x = 1", "NAME:x DEL_EQUAL INTEGER:1 NEWLINE END"},
    {"", "END"},
    {"\n", "NEWLINE END"},
    {"if x:\n    y\nz\n", "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE DEDENT NAME:z NEWLINE END"},
    {"if x:\n  y", "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE DEDENT END"},
    {"if x:\n\ty\n        z\n", "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE NAME:z NEWLINE DEDENT END"},
    {"if x:\n    y\n  z\n", "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y DEDENT_MISMATCH DEDENT NAME:z NEWLINE END"},
    {"a\r\nb\rc", "NAME:a NEWLINE NAME:b NEWLINE NAME:c NEWLINE END"},
    {"a\r\n\r\n\rb\r", "NAME:a NEWLINE NAME:b NEWLINE END"},
    {"x = 1 + \\\n  2\n", "NAME:x DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
    {"(a,\n b)\nc", "DEL_PAREN_OPEN NAME:a DEL_COMMA NAME:b DEL_PAREN_CLOSE NEWLINE NAME:c NEWLINE END"},
    {"[\n  1,\n]\n", "DEL_BRACKET_OPEN INTEGER:1 DEL_COMMA DEL_BRACKET_CLOSE NEWLINE END"},
    {"# c\nx # d\n\n   # e\ny\n", "NEWLINE NAME:x NEWLINE NAME:y NEWLINE END"},
    {"  x\n", "INDENT NEWLINE END"},
    // string prefixes and joining
    {"'a' \"b\"", "STRING:ab NEWLINE END"},
    {"u'c'", "STRING:c NEWLINE END"},
    {"r'\\n\\''", "STRING:\\x5cn\\x5c' NEWLINE END"},
    {"b'd'", "BYTES:d NEWLINE END"},
    {"br'\\x'", "BYTES:\\x5cx NEWLINE END"},
    {"rb'e'", "BYTES:e NEWLINE END"},
    {"'a' b'b'", "STRING:a BYTES:b NEWLINE END"},
    {"b'a' 'b'", "BYTES:a STRING:b NEWLINE END"},
    {"('a'\n 'b')", "DEL_PAREN_OPEN STRING:ab DEL_PAREN_CLOSE NEWLINE END"},
    {"'a' \\\n 'b'", "STRING:ab NEWLINE END"},
    {"'''a\nb'''", "STRING:a\\x0ab NEWLINE END"},
    {"\"\"\"x\"\"\" ''", "STRING:x NEWLINE END"},
    {"R'x' ub'y'", "NAME:R STRING:x NAME:ub STRING:y NEWLINE END"},
    {"'a\\\nb'", "STRING:ab NEWLINE END"},
    // escapes
    {"'\\x41\\u00e9\\101\\n\\q\\0'", "STRING:A\\xc3\\xa9A\\x0a\\x5cq\\x00 NEWLINE END"},
    {"'\\U0001F600\\a\\b\\t\\v\\f\\r\\\\\\\"'",
     "STRING:\\xf0\\x9f\\x98\\x80\\x07\\x08\\x09\\x0b\\x0c\\x0d\\x5c\" NEWLINE END"},
    {"b'\\xff\\u1234\\377'", "BYTES:\\xff\\x5cu1234\\xff NEWLINE END"},
    {"'\\777'", "STRING:\\xc7\\xbf NEWLINE END"},
    {"'\\x4'", "INVALID NEWLINE END"},
    {"'\\U00110000'", "INVALID NEWLINE END"},
    {"b'\\777'", "INVALID NEWLINE END"},
    {"'\\N{DASH}'", "NotImplementedError: unicode name escapes"},
    {"'abc\n", "LONELY_STRING_OPEN NEWLINE END"},
    {"'''abc", "LONELY_STRING_OPEN END"},
    // numbers
    {"0x1e5 1e5 1_000.5j 0o17 .5 1. 1E+5 0b1_0 3J",
     "INTEGER:0x1e5 FLOAT_OR_IMAG:1e5 FLOAT_OR_IMAG:1000.5j INTEGER:0o17 FLOAT_OR_IMAG:.5 "
     "FLOAT_OR_IMAG:1. FLOAT_OR_IMAG:1e+5 INTEGER:0b10 FLOAT_OR_IMAG:3J NEWLINE END"},
    {"x.y 1.e-3", "NAME:x DEL_PERIOD NAME:y FLOAT_OR_IMAG:1.e-3 NEWLINE END"},
    // operators
    {"!= ! -> := **= //= >>= ... .. <<= @= ~ $",
     "OP_NOT_EQUAL INVALID DEL_MINUS_MORE OP_ASSIGN DEL_DBL_STAR_EQUAL DEL_DBL_SLASH_EQUAL "
     "DEL_DBL_MORE_EQUAL ELLIPSIS DEL_PERIOD DEL_PERIOD DEL_DBL_LESS_EQUAL DEL_AT_EQUAL OP_TILDE INVALID "
     "NEWLINE END"},
    {"<<>><=>===|=^=&=%=/=-=+=*=**//@;,",
     "OP_DBL_LESS OP_DBL_MORE OP_LESS_EQUAL OP_MORE_EQUAL OP_DBL_EQUAL DEL_PIPE_EQUAL DEL_CARET_EQUAL "
     "DEL_AMPERSAND_EQUAL DEL_PERCENT_EQUAL DEL_SLASH_EQUAL DEL_MINUS_EQUAL DEL_PLUS_EQUAL DEL_STAR_EQUAL "
     "OP_DBL_STAR OP_DBL_SLASH OP_AT DEL_SEMICOLON DEL_COMMA NEWLINE END"},
    // keywords
    {"__debug__ async await None nonlocal yield False Falsey",
     "KW_TRUE KW_ASYNC KW_AWAIT KW_NONE KW_NONLOCAL KW_YIELD KW_FALSE NAME:Falsey NEWLINE END"},
    // f-strings
    {"f'g'", "STRING:g " FMT_OPEN " DEL_PAREN_CLOSE NEWLINE END"},
    {"f'{{x}}'", "STRING:{{x}} " FMT_OPEN " DEL_PAREN_CLOSE NEWLINE END"},
    {"f'{x=}'", "STRING:x={} " FMT_OPEN " DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    {"f'{a!r:>4} {b}'",
     "STRING:{!r:>4} {} " FMT_OPEN " DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME:b "
     "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    {"rf'{x}\\n' fr'h'",
     "STRING:{}\\x5cnh " FMT_OPEN " DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    {"f'{d[\"k\"]:x}'", "STRING:{:x} " FMT_OPEN " DEL_PAREN_OPEN NAME:d DEL_BRACKET_OPEN STRING:k DEL_BRACKET_CLOSE "
                        "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    {"f'{a!=b}'", "STRING:{} " FMT_OPEN " DEL_PAREN_OPEN NAME:a OP_NOT_EQUAL NAME:b DEL_PAREN_CLOSE DEL_COMMA "
                  "DEL_PAREN_CLOSE NEWLINE END"},
    {"x = f'{y}' + 1", "NAME:x DEL_EQUAL STRING:{} " FMT_OPEN " DEL_PAREN_OPEN NAME:y DEL_PAREN_CLOSE DEL_COMMA "
                       "DEL_PAREN_CLOSE OP_PLUS INTEGER:1 NEWLINE END"},
    // plain parts joined to an f-string are format text too: their braces are doubled
    {"'{}' f'{x}'",
     "STRING:{{}}{} " FMT_OPEN " DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    {"f'{x}' '{y}'",
     "STRING:{}{{y}} " FMT_OPEN " DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    {"'a{' f'b' '\\x7d'", "STRING:a{{b}} " FMT_OPEN " DEL_PAREN_CLOSE NEWLINE END"},
    {"'{}' '{x}'", "STRING:{}{x} NEWLINE END"},
    // an unterminated replacement field is an invalid token, not a runaway string
    {"f'{x' + 1", "INVALID " FMT_OPEN " DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE "
                  "OP_PLUS INTEGER:1 NEWLINE END"},
    // UTF-8: well-formed names and text pass, ill-formed is an invalid token
    {"\xc3\xa9t\xc3\xa9 = '\xe2\x82\xac'", "NAME:\\xc3\\xa9t\\xc3\\xa9 DEL_EQUAL STRING:\\xe2\\x82\\xac NEWLINE END"},
    {"\xff = 1", "INVALID DEL_EQUAL INTEGER:1 NEWLINE END"},
    {"a\xc3 = 1", "INVALID DEL_EQUAL INTEGER:1 NEWLINE END"},
    {"'\xc3'", "INVALID NEWLINE END"},
    {"'\xed\xa0\x80'", "INVALID NEWLINE END"},
    {"'\xc0\x80'", "INVALID NEWLINE END"},
    {"'\xf4\x90\x80\x80'", "INVALID NEWLINE END"},
    {"'\\ud800'", "INVALID NEWLINE END"},
    {"b'\xff'", "BYTES:\\xff NEWLINE END"},
};

TEST(Lexer, TokenStreams) {
    for (const lex_case &c : lex_cases) {
        // EXPECT_EQ does not stop the loop, so one run reports every failing case; the source is
        // printed because the table entries have no names.
        EXPECT_EQ(fe_token_kinds(c.src), c.tokens) << "source: " << c.src;
    }
}

// Positions: "line:column KIND" of every token.
TEST(Lexer, Positions) {
    EXPECT_EQ(fe_dump_tokens("x = 1"), "1:1 NAME x\n1:3 DEL_EQUAL\n1:5 INTEGER 1\n1:6 NEWLINE\n2:1 END\n");
    EXPECT_EQ(fe_dump_tokens("if 1:\n\tx\n"),
              "1:1 KW_IF\n1:4 INTEGER 1\n1:5 DEL_COLON\n1:6 NEWLINE\n2:9 INDENT\n2:9 NAME x\n2:10 NEWLINE\n"
              "3:1 DEDENT\n3:1 END\n");
    EXPECT_EQ(fe_dump_tokens("a\r\nb"), "1:1 NAME a\n1:2 NEWLINE\n2:1 NAME b\n2:2 NEWLINE\n3:1 END\n");
    // Two spaces lead to column 3, the tab jumps to column 9 and the last space gives 10, so
    // spaces before a tab are absorbed by its stop.
    EXPECT_EQ(fe_dump_tokens("  \t x\n"), "1:10 INDENT\n1:11 NEWLINE\n2:1 END\n");
}

// The utf-8 check itself, on the boundaries of each form.
TEST(Lexer, Utf8Check) {
    // The accepted entries are the smallest and largest code points of the longer forms: U+0080
    // and U+07FF, U+0800 and U+FFFF, U+10000 and U+10FFFF. The rejected ones lie just past these
    // limits: overlong forms such as c1 bf for U+007F, the surrogates U+D800 and U+DFFF, and
    // U+110000. The last three are a lone continuation byte, a sequence cut short and a wrong
    // second byte.
    struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"", true},
        {"abc", true},
        {"\xc2\x80", true},
        {"\xdf\xbf", true},
        {"\xe0\xa0\x80", true},
        {"\xef\xbf\xbf", true},
        {"\xf0\x90\x80\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},
        {"\xed\xa0\x80", false},
        {"\xed\xbf\xbf", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false},
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},
        {"\xe2\x82", false},
        {"\xe2\x28\xa1", false},
    };
    for (auto &c : cases) {
        // The length leaves out the terminating NUL, so the cut-off e2 82 is passed as two bytes
        // and has to be refused without a third one to look at.
        EXPECT_EQ(ov_lexer_utf8_valid((const uint8_t *)c.text, strlen(c.text)), c.ok) << c.text;
    }
}

}  // namespace
