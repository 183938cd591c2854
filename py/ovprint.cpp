// The print engine: padded writers for texts, integers and floats, and ov_vprintf.
#include "py/ovprint.h"
#include "py/services.h"

#include <limits.h>
#include <string.h>

#include "py/formatfloat.h"
#include "py/runtime.h"

// Turns format texts and values into characters and hands them to the print_strn callback of an
// ov_print_t, so the same code can write to any destination. ov_vprintf splits a format into
// literal runs and conversions, gathers flags, fill, width and precision, and passes each value to
// a matching writer. The integer and float writers first build their text in a buffer, then leave
// the padding to ov_print_strn. Each writer returns the number of characters in its output, and
// callers add these up.
static void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    ov_hal_stdout_tx_strn_cooked(str, len);
}
const ov_print_t ov_plat_print = {nullptr, plat_print_strn};

// The sys.stdout object of the console routing.
extern const ov_obj_base_t ov_sys_stdout_obj;
// The data pointer carries the stream object to the adaptor, whereas ov_plat_print needs no data
// and calls the console directly.
const ov_print_t ov_sys_stdout_print = {(void *)&ov_sys_stdout_obj, ov_stream_write_adaptor};

// PAD_RUN must stay equal to the length of both runs, as write_padding takes that many characters
// from them.
static const char pad_spaces[] = "                ";
static const char pad_zeros[] = "0000000000000000";
#define PAD_RUN (16)

