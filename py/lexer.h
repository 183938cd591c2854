// Lexer: turns the bytes of a byte reader into one token at a time for the parser.
//
// Guarantees:
// - Token numbers are fixed: the parse tree stores them and the compiler derives operator
//   numbers from them (binary op = token - 36 for `<<`..`**`, in-place op = token - 62,
//   comparison = token - 52, unary op = token - 63 for `+` and `-`); static_asserts below.
// - Bad input never raises (except "\N{...}" escapes): it becomes an INVALID,
//   LONELY_STRING_OPEN or DEDENT_MISMATCH token, or an INDENT where none can be, which the
//   parser reports. Memory exhaustion raises MemoryError from the heap.
// - f-strings become a plain string token followed by the tokens of `.format(...)`.
// - Name and str-literal text is well-formed UTF-8 (ill-formed text gives INVALID).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

typedef uint32_t unichar;

#define OV_LEXER_EOF ((unichar)0xFFFFFFFF)

// X-macro of every token kind in numeric order: X(enumerator suffix).
// clang-format off
#define OV_TOKEN_KINDS(X) \
    X(END) X(INVALID) X(DEDENT_MISMATCH) X(LONELY_STRING_OPEN) X(MALFORMED_FSTRING) \
    X(NEWLINE) X(INDENT) X(DEDENT) X(NAME) X(INTEGER) X(FLOAT_OR_IMAG) X(STRING) X(BYTES) \
    X(ELLIPSIS) \
    X(KW_FALSE) X(KW_NONE) X(KW_TRUE) X(KW___DEBUG__) X(KW_AND) X(KW_AS) X(KW_ASSERT) \
    X(KW_ASYNC) X(KW_AWAIT) X(KW_BREAK) X(KW_CLASS) X(KW_CONTINUE) X(KW_DEF) X(KW_DEL) \
    X(KW_ELIF) X(KW_ELSE) X(KW_EXCEPT) X(KW_FINALLY) X(KW_FOR) X(KW_FROM) X(KW_GLOBAL) \
    X(KW_IF) X(KW_IMPORT) X(KW_IN) X(KW_IS) X(KW_LAMBDA) X(KW_NONLOCAL) X(KW_NOT) X(KW_OR) \
    X(KW_PASS) X(KW_RAISE) X(KW_RETURN) X(KW_TRY) X(KW_WHILE) X(KW_WITH) X(KW_YIELD) \
    X(OP_ASSIGN) X(OP_TILDE) X(OP_LESS) X(OP_MORE) X(OP_DBL_EQUAL) X(OP_LESS_EQUAL) \
    X(OP_MORE_EQUAL) X(OP_NOT_EQUAL) X(OP_PIPE) X(OP_CARET) X(OP_AMPERSAND) X(OP_DBL_LESS) \
    X(OP_DBL_MORE) X(OP_PLUS) X(OP_MINUS) X(OP_STAR) X(OP_AT) X(OP_DBL_SLASH) X(OP_SLASH) \
    X(OP_PERCENT) X(OP_DBL_STAR) \
    X(DEL_PIPE_EQUAL) X(DEL_CARET_EQUAL) X(DEL_AMPERSAND_EQUAL) X(DEL_DBL_LESS_EQUAL) \
    X(DEL_DBL_MORE_EQUAL) X(DEL_PLUS_EQUAL) X(DEL_MINUS_EQUAL) X(DEL_STAR_EQUAL) \
    X(DEL_AT_EQUAL) X(DEL_DBL_SLASH_EQUAL) X(DEL_SLASH_EQUAL) X(DEL_PERCENT_EQUAL) \
    X(DEL_DBL_STAR_EQUAL) \
    X(DEL_PAREN_OPEN) X(DEL_PAREN_CLOSE) X(DEL_BRACKET_OPEN) X(DEL_BRACKET_CLOSE) \
    X(DEL_BRACE_OPEN) X(DEL_BRACE_CLOSE) X(DEL_COMMA) X(DEL_COLON) X(DEL_PERIOD) \
    X(DEL_SEMICOLON) X(DEL_EQUAL) X(DEL_MINUS_MORE)
// clang-format on

typedef enum _ov_token_kind_t {
#define OV_TOKEN_ENUM(name) OV_TOKEN_##name,
    OV_TOKEN_KINDS(OV_TOKEN_ENUM)
#undef OV_TOKEN_ENUM
        OV_TOKEN_NUMBER_OF,
} ov_token_kind_t;

static_assert(OV_TOKEN_KW_FALSE == 14 && OV_TOKEN_KW_YIELD == 49, "keyword token numbers");
static_assert(OV_TOKEN_OP_ASSIGN == 50 && OV_TOKEN_OP_DBL_STAR == 70, "operator token numbers");
static_assert(OV_TOKEN_DEL_PIPE_EQUAL == 71 && OV_TOKEN_DEL_DBL_STAR_EQUAL == 83, "in-place tokens");
static_assert(OV_TOKEN_DEL_PAREN_OPEN == 84 && OV_TOKEN_DEL_MINUS_MORE == 95, "delimiter tokens");
static_assert(OV_TOKEN_NUMBER_OF == 96, "token count");
// The compiler's operator numbers are these fixed offsets from the tokens.
static_assert(OV_TOKEN_OP_DBL_LESS - 36 == 25 && OV_TOKEN_OP_DBL_STAR - 36 == 34, "binary ops");
static_assert(OV_TOKEN_DEL_PIPE_EQUAL - 62 == 9 && OV_TOKEN_DEL_DBL_STAR_EQUAL - 62 == 21, "inplace");
static_assert(OV_TOKEN_OP_LESS - 52 == 0 && OV_TOKEN_OP_NOT_EQUAL - 52 == 5, "comparisons");
static_assert(OV_TOKEN_OP_PLUS - 63 == 0 && OV_TOKEN_OP_MINUS - 63 == 1, "unary ops");

typedef struct _ov_lexer_t {
    qstr source_name;
    ov_reader_t reader;

    unichar chr0, chr1, chr2;
    unichar chr0_saved, chr1_saved, chr2_saved;

    size_t line;
    size_t column;

    ptrdiff_t emit_dent;
    ptrdiff_t nested_bracket_level;

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line;
    size_t tok_column;
    ov_token_kind_t tok_kind;
    vstr_t vstr;
    vstr_t fstring_args;
    size_t fstring_args_idx;
} ov_lexer_t;

ov_lexer_t *ov_lexer_new(qstr src_name, ov_reader_t reader);
ov_lexer_t *ov_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// The file's bytes through the file reader; the file name is the source name.
ov_lexer_t *ov_lexer_new_from_file(qstr filename);
void ov_lexer_free(ov_lexer_t *lex);
void ov_lexer_to_next(ov_lexer_t *lex);

// Keyword text of a keyword token (for dumps); null for other kinds.
const char *ov_lexer_keyword_text(ov_token_kind_t kind);

// True when buf[0..len) is well-formed UTF-8 (shortest forms, no surrogates, <= U+10FFFF).
bool ov_lexer_utf8_valid(const uint8_t *buf, size_t len);
