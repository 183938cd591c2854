// Lexer: one token at a time from a byte reader (see lexer.h for what it guarantees).

#include "py/lexer.h"

#include <string.h>

#include "py/runtime.h"

#define TAB_SIZE (8)
#define INDENT_STACK_START (10)
#define INDENT_STACK_GROW (8)
#define TOKEN_TEXT_START (32)

// Keywords sorted byte-wise: index i is token OV_TOKEN_KW_FALSE + i.
static const char *const tok_kw[] = {
    "False", "None",  "True",     "__debug__", "and",    "as",   "assert", "async",  "await",
    "break", "class", "continue", "def",       "del",    "elif", "else",   "except", "finally",
    "for",   "from",  "global",   "if",        "import", "in",   "is",     "lambda", "nonlocal",
    "not",   "or",    "pass",     "raise",     "return", "try",  "while",  "with",   "yield",
};
static_assert(OV_ARRAY_SIZE(tok_kw) == OV_TOKEN_KW_YIELD - OV_TOKEN_KW_FALSE + 1, "keyword table");

// Operators: a plain character starts an operator; "eX" takes X and ends the operator; "cX"
// takes X and goes on with the following pairs. Each character or pair is one entry of
// tok_enc_kind. "!" and "." at the end are handled by hand.
static const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";
static_assert(sizeof(tok_enc) - 1 == 68, "operator encoding");

