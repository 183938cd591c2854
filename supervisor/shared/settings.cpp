// Settings reader over "/settings.toml": one scan from the top per query, one byte per read.
#include "supervisor/shared/settings.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Where a value goes: a growable builder, or a fixed buffer that only counts once it is full.
struct sink_t {
    // When this is set, bytes go to the builder and the other three fields stay unused; when it is
    // null, the fixed buffer takes them.
    vstr_t *vstr;
    char *buf;
    size_t size;
    size_t len;
};

// Stores a piece whole or not at all, so a multi-byte character is never split at the end of the
// buffer. With size 4 and len 3, a two-byte piece is not copied and len becomes 5; being past
// size, it also keeps later pieces out.
void sink_add(sink_t *s, const char *data, size_t n) {
    if (s->vstr) {
        vstr_add_strn(s->vstr, data, n);
        return;
    }
    if (s->len + n <= s->size) {
        memcpy(s->buf + s->len, data, n);
    }
    s->len += n;  // a value that does not fit keeps counting, so the caller sees its length
}

// Takes back the last n bytes, which must have been added before. In the fixed buffer only the
// count moves, so "abc" and three blanks in a buffer of 4 count 6, drop to 3 and fit after all.
void sink_cut(sink_t *s, size_t n) {
    if (s->vstr) {
        vstr_cut_tail_bytes(s->vstr, n);
    } else {
        s->len -= n;
    }
}

// Lies outside 0 to 255, so it cannot be confused with a byte of the file; this is why bytes
// travel as int.
constexpr int END = -1;

struct reader_t {
    FIL fp;
    bool eof;
};

