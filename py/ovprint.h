// The print engine: output sinks, ov_printf and the padded writers.
//
// ov_printf understands the usual directives plus %q (interned-string number), %S (compressed
// message text) and %b (boolean as "true"/"false"); %p prints "0x" and hex digits; a precision
// cuts %s, %q and %S texts. It never allocates on the heap.
#pragma once

#include <stdarg.h>

#include "py/obj.h"

#define PRINT_FLAG_LEFT (0x001)
#define PRINT_FLAG_PLUS (0x002)
#define PRINT_FLAG_SPACE (0x004)
#define PRINT_FLAG_RADIX_PREFIX (0x008)
#define PRINT_FLAG_PAD_INSIDE (0x010)
#define PRINT_FLAG_CENTER (0x020)
#define PRINT_FLAG_PERCENT (0x040)
#define PRINT_FLAG_OCTAL_O (0x080)
#define PRINT_FLAG_POINT (0x100)
#define PRINT_FLAG_SEP_SHIFT (9)
#define PRINT_FLAG_SEP(c) ((unsigned)(uint8_t)(c) << PRINT_FLAG_SEP_SHIFT)
#define PRINT_FLAG_GET_SEP(flags) ((char)(((flags) >> PRINT_FLAG_SEP_SHIFT) & 0xFF))

// A print sink with the separators of the JSON print kind.
typedef struct _ov_print_ext_t {
    ov_print_t base;
    const char *item_separator;
    const char *key_separator;
} ov_print_ext_t;

extern const ov_print_t ov_plat_print;        // console, newlines cooked
extern const ov_print_t ov_sys_stdout_print;  // through sys.stdout's stream protocol

int ov_print_str(const ov_print_t *print, const char *str);
int ov_print_strn(const ov_print_t *print, const char *str, size_t len, unsigned int flags, char fill, int width);
// The decimal text of v, written backwards so that it ends at end (12 bytes are always enough);
// returns where it starts.
char *ov_small_int_decimal(ov_int_t v, char *end);
int ov_print_ov_int(const ov_print_t *print, ov_obj_t x, unsigned base, int base_char, int flags, char fill, int width,
                    int prec);
int ov_print_float(const ov_print_t *print, ov_float_t f, char fmt, unsigned int flags, char fill, int width, int prec);
int ov_printf(const ov_print_t *print, const char *fmt, ...);
int ov_vprintf(const ov_print_t *print, const char *fmt, va_list args);
int ov_cprintf(const ov_print_t *print, ov_rom_error_text_t compressed_fmt, ...);
int ov_vcprintf(const ov_print_t *print, ov_rom_error_text_t compressed_fmt, va_list args);

// Writes through the stream protocol of a stream object (py/stream).
void ov_stream_write_adaptor(void *self, const char *buf, size_t len);