static const uint8_t tok_enc_kind[] = {
    OV_TOKEN_DEL_PAREN_OPEN,
    OV_TOKEN_DEL_PAREN_CLOSE,
    OV_TOKEN_DEL_BRACKET_OPEN,
    OV_TOKEN_DEL_BRACKET_CLOSE,
    OV_TOKEN_DEL_BRACE_OPEN,
    OV_TOKEN_DEL_BRACE_CLOSE,
    OV_TOKEN_DEL_COMMA,
    OV_TOKEN_DEL_SEMICOLON,
    OV_TOKEN_OP_TILDE,
    OV_TOKEN_DEL_COLON,
    OV_TOKEN_OP_ASSIGN,
    OV_TOKEN_OP_LESS,
    OV_TOKEN_OP_LESS_EQUAL,
    OV_TOKEN_OP_DBL_LESS,
    OV_TOKEN_DEL_DBL_LESS_EQUAL,
    OV_TOKEN_OP_MORE,
    OV_TOKEN_OP_MORE_EQUAL,
    OV_TOKEN_OP_DBL_MORE,
    OV_TOKEN_DEL_DBL_MORE_EQUAL,
    OV_TOKEN_OP_STAR,
    OV_TOKEN_DEL_STAR_EQUAL,
    OV_TOKEN_OP_DBL_STAR,
    OV_TOKEN_DEL_DBL_STAR_EQUAL,
    OV_TOKEN_OP_PLUS,
    OV_TOKEN_DEL_PLUS_EQUAL,
    OV_TOKEN_OP_MINUS,
    OV_TOKEN_DEL_MINUS_EQUAL,
    OV_TOKEN_DEL_MINUS_MORE,
    OV_TOKEN_OP_AMPERSAND,
    OV_TOKEN_DEL_AMPERSAND_EQUAL,
    OV_TOKEN_OP_PIPE,
    OV_TOKEN_DEL_PIPE_EQUAL,
    OV_TOKEN_OP_SLASH,
    OV_TOKEN_DEL_SLASH_EQUAL,
    OV_TOKEN_OP_DBL_SLASH,
    OV_TOKEN_DEL_DBL_SLASH_EQUAL,
    OV_TOKEN_OP_PERCENT,
    OV_TOKEN_DEL_PERCENT_EQUAL,
    OV_TOKEN_OP_CARET,
    OV_TOKEN_DEL_CARET_EQUAL,
    OV_TOKEN_OP_AT,
    OV_TOKEN_DEL_AT_EQUAL,
    OV_TOKEN_DEL_EQUAL,
    OV_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per operator entry");

const char *ov_lexer_keyword_text(ov_token_kind_t kind) {
    if (kind < OV_TOKEN_KW_FALSE || kind > OV_TOKEN_KW_YIELD) {
        return nullptr;
    }
    return tok_kw[kind - OV_TOKEN_KW_FALSE];
}

// ---- character classes (ASCII only; bytes 0x80 and above belong to names) ----

static bool is_end(ov_lexer_t *lex) { return lex->chr0 == OV_LEXER_EOF; }
static bool is_physical_newline(ov_lexer_t *lex) { return lex->chr0 == '\n'; }
static bool is_char(ov_lexer_t *lex, unichar c) { return lex->chr0 == c; }
static bool is_digit_c(unichar c) { return c >= '0' && c <= '9'; }
static bool is_letter_c(unichar c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
static bool is_hex_c(unichar c) { return is_digit_c(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
static bool is_space_c(unichar c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }
static bool is_head_of_identifier(unichar c) { return is_letter_c(c) || c == '_' || (c >= 0x80 && c <= 0xff); }
static bool is_tail_of_identifier(unichar c) { return is_head_of_identifier(c) || is_digit_c(c); }
static unsigned hex_digit(unichar c) { return is_digit_c(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool ov_lexer_utf8_valid(const uint8_t *buf, size_t len) {
    const uint8_t *end = buf + len;
    while (buf < end) {
        uint8_t c = *buf++;
        if (c < 0x80) {
            continue;
        }
        size_t n;
        uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) {
            n = 1, cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2, cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;  // stray continuation byte, overlong lead, or beyond U+10FFFF
        }
        if ((size_t)(end - buf) < n) {
            return false;
        }
        for (size_t i = 0; i < n; i++) {
            if ((buf[i] & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (buf[i] & 0x3f);
        }
        buf += n;
        // Reject overlong 3- and 4-byte forms, surrogates and values past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
    }
    return true;
}

// ---- character input ----

static void next_char(ov_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + TAB_SIZE - 1) / TAB_SIZE) * TAB_SIZE + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        // Feeding the collected `.format(...)` text; a zero byte marks its end.
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
        return;
    }

    ov_reader_t *r = &lex->reader;
    lex->chr2 = r->readbyte(r->data);
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';  // CR and CR LF both end a line
        if (lex->chr2 == '\n') {
            lex->chr2 = r->readbyte(r->data);
        }
    }
    if (lex->chr2 == OV_LEXER_EOF && lex->chr1 != OV_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';  // every non-empty source ends with a newline
    }
}

// Fills the three look-ahead characters at the start of the source.
static void prime_chars(ov_lexer_t *lex) {
    ov_reader_t *r = &lex->reader;
    lex->chr0 = r->readbyte(r->data);
    lex->chr1 = r->readbyte(r->data);
    lex->chr2 = r->readbyte(r->data);
    if (lex->chr0 == '\r') {
        lex->chr0 = '\n';
        if (lex->chr1 == '\n') {
            lex->chr1 = lex->chr2;
            lex->chr2 = r->readbyte(r->data);
        }
    }
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = r->readbyte(r->data);
        }
    }
    if (lex->chr2 == OV_LEXER_EOF && lex->chr1 != OV_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    } else if (lex->chr1 == OV_LEXER_EOF && lex->chr0 != OV_LEXER_EOF && lex->chr0 != '\n') {
        lex->chr1 = '\n';
    }
}

// Skips spaces, comments and line continuations; stops at a newline outside brackets when
// stop_at_newline is set.
static void skip_whitespace(ov_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                break;
            }
            next_char(lex);
        } else if (is_space_c(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
}

// ---- string literals ----

static bool is_quote(unichar c) { return c == '\'' || c == '"'; }

// Prefix length of a string or bytes literal at the current position, or -1 for none.
static int string_prefix_len(ov_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (is_quote(c0)) {
        return 0;
    }
    if ((c0 == 'u' || c0 == 'b' || c0 == 'r' || c0 == 'f') && is_quote(c1)) {
        return 1;
    }
    if (((c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') || (c0 == 'r' && c1 == 'f') ||
         (c0 == 'f' && c1 == 'r')) &&
        is_quote(c2)) {
        return 2;
    }
    return -1;
}

static void add_brace_doubled(vstr_t *v, uint8_t c) {
    vstr_add_byte(v, c);
    if (c == '{' || c == '}') {
        vstr_add_byte(v, c);
    }
}

// Doubles every brace already stored: plain text that turns out to share a token with an
// f-string becomes format text, where a lone brace would be a replacement field.
static void double_braces_in_place(vstr_t *v) {
    size_t n = 0;
    for (size_t i = 0; i < v->len; i++) {
        n += v->buf[i] == '{' || v->buf[i] == '}';
    }
    if (n == 0) {
        return;
    }
    size_t old_len = v->len;
    vstr_add_len(v, n);
    char *buf = v->buf;
    size_t j = old_len + n;
    for (size_t i = old_len; i-- > 0;) {
        buf[--j] = buf[i];
        if (buf[i] == '{' || buf[i] == '}') {
            buf[--j] = buf[i];
        }
    }
}

// Reads n hex digits after the escape letter; false when fewer are present.
static bool get_hex(ov_lexer_t *lex, size_t n, uint32_t *result) {
    uint32_t num = 0;
    while (n--) {
        if (!is_hex_c(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) + hex_digit(lex->chr0);
    }
    *result = num;
    return true;
}

// Handles one escape; chr0 is the character after the backslash and is left on the last
// character the escape used. Returns false when the escape is malformed.
static bool parse_escape(ov_lexer_t *lex, bool is_bytes, bool double_braces) {
    vstr_t *v = &lex->vstr;
    unichar c = lex->chr0;
    uint32_t num;
    switch (c) {
        case OV_LEXER_EOF: return true;  // the literal stays open; reported as LONELY_STRING_OPEN
        case '\n': return true;          // escaped newline joins the lines
        case '\\':
        case '\'':
        case '"': vstr_add_byte(v, (uint8_t)c); return true;
        case 'a': num = 0x07; break;
        case 'b': num = 0x08; break;
        case 't': num = 0x09; break;
        case 'n': num = 0x0a; break;
        case 'v': num = 0x0b; break;
        case 'f': num = 0x0c; break;
        case 'r': num = 0x0d; break;
        case 'x':
            if (!get_hex(lex, 2, &num)) {
                return false;
            }
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                vstr_add_byte(v, '\\');
                vstr_add_byte(v, (uint8_t)c);
                return true;
            }
            if (!get_hex(lex, c == 'u' ? 4 : 8, &num)) {
                return false;
            }
            break;
        case 'N': ov_raise_NotImplementedError(OV_ERROR_TEXT("unicode name escapes"));
        default:
            if (c >= '0' && c <= '7') {
                num = c - '0';
                for (int i = 0; i < 2 && lex->chr1 >= '0' && lex->chr1 <= '7'; i++) {
                    next_char(lex);
                    num = num * 8 + (lex->chr0 - '0');
                }
                break;
            }
            // Unknown escape: the backslash and the character as they stand in the source.
            vstr_add_byte(v, '\\');
            vstr_add_byte(v, (uint8_t)c);
            return true;
    }
    if (num >= 0x110000 || (is_bytes && num > 0xff)) {
        return false;
    }
    if (is_bytes) {
        vstr_add_byte(v, (uint8_t)num);
    } else if (double_braces && (num == '{' || num == '}')) {
        add_brace_doubled(v, (uint8_t)num);
    } else {
        vstr_add_char(v, num);
    }
    return true;
}

// One f-string replacement field; chr0 is the "{" that opens it. The expression text goes
// into the argument list, "{" into the string. Returns false when the field is unterminated.
static bool parse_fstring_field(ov_lexer_t *lex, unichar quote, size_t num_quotes) {
    vstr_t *args = &lex->fstring_args;
    vstr_add_byte(args, '(');
    next_char(lex);
    size_t expr_start = args->len;
    int nested = 0;
    bool ok = true;
    for (;;) {
        unichar c = lex->chr0;
        if (c == OV_LEXER_EOF || (num_quotes == 1 && (c == '\n' || c == quote))) {
            ok = false;  // unterminated field: keep the argument list well formed
            break;
        }
        if (nested == 0 &&
            (c == ':' || c == '}' ||
             (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')))) {
            break;
        }
        if (c == '[' || c == '{') {
            nested++;
        } else if (c == ']' || c == '}') {
            nested--;
        }
        vstr_add_byte(args, (uint8_t)c);
        next_char(lex);
    }
    // Self-documenting field: "=" followed only by spaces ends the expression (not "==", "!=",
    // "<=" or ">="); its text with "=" and the spaces around it also goes into the string.
    size_t eq = args->len;
    while (eq > expr_start && args->buf[eq - 1] == ' ') {
        eq--;
    }
    if (eq > expr_start && args->buf[eq - 1] == '=' &&
        (eq - 1 == expr_start || strchr("=!<>", args->buf[eq - 2]) == nullptr)) {
        for (size_t i = expr_start; i < args->len; i++) {
            add_brace_doubled(&lex->vstr, (uint8_t)args->buf[i]);
        }
        vstr_cut_tail_bytes(args, args->len - (eq - 1));
    }
    vstr_add_str(args, "),");
    vstr_add_byte(&lex->vstr, '{');
    return ok;
}

// Reads one literal from its opening quote; returns false when the text is malformed.
static bool parse_string_literal(ov_lexer_t *lex, bool is_raw, bool is_fstring, bool is_bytes, bool double_braces) {
    unichar quote = lex->chr0;
    size_t num_quotes = 1;
    if (lex->chr1 == quote && lex->chr2 == quote) {
        num_quotes = 3;
        next_char(lex);
        next_char(lex);
    }
    next_char(lex);

    if (is_fstring && lex->fstring_args.len == 0) {
        vstr_add_str(&lex->fstring_args, ".format(");
    }

    bool ok = true;
    vstr_t *v = &lex->vstr;
    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || !is_physical_newline(lex)) && n_closing < num_quotes) {
        unichar c = lex->chr0;
        if (c == quote) {
            n_closing += 1;
            vstr_add_byte(v, (uint8_t)c);
        } else {
            n_closing = 0;
            if (is_fstring && c == '{') {
                if (lex->chr1 == '{') {
                    vstr_add_str(v, "{{");
                    next_char(lex);
                } else {
                    if (!parse_fstring_field(lex, quote, num_quotes)) {
                        ok = false;
                    }
                    continue;  // the conversion, spec and "}" follow as ordinary text
                }
            } else if (c == '\\') {
                next_char(lex);
                if (is_raw) {
                    // Backslash and the next character unchanged (an escaped quote stays).
                    vstr_add_byte(v, '\\');
                    if (!is_end(lex)) {
                        if (double_braces) {
                            add_brace_doubled(v, (uint8_t)lex->chr0);
                        } else {
                            vstr_add_byte(v, (uint8_t)lex->chr0);
                        }
                    }
                } else if (!parse_escape(lex, is_bytes, double_braces)) {
                    ok = false;
                }
                if (is_end(lex)) {
                    break;
                }
            } else if (double_braces) {
                add_brace_doubled(v, (uint8_t)c);
            } else {
                vstr_add_byte(v, (uint8_t)c);
            }
        }
        next_char(lex);
    }

    if (n_closing < num_quotes) {
        lex->tok_kind = OV_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(v, n_closing);
    return ok;
}

// Adjacent literals of one kind form one token; each may carry its own prefix.
static void parse_string_token(ov_lexer_t *lex) {
    bool malformed = false;
    bool have_fstring = false;
    bool first = true;
    int prefix_len;
    while ((prefix_len = string_prefix_len(lex)) >= 0) {
        bool is_raw = false, is_fstring = false, is_bytes = false;
        for (int i = 0; i < prefix_len; i++) {
            unichar c = i == 0 ? lex->chr0 : lex->chr1;
            is_raw |= c == 'r';
            is_fstring |= c == 'f';
            is_bytes |= c == 'b';
        }
        ov_token_kind_t kind = is_bytes ? OV_TOKEN_BYTES : OV_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
            first = false;
        } else if (lex->tok_kind != kind) {
            break;  // str after bytes or bytes after str starts the next token
        }
        for (int i = 0; i < prefix_len; i++) {
            next_char(lex);
        }
        if (is_fstring && !have_fstring) {
            have_fstring = true;
            double_braces_in_place(&lex->vstr);
        }
        if (!parse_string_literal(lex, is_raw, is_fstring, is_bytes, have_fstring && !is_fstring)) {
            malformed = true;
        }
        if (lex->tok_kind == OV_TOKEN_LONELY_STRING_OPEN) {
            return;
        }
        skip_whitespace(lex, true);
    }
    if (malformed ||
        (lex->tok_kind == OV_TOKEN_STRING && !ov_lexer_utf8_valid((const uint8_t *)lex->vstr.buf, lex->vstr.len))) {
        lex->tok_kind = OV_TOKEN_INVALID;
    }
}

// ---- names, numbers, operators ----

static void parse_name(ov_lexer_t *lex) {
    lex->tok_kind = OV_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (!is_end(lex) && is_tail_of_identifier(lex->chr0));

    if (!ov_lexer_utf8_valid((const uint8_t *)lex->vstr.buf, lex->vstr.len)) {
        lex->tok_kind = OV_TOKEN_INVALID;
        return;
    }
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < OV_ARRAY_SIZE(tok_kw); i++) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (ov_token_kind_t)(OV_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == OV_TOKEN_KW___DEBUG__) {
                lex->tok_kind = OV_TOKEN_KW_TRUE;
            }
            break;
        }
        if (cmp < 0) {
            break;  // the table is sorted: no later entry can match
        }
    }
}

