// Small helpers shared by the whole runtime: allocation macros over the collected heap,
// the string builder (vstr_t), compressed message texts and a few bit tricks.
//
// Message texts: every user-facing text is written in the source as OV_MSG("text"). The build
// collects all of them (tools/gen_messages.py), compresses them with one canonical Huffman code
// and emits the tables into ${TW_GEN}/genhdr/messages.generated.h; OV_MSG resolves the literal to
// its compressed form at compile time, so the plain text never reaches the image. A text that the
// generator did not see fails to compile. Expand one with ov_decompress() or print it with "%S".
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static_assert(sizeof(void *) == 4, "the firmware is built for a 32-bit target");
static_assert(sizeof(size_t) == 4, "the firmware is built for a 32-bit target");

#define OV_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define OV_ALIGN_UP(x, a) (((x) + ((a)-1)) & ~((a)-1))
#define OV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define OV_LIKELY(x) __builtin_expect(!!(x), 1)
#define OV_NORETURN [[noreturn]]
#define OV_NOINLINE __attribute__((noinline))

// ---- compressed message texts ----
// One stored text: a length byte (expanded size without NUL) followed by the code bits, most
// significant bit first. Texts are packed back to back without alignment.
typedef uint8_t compressed_string;
typedef const compressed_string *ov_rom_error_text_t;

#include "genhdr/messages.generated.h"  // ov_msg_blob, ov_msg_lookup(), the decoder tables

// Resolves a literal text to its compressed form at compile time.
#define OV_MSG(text) (&ov_msg_blob[ov_msg_offset_of(text)])
// Shorter alias used throughout raise calls.
#define OV_ERROR_TEXT(text) OV_MSG(text)

static inline size_t decompress_length(ov_rom_error_text_t msg) { return (size_t)msg[0] + 1; }
// Expands msg into buffer (at least decompress_length(msg) bytes), NUL-terminated; returns buffer.
char *ov_decompress(ov_rom_error_text_t msg, char *buffer);

// ---- allocation on the collected heap (raising forms unless _maybe) ----
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
OV_NORETURN void m_malloc_fail(size_t num_bytes);
void *m_tracked_calloc(size_t nmemb, size_t size);
void m_tracked_free(void *ptr);

// m_malloc_helper flags
#define M_MALLOC_RAISE_ERROR (2)
#define M_MALLOC_COLLECT (4)
#define M_MALLOC_WITH_FINALISER (8)

// n items of type T, overflow-checked (a product that does not fit 32 bits raises MemoryError).
size_t m_checked_mul(size_t n, size_t size);
#define m_new(T, n) ((T *)m_malloc(m_checked_mul((n), sizeof(T))))
#define m_new0(T, n) ((T *)m_malloc0(m_checked_mul((n), sizeof(T))))
#define m_new_maybe(T, n) ((T *)m_malloc_maybe(m_checked_mul((n), sizeof(T))))
#define m_new_obj(T) ((T *)m_malloc(sizeof(T)))
#define m_new_obj_maybe(T) ((T *)m_malloc_maybe(sizeof(T)))
#define m_new_obj_var(T, T2, n) ((T *)m_malloc(m_checked_add(sizeof(T), m_checked_mul((n), sizeof(T2)))))
#define m_renew(T, ptr, old_n, new_n) ((T *)m_realloc((ptr), m_checked_mul((new_n), sizeof(T))))
#define m_renew_maybe(T, ptr, old_n, new_n, allow_move) \
    ((T *)m_realloc_maybe((ptr), m_checked_mul((new_n), sizeof(T)), (allow_move)))
#define m_del(T, ptr, n) m_free(ptr)
#define m_del_obj(T, ptr) m_free(ptr)
size_t m_checked_add(size_t a, size_t b);

// ---- string builder ----
// alloc: capacity of buf; len: bytes in use (len <= alloc); fixed_buf: buf belongs to the
// caller and is never reallocated or freed (growing past alloc raises RuntimeError).
typedef struct _vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
} vstr_t;
static_assert(sizeof(vstr_t) == 16 && offsetof(vstr_t, buf) == 8 && offsetof(vstr_t, fixed_buf) == 12, "vstr layout");

// A fixed vstr over a stack buffer.
#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr;                \
    char vstr##_buf[(alloc)];   \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

struct _ov_print_t;
void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, struct _ov_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
void vstr_ensure_extra(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- UTF-8 helpers used by the print engine and str ----
static inline bool utf8_is_nonascii(uint8_t c) { return c >= 0x80; }
static inline bool utf8_is_continuation(uint8_t c) { return (c & 0xC0) == 0x80; }