// An empty text returns 0 without calling the callback.
int ov_print_str(const ov_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Writes n padding characters from a chunk of chunk_len characters, repeated and cut short.
static void write_padding(const ov_print_t *print, const char *chunk, int chunk_len, int n) {
    // With a run of 16, a count of 40 goes out as 16, 16 and 8. Zero or a negative count writes
    // nothing, so callers need not test it.
    while (n > 0) {
        int k = n < chunk_len ? n : chunk_len;
        print->print_strn(print->data, chunk, (size_t)k);
        n -= k;
    }
}

// Every padded field ends up here. A text longer than width is written whole, since width is only
// a minimum.
int ov_print_strn(const ov_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width) {
    int slen = len > (size_t)INT_MAX ? INT_MAX : (int)len;
    int pad = width - slen;
    const char *chunk;
    int chunk_len;
    char grouped[5];
    char sep = PRINT_FLAG_GET_SEP(flags);
    // A fill of 0 means that none was given and counts as a space.
    if (fill == 0 || fill == ' ') {
        chunk = pad_spaces;
        chunk_len = PAD_RUN;
    } else if (fill == '0' && sep == 0) {
        chunk = pad_zeros;
        chunk_len = PAD_RUN;
    } else if (fill == '0') {
        // Grouped zero padding: the separators of the padding line up with those of the digits,
        // and the field never begins with a separator.
        int g = sep == '_' ? 5 : 4;
        // Counted from the right, every g-th column holds a separator, so a width divisible by g
        // would start with one. Such a field grows by one: 1,234 in width 8 becomes 0,001,234,
        // nine characters, instead of ,001,234.
        if (width % g == 0) {
            pad++;
            width++;
        }
        char base[5];
        for (int i = 0; i < g - 1; i++) {
            base[i] = '0';
        }
        base[g - 1] = sep;
        // Rotates the pattern so that its first character suits the leftmost column. For width 9
        // and a comma, off is 3 - 1 = 2 and "000," turns into "0,00"; those four characters before
        // 1,234 complete the field.
        int off = (g - 1) - (width % g);
        for (int i = 0; i < g; i++) {
            grouped[i] = base[(off + i) % g];
        }
        chunk = grouped;
        chunk_len = g;
    } else {
        chunk = &fill;
        chunk_len = 1;
    }
    int left = 0;
    int right = 0;
    if (pad > 0) {
        // An odd amount puts the extra character on the right: 5 splits into 2 and 3.
        if (flags & PRINT_FLAG_CENTER) {
            left = pad > 1 ? pad / 2 : 0;
            right = pad - left;
        } else if (flags & PRINT_FLAG_LEFT) {
            right = pad;
        } else {
            left = pad;
        }
    }
    write_padding(print, chunk, chunk_len, left);
    // An empty text still gets its padding. ov_print_ov_int relies on this to write runs of
    // blanks.
    if (len) {
        print->print_strn(print->data, str, len);
    }
    write_padding(print, chunk, chunk_len, right);
    return slen + left + right;
}

// Writes backwards from end and returns the first character. No terminator is added, so the length
// is end minus the result, and the caller must provide room for all digits and a sign.
char *ov_small_int_decimal(ov_int_t v, char *end) {
    // The negation is done in unsigned arithmetic because the magnitude of the lowest value does
    // not fit the signed type.
    ov_uint_t u = v < 0 ? (ov_uint_t)0 - (ov_uint_t)v : (ov_uint_t)v;
    char *d = end;
    // The body runs at least once, so zero yields "0".
    do {
        *--d = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) {
        *--d = '-';
    }
    return d;
}

// Prints an integer object of any size. The main choice is whether padding goes outside the whole
// text or between the sign and prefix and the digits; the latter needs these parts written
// separately.
int ov_print_ov_int(const ov_print_t *print, ov_obj_t x, unsigned base, int base_char, int flags, char fill, int width,
                    int prec) {
    if (!ov_obj_is_int(x)) {
        x = ov_obj_new_int(ov_obj_get_int(x));
    }
    // With zero fill on the left, a precision is just another minimum width. Width 5 and precision
    // 8 print 7 as 00000007, and the precision is then cleared so that it is not applied twice.
    if (!(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    char prefix[4] = {0};
    if (flags & PRINT_FLAG_RADIX_PREFIX) {
        // The letters are offsets from base_char: 'a' gives b, o and x, and 'A' gives the
        // capitals. Octal without PRINT_FLAG_OCTAL_O gets a bare 0.
        if (base == 2) {
            prefix[0] = '0';
            prefix[1] = (char)(base_char + 1);
        } else if (base == 8) {
            prefix[0] = '0';
            if (flags & PRINT_FLAG_OCTAL_O) {
                prefix[1] = (char)(base_char + 14);
            }
        } else if (base == 16) {
            prefix[0] = '0';
            prefix[1] = (char)(base_char + 23);
        }
    }
    // Zeros demanded by a precision belong after the sign and prefix. Precisions of 0 and 1 ask
    // for nothing extra, as a number has at least one digit.
    if (prec > 1) {
        flags |= PRINT_FLAG_PAD_INSIDE;
    }
    char sep = PRINT_FLAG_GET_SEP(flags);
    bool inside = (flags & PRINT_FLAG_PAD_INSIDE) != 0;
    if (base == 10 && ov_obj_is_small_int(x) && !inside && sep == 0 &&
        !(flags & (PRINT_FLAG_PLUS | PRINT_FLAG_SPACE))) {
        // The common case, a plain decimal small int: digits written from the end of a stack buffer.
        char digits[12];
        char *d = ov_small_int_decimal(OV_OBJ_SMALL_INT_VALUE(x), digits + sizeof(digits));
        return ov_print_strn(print, d, (size_t)(digits + sizeof(digits) - d), (unsigned)flags, fill, width);
    }
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    // The formatter may replace buf with a larger heap block, so buf is compared with stack_buf at
    // the end. The prefix is withheld for inside padding because it is then written separately.
    char *text =
        ov_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, inside ? nullptr : prefix, (char)base_char, sep);
    char sign[2] = {0};
    if (text[0] == '-') {
        // Only inside padding detaches the minus. Otherwise it stays in text and sign remains
        // empty, so it is not printed twice.
        if (inside) {
            sign[0] = '-';
            text++;
            fmt_size--;
        }
    } else if (flags & PRINT_FLAG_PLUS) {
        sign[0] = '+';
    } else if (flags & PRINT_FLAG_SPACE) {
        sign[0] = ' ';
    }
    int n = 0;
    int slen = (int)strlen(sign);
    int plen = (int)strlen(prefix);
    if (!inside) {
        // the sign of a non-negative value goes in front of the prefix and digits
        if (sign[0]) {
            // Joining sign and text keeps blanks in front of the sign: +5 in width 4 prints as two
            // blanks and +5.
            char tmp[80];
            if (fmt_size + 1 <= sizeof(tmp)) {
                tmp[0] = sign[0];
                memcpy(tmp + 1, text, fmt_size);
                n = ov_print_strn(print, tmp, fmt_size + 1, (unsigned)flags, fill, width);
            } else {
                n = ov_print_strn(print, sign, 1, 0, ' ', 0);
                n += ov_print_strn(print, text, fmt_size, (unsigned)flags, fill, width - 1);
            }
        } else {
            n = ov_print_strn(print, text, fmt_size, (unsigned)flags, fill, width);
        }
    } else if (prec > 1) {
        int ndig = (int)fmt_size;
        // Example: -0x1f with width 10 and precision 4 has a body of 4 + 1 + 2 = 7, so three
        // blanks come first, then the sign, the prefix and 001f.
        int body = (ndig > prec ? ndig : prec) + slen + plen;
        int blanks = width - body;
        if (blanks > 0 && !(flags & PRINT_FLAG_LEFT)) {
            n += ov_print_strn(print, "", 0, 0, ' ', blanks);
        }
        n += ov_print_strn(print, sign, (size_t)slen, 0, ' ', 0);
        n += ov_print_strn(print, prefix, (size_t)plen, 0, ' ', 0);
        // Left alignment is masked out here, because zeros after the digits would change the
        // value. The blanks around the body do the aligning.
        n += ov_print_strn(print, text, fmt_size, (unsigned)flags & ~PRINT_FLAG_LEFT, '0', prec);
        if (blanks > 0 && (flags & PRINT_FLAG_LEFT)) {
            n += ov_print_strn(print, "", 0, 0, ' ', blanks);
        }
    } else {
        n += ov_print_strn(print, sign, (size_t)slen, 0, ' ', 0);
        n += ov_print_strn(print, prefix, (size_t)plen, 0, ' ', 0);
        // The sign and prefix use up part of the width: -42 with zero fill and width 6 writes the
        // minus and then 00042.
        n += ov_print_strn(print, text, fmt_size, (unsigned)flags, fill, width - slen - plen);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
    return n;
}

int ov_print_float(const ov_print_t *print, ov_float_t f, char fmt, unsigned int flags, char fill, int width,
                   int prec) {
    // The formatter is given 33 of the 40 bytes, so that the point, zero, percent sign and
    // terminator added below still fit.
    char buf[40];
    char sign = (flags & PRINT_FLAG_PLUS) ? '+' : (flags & PRINT_FLAG_SPACE) ? ' ' : '\0';
    int len = ov_format_float(f, buf, 33, fmt, prec, sign);
    // A failed conversion is treated as an empty text, which still gets its padding.
    if (len < 0) {
        len = 0;
    }
    // Makes 5 print as 5.0. Texts with a point or an exponent are left alone, and the search for
    // 'n' excludes both inf and nan.
    if ((flags & PRINT_FLAG_POINT) && memchr(buf, '.', (size_t)len) == nullptr &&
        memchr(buf, 'e', (size_t)len) == nullptr && memchr(buf, 'n', (size_t)len) == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
    }
    buf[len] = '\0';
    // In ASCII, plus, minus and space all sort below '0', so this finds a leading sign. -1.5 with
    // zero fill and width 7 becomes the minus followed by 0001.5.
    if ((flags & PRINT_FLAG_PAD_INSIDE) && len > 0 && buf[0] < '0') {
        int n = ov_print_strn(print, buf, 1, 0, ' ', 0);
        return n + ov_print_strn(print, buf + 1, (size_t)len - 1, flags, fill, width - 1);
    }
    return ov_print_strn(print, buf, (size_t)len, flags, fill, width);
}

// Digits of an unsigned value into the end of a 16-byte buffer; returns the first digit.
static char *format_unsigned(char *end, uint32_t v, unsigned base, char base_char) {
    char *p = end;
    // Zero still produces one digit. A 32-bit value takes at most ten decimal or eight hexadecimal
    // digits, well within the buffer.
    do {
        unsigned d = v % base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        v /= base;
    } while (v != 0);
    return p;
}

// A number with an optional sign character: a separate one-character field under PAD_INSIDE.
static int print_number(const ov_print_t *print, char sign, const char *digits, size_t n, unsigned flags, char fill,
                        int width) {
    if (sign == 0) {
        return ov_print_strn(print, digits, n, flags, fill, width);
    }
    // The sign goes first so that zeros follow it. Without this flag it is joined to the digits,
    // so that the padding stays in front of it.
    if (flags & PRINT_FLAG_PAD_INSIDE) {
        int k = ov_print_strn(print, &sign, 1, 0, ' ', 0);
        return k + ov_print_strn(print, digits, n, flags, fill, width - 1);
    }
    // Holds the sign and at most 16 digits, the size of the digit buffer in ov_vprintf.
    char tmp[17];
    tmp[0] = sign;
    memcpy(tmp + 1, digits, n);
    return ov_print_strn(print, tmp, n + 1, flags, fill, width);
}

// Each pass writes the literal text up to the next percent sign and then handles one conversion.
// Arguments are taken in format order and must have the types that the conversions read.
int ov_vprintf(const ov_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
        }
        if (*f == '\0') {
            break;
        }
        fmt = f + 1;  // past the '%'
        unsigned flags = 0;
        char fill = ' ';
        // Flags come in any order and end at the first other character. In %08x the 0 is therefore
        // a flag and the 8 is the width.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*fmt == '+') {
                flags |= PRINT_FLAG_PLUS;
            } else if (*fmt == ' ') {
                flags |= PRINT_FLAG_SPACE;
            } else if (*fmt == '0') {
                flags |= PRINT_FLAG_PAD_INSIDE;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        // A value of -1 means that no precision was given; text conversions then print everything.
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        // The 'l' does not change how the argument is read: integers are still taken as int or
        // unsigned, so %ld relies on long having that size.
        if (*fmt == 'l') {
            fmt++;
        }
        // A format that ends inside a conversion stops here, and the unfinished part is not
        // written.
        if (*fmt == '\0') {
            break;
        }
        char digits[16];
        char *end = digits + sizeof(digits);
        switch (*fmt) {
            case 'b': {
                const char *s = va_arg(args, int) ? "true" : "false";
                chrs += ov_print_strn(print, s, strlen(s), flags, fill, width);
                break;
            }
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += ov_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                // Unsigned negation also covers the lowest int, whose magnitude 2147483648 does
                // not fit an int.
                uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
                char *p = format_unsigned(end, mag, 10, 'a');
                // A minus takes precedence over the plus flag, and plus over space.
                char sign = v < 0 ? '-' : (flags & PRINT_FLAG_PLUS) ? '+' : (flags & PRINT_FLAG_SPACE) ? ' ' : 0;
                chrs += print_number(print, sign, p, (size_t)(end - p), flags, fill, width);
                break;
            }
            case 'u': {
                char *p = format_unsigned(end, va_arg(args, unsigned), 10, 'a');
                chrs += print_number(print, 0, p, (size_t)(end - p), flags, fill, width);
                break;
            }
            case 'x':
            case 'X': {
                char *p = format_unsigned(end, va_arg(args, unsigned), 16, *fmt == 'x' ? 'a' : 'A');
                chrs += print_number(print, 0, p, (size_t)(end - p), flags, fill, width);
                break;
            }
            case 'p':
            case 'P': {
                uintptr_t v = (uintptr_t)va_arg(args, void *);
                chrs += ov_print_strn(print, "0x", 2, flags, fill, width);
                char *p = format_unsigned(end, (uint32_t)v, 16, *fmt == 'p' ? 'a' : 'A');
                chrs += print_number(print, 0, p, (size_t)(end - p), flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                // With a precision, the text needs no terminator within that many characters,
                // since strnlen looks no further.
                size_t len = prec >= 0 ? strnlen(s, (size_t)prec) : strlen(s);
                chrs += ov_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'q': {
                size_t len;
                const uint8_t *s = qstr_data(va_arg(args, qstr), &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ov_print_strn(print, (const char *)s, len, flags, fill, width);
                break;
            }
            case 'S': {
                ov_rom_error_text_t msg = va_arg(args, ov_rom_error_text_t);
                char buf[256];
                ov_decompress(msg, buf);
                // The length comes from the first element of the message, so the output does not
                // depend on a terminator in buf.
                size_t len = msg[0];
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ov_print_strn(print, buf, len, flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // A float passed through variable arguments arrives as a double and must be read
                // as one.
                double d = va_arg(args, double);
                chrs += ov_print_float(print, (ov_float_t)d, *fmt, flags, fill, width, prec);
                break;
            }
            case '%':
                // Flags, width and precision have no effect on a literal percent sign.
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            // Nothing is written and no argument is consumed, so the next conversion would read
            // the argument meant for this one.
            default:
                // not a conversion of this engine: formats are fixed texts, so this is a program error
                break;
        }
        fmt++;
    }
    return chrs;
}

int ov_printf(const ov_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = ov_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// The format is expanded on the stack first, and ov_vprintf scans it up to its terminator. The
// expanded text and that terminator must therefore fit in 256 bytes.
int ov_vcprintf(const ov_print_t *print, ov_rom_error_text_t compressed_fmt, va_list args) {
    char fmt[256];
    ov_decompress(compressed_fmt, fmt);
    return ov_vprintf(print, fmt, args);
}

int ov_cprintf(const ov_print_t *print, ov_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int n = ov_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return n;
}