static void parse_number(ov_lexer_t *lex) {
    bool forced_integer = false;
    lex->tok_kind = is_char(lex, '.') ? OV_TOKEN_FLOAT_OR_IMAG : OV_TOKEN_INTEGER;
    if (is_char(lex, '0') && ((lex->chr1 | 0x20) == 'b' || (lex->chr1 | 0x20) == 'o' || (lex->chr1 | 0x20) == 'x')) {
        forced_integer = true;
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char(lex, '+') || is_char(lex, '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter_c(c) || is_digit_c(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

static void parse_operator(ov_lexer_t *lex) {
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    for (; *t != 0 && (unichar)(uint8_t)*t != lex->chr0; t++) {
        if (*t == 'e' || *t == 'c') {
            t += 1;
        }
        tok_enc_index += 1;
    }
    next_char(lex);

    if (*t == 0) {
        lex->tok_kind = OV_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = OV_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = OV_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (is_char(lex, '.') && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = OV_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = OV_TOKEN_DEL_PERIOD;
        }
    } else {
        // Longest match through the pairs that follow the first character.
        t += 1;
        size_t t_index = tok_enc_index;
        while (*t == 'c' || *t == 'e') {
            t_index += 1;
            if ((unichar)(uint8_t)t[1] == lex->chr0) {
                tok_enc_index = t_index;
                next_char(lex);
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;
            }
            t += 2;
        }
        lex->tok_kind = (ov_token_kind_t)tok_enc_kind[tok_enc_index];
        if (lex->tok_kind == OV_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == OV_TOKEN_DEL_BRACKET_OPEN ||
            lex->tok_kind == OV_TOKEN_DEL_BRACE_OPEN) {
            lex->nested_bracket_level += 1;
        } else if (lex->tok_kind == OV_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == OV_TOKEN_DEL_BRACKET_CLOSE ||
                   lex->tok_kind == OV_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
    }
}

// ---- indentation ----

static void indent_push(ov_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level =
            m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, lex->alloc_indent_level + INDENT_STACK_GROW);
        lex->alloc_indent_level += INDENT_STACK_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

static size_t indent_top(ov_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

// At a newline outside brackets: the NEWLINE token and the indentation of the next line.
static void parse_newline(ov_lexer_t *lex) {
    lex->tok_kind = OV_TOKEN_NEWLINE;
    do {
        next_char(lex);
        skip_whitespace(lex, true);
    } while (is_physical_newline(lex));

    size_t num_spaces = lex->column - 1;
    if (num_spaces > UINT16_MAX) {
        lex->tok_kind = OV_TOKEN_INVALID;  // beyond what the indent stack can record
    } else if (num_spaces > indent_top(lex)) {
        indent_push(lex, num_spaces);
        lex->emit_dent += 1;
    } else if (num_spaces < indent_top(lex)) {
        while (num_spaces < indent_top(lex)) {
            lex->num_indent_level -= 1;
            lex->emit_dent -= 1;
        }
        if (num_spaces != indent_top(lex)) {
            // Reported at the line whose indentation is wrong, not at the end of the one before.
            lex->tok_kind = OV_TOKEN_DEDENT_MISMATCH;
            lex->tok_line = lex->line;
            lex->tok_column = lex->column;
        }
    }
}

void ov_lexer_to_next(ov_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // Feed the collected `.format(...)` text through the lexer before the saved input.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = OV_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = OV_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (is_physical_newline(lex)) {
        parse_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = OV_TOKEN_END;
    } else if (string_prefix_len(lex) >= 0) {
        parse_string_token(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        parse_name(lex);
    } else if (is_digit_c(lex->chr0) || (is_char(lex, '.') && is_digit_c(lex->chr1))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

ov_lexer_t *ov_lexer_new(qstr src_name, ov_reader_t reader) {
    ov_lexer_t *lex = m_new0(ov_lexer_t, 1);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = 1;
    lex->alloc_indent_level = INDENT_STACK_START;
    lex->indent_level = m_new(uint16_t, INDENT_STACK_START);
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, TOKEN_TEXT_START);
    vstr_init(&lex->fstring_args, 0);
    prime_chars(lex);

    ov_lexer_to_next(lex);
    if (lex->tok_column != 1 && lex->tok_kind != OV_TOKEN_NEWLINE) {
        lex->tok_kind = OV_TOKEN_INDENT;  // an indented first line is "unexpected indent"
    }
    return lex;
}

ov_lexer_t *ov_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    ov_reader_t reader;
    ov_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return ov_lexer_new(src_name, reader);
}

void ov_lexer_free(ov_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(ov_lexer_t, lex);
}