// A read error counts as the end of the file. The flag latches, so further calls keep giving END
// and the loop in get_value stops.
int next_byte(reader_t *r) {
    if (r->eof) {
        return END;
    }
    uint8_t c;
    UINT br = 0;
    if (f_read(&r->fp, &c, 1, &br) != FR_OK || br != 1) {
        r->eof = true;
        return END;
    }
    return c;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Skips whitespace other than the newline; gives the first other byte.
int consume_whitespace(reader_t *r) {
    int c;
    do {
        c = next_byte(r);
    } while (is_space(c));
    return c;
}

// Skips to the start of the next line (c is the byte at hand).
void next_line(reader_t *r, int c) {
    while (c != '\n' && c != END) {
        c = next_byte(r);
    }
}

// END and the newline give -1 like any other non-digit, so an escape cut short fails in
// read_quoted without a separate test.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Starts after the opening quote and checks the rest of the line too: only blanks, a comment or
// the line end may follow the closing quote. On failure the sink keeps what was added so far, so
// the result must be tested before the text is used.
settings_err_t read_quoted(reader_t *r, sink_t *out) {
    for (;;) {
        int c = next_byte(r);
        if (c == END || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = next_byte(r);
            switch (c) {
                case END:
                case '\n': return SETTINGS_ERR_BAD_VALUE;
                case 'b': c = 0x08; break;
                case 'f': c = 0x0C; break;
                case 'n': c = 0x0A; break;
                case 'r': c = 0x0D; break;
                case 't': c = 0x09; break;
                case 'v': c = 0x0B; break;
                case 'u':
                case 'U': {
                    int digits = c == 'u' ? 4 : 8;
                    uint32_t cp = 0;
                    for (int i = 0; i < digits; i++) {
                        int h = hex_value(next_byte(r));
                        if (h < 0) {
                            return SETTINGS_ERR_BAD_VALUE;
                        }
                        cp = (cp << 4) | uint32_t(h);
                    }
                    // The last Unicode code point is 0x10FFFF. Four digits cannot exceed it, so
                    // this concerns the eight-digit form.
                    if (cp >= 0x110000) {
                        return SETTINGS_ERR_UNICODE;
                    }
                    char u[4];
                    size_t n;
                    if (cp < 0x80) {
                        u[0] = char(cp);
                        n = 1;
                    } else if (cp < 0x800) {
                        u[0] = char(0xC0 | (cp >> 6));
                        u[1] = char(0x80 | (cp & 0x3F));
                        n = 2;
                    } else if (cp < 0x10000) {
                        u[0] = char(0xE0 | (cp >> 12));
                        u[1] = char(0x80 | ((cp >> 6) & 0x3F));
                        u[2] = char(0x80 | (cp & 0x3F));
                        n = 3;
                    } else {
                        u[0] = char(0xF0 | (cp >> 18));
                        u[1] = char(0x80 | ((cp >> 12) & 0x3F));
                        u[2] = char(0x80 | ((cp >> 6) & 0x3F));
                        u[3] = char(0x80 | (cp & 0x3F));
                        n = 4;
                    }
                    sink_add(out, u, n);
                    // The encoded bytes are already in the sink; going on to the code below would
                    // add the letter of the escape as well.
                    continue;
                }
                default: break;  // the byte itself
            }
        }
        char b = char(c);
        sink_add(out, &b, 1);
    }
    int c = consume_whitespace(r);
    if (c == '#' || c == '\n' || c == END) {
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// Takes the text as it stands, beginning with c, and counts the blanks at its tail while reading.
// "12  # x" adds "12" and two blanks, then cuts two; blanks inside the value reset the count and
// stay.
void read_unquoted(reader_t *r, int c, sink_t *out) {
    size_t trailing = 0;
    while (c != END && c != '\n' && c != '#') {
        char b = char(c);
        sink_add(out, &b, 1);
        trailing = (c == ' ' || c == '\t' || c == '\r') ? trailing + 1 : 0;
        c = next_byte(r);
    }
    sink_cut(out, trailing);
}

// The first line with the key decides, even when its value is malformed; later lines with the same
// key are not looked at.
settings_err_t get_value(const char *key, sink_t *out, bool *quoted) {
    *quoted = false;
    fs_user_mount_t *vfs = filesystem_fenlock();
    if (vfs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    reader_t r;
    r.eof = false;
    if (f_open(&vfs->fatfs, &r.fp, "/settings.toml", FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    size_t key_len = strlen(key);
    while (!r.eof) {
        int c = consume_whitespace(&r);
        if (c == '[' || c == END) {
            break;  // keys after a section header are not ours
        }
        size_t i = 0;
        // There is no way to push a byte back, so c must stay the byte at hand for the code below.
        // Key "AB" against "ABC = 1" stops with c at 'C', which is not '=', and the line is
        // skipped.
        while (i < key_len && c == (uint8_t)key[i]) {
            c = next_byte(&r);
            i++;
        }
        if (i == key_len) {
            if (is_space(c)) {
                c = consume_whitespace(&r);
            }
            if (c == '=') {
                c = consume_whitespace(&r);
                if (c == '\n' || c == END) {
                    result = SETTINGS_ERR_BAD_VALUE;
                } else if (c == '"') {
                    *quoted = true;
                    result = read_quoted(&r, out);
                } else {
                    read_unquoted(&r, c, out);
                    result = SETTINGS_OK;
                }
                break;
            }
        }
        next_line(&r, c);
    }
    f_close(&r.fp);
    return result;
}

// A missing file and a missing key print nothing, since settings are optional; the codes listed
// here concern a value that exists but cannot be used.
void print_error(const char *key, settings_err_t code) {
    const char *what;
    switch (code) {
        case SETTINGS_ERR_UNICODE: what = "Invalid unicode escape"; break;
        case SETTINGS_ERR_BAD_VALUE: what = "Invalid format"; break;
        case SETTINGS_ERR_LENGTH: what = "Internal error"; break;
        default: return;
    }
    ov_printf(&ov_plat_print, "An error occurred while retrieving '%s':\r\n%s\n", key, what);
}

}  // namespace

// The value is appended to the builder, which the caller must have initialised and must clear
// afterwards.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    sink_t s = {vstr, nullptr, 0, 0};
    return get_value(key, &s, quoted);
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

// The size includes the terminator, so 16 bytes hold a value of 15. A value that is too long
// leaves an empty string when there is room for one; after other errors the buffer is not
// terminated and must not be read as text.
settings_err_t settings_get_buf_terminated(const char *key, char *buffer, size_t size, bool *quoted) {
    sink_t s = {nullptr, buffer, size, 0};
    settings_err_t r = get_value(key, &s, quoted);
    if (r == SETTINGS_OK) {
        if (s.len + 1 > size) {
            if (size) {
                buffer[0] = '\0';
            }
            return SETTINGS_ERR_LENGTH;
        }
        buffer[s.len] = '\0';
    }
    return r;
}

// Accepts quoted values only: NAME = abc without quotes is reported as a bad value.
settings_err_t settings_get_str(const char *key, char *buffer, size_t size) {
    bool quoted;
    settings_err_t r = settings_get_buf_terminated(key, buffer, size, &quoted);
    if (r == SETTINGS_OK && !quoted) {
        r = SETTINGS_ERR_BAD_VALUE;
    }
    print_error(key, r);
    return r;
}

// Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. Blanks may follow the number, but
// "12abc" fails, and value is left unwritten on failure.
static bool parse_int_text(const char *text, ov_int_t *value) {
    char *end;
    long v = strtol(text, &end, 0);
    if (end == text) {
        return false;
    }
    while (is_space((uint8_t)*end)) {
        end++;
    }
    if (*end != '\0') {
        return false;
    }
    *value = (ov_int_t)v;
    return true;
}

// A number in quotes is refused, and the text may have at most 15 characters.
static settings_err_t get_int(const char *key, ov_int_t *value) {
    char buf[16];
    bool quoted;
    settings_err_t r = settings_get_buf_terminated(key, buf, sizeof buf, &quoted);
    if (r != SETTINGS_OK) {
        return r;
    }
    if (quoted || !parse_int_text(buf, value)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

settings_err_t settings_get_int(const char *key, ov_int_t *value) {
    settings_err_t r = get_int(key, value);
    print_error(key, r);
    return r;
}

static bool parse_float_text(const char *text, size_t len, ov_float_t *value) {
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        // The sign is taken off here and applied at the end, so "-inf" goes through the same
        // comparison as "inf".
        negative = *p == '-';
        p++;
    }
    size_t rest = len - size_t(p - text);
    ov_float_t f;
    if (rest >= 3 && (strcmp(p, "inf") == 0 || strcmp(p, "nan") == 0)) {
        f = p[0] == 'i' ? (ov_float_t)INFINITY : (ov_float_t)NAN;
    } else {
        if (rest == 0) {
            return false;
        }
        const char *end = ov_parse_float_internal(p, rest, &f);
        // The number must use up the whole text: with "1.5x" the parser stops before the x and the
        // value is refused.
        if (end != p + rest) {
            return false;
        }
    }
    *value = negative ? -f : f;
    return true;
}

settings_err_t settings_get_obj(const char *key, ov_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    bool quoted;
    settings_err_t r = settings_get_vstr(key, &vstr, &quoted);
    if (r == SETTINGS_OK) {
        const char *text = vstr_null_terminated_str(&vstr);
        size_t len = vstr.len;
        ov_int_t i;
        ov_float_t f;
        // Quoted text becomes a string whatever it contains. For bare text the integer is tried
        // before the float, so "3" is an integer, while "3.0" stops the integer parser at the dot
        // and becomes a float.
        if (quoted) {
            *value = ov_obj_new_str(text, len);
        } else if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
            *value = text[0] == 't' ? ov_const_true : ov_const_false;
        } else if (strlen(text) == len && parse_int_text(text, &i)) {
            *value = ov_obj_new_int(i);
        } else if (strlen(text) == len && parse_float_text(text, len, &f)) {
            *value = ov_obj_new_float(f);
        } else {
            r = SETTINGS_ERR_BAD_VALUE;
        }
    }
    vstr_clear(&vstr);
    return r;
}
