// The string builder: a growable byte buffer on the collected heap, or a fixed caller buffer.
#include <string.h>

#include "py/misc.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// A request for zero bytes is raised to one, so buf starts with real storage. alloc is the
// capacity and len the bytes in use; the other functions rely on len never passing alloc.
void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc == 0) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new(char, alloc);
    vstr->fixed_buf = false;
}

// The len bytes count as used at once, so the caller has to fill them. The extra byte lets
// vstr_null_terminated_str add its terminator without growing. SIZE_MAX is refused because len + 1
// would wrap to 0.
void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

// The caller keeps ownership of buf: vstr_clear and vstr_free leave it alone, and a write that
// needs more than alloc bytes raises instead of reallocating.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

// Text printed through print is appended to vstr by way of vstr_print_strn. print keeps the bare
// pointer, so vstr has to outlive it.
void vstr_init_print(vstr_t *vstr, size_t alloc, ov_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Releases the buffer but not the vstr_t itself. len and alloc keep their old values, so the vstr
// needs a new init before it takes bytes again.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

// Counterpart of vstr_new: frees the struct as well as the buffer, so it must not be given a
// vstr_t that lives on the stack or inside another object.
void vstr_free(vstr_t *vstr) {
    if (vstr == nullptr) {
        return;
    }
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    m_free(vstr);
}

[[noreturn]] static void fixed_overflow(void) { ov_raise_msg(&ov_type_RuntimeError, nullptr); }

// Adds size bytes of capacity and returns the first new byte, which lies at the old alloc and not
// at len. With alloc 16, len 10 and size 4, alloc becomes 20 and the result points at byte 16. len
// is unchanged.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        fixed_overflow();
    }
    size_t new_alloc = m_checked_add(vstr->alloc, size);
    vstr->buf = (char *)m_realloc(vstr->buf, new_alloc);
    char *p = vstr->buf + vstr->alloc;
    vstr->alloc = new_alloc;
    return p;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // Comparing with the free space avoids the sum len + size, which could wrap for a huge size.
    if (size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        fixed_overflow();
    }
    // (len + size) rounded down to 8, plus 24: always at least 17 spare bytes
    size_t need = m_checked_add(vstr->len, size);
    // With len 10 and size 20, need is 30, rounds down to 24 and gives 48 bytes, so 18 stay spare
    // after the write.
    size_t new_alloc = m_checked_add(need & ~(size_t)7, 24);
    vstr->buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_hint_size(vstr_t *vstr, size_t size) { vstr_ensure_extra(vstr, size); }

// The gap is counted in len before it is written, so the caller must fill it. The pointer holds
// only until the next growth, as m_realloc may move the buffer.
char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    // The terminator sits past len and is not counted, so the next append overwrites it.
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) { *vstr_add_len(vstr, 1) = (char)b; }

// Encodes c as one to four UTF-8 bytes, six bits in each continuation byte. For example 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void vstr_add_char(vstr_t *vstr, uint32_t c) {
    char *p;
    if (c < 0x80) {
        p = vstr_add_len(vstr, 1);
        p[0] = (char)c;
    } else if (c < 0x800) {
        p = vstr_add_len(vstr, 2);
        p[0] = (char)(0xC0 | (c >> 6));
        p[1] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        p = vstr_add_len(vstr, 3);
        p[0] = (char)(0xE0 | (c >> 12));
        p[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        p[2] = (char)(0x80 | (c & 0x3F));
    } else {
        p = vstr_add_len(vstr, 4);
        p[0] = (char)(0xF0 | (c >> 18));
        p[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        p[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        p[3] = (char)(0x80 | (c & 0x3F));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) { vstr_add_strn(vstr, str, strlen(str)); }

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    // Nothing is copied for length 0, so a null str is acceptable then.
    if (len == 0) {
        return;
    }
    memcpy(vstr_add_len(vstr, len), str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    // A position past the end turns the insertion into an append.
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len++;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) { vstr_ins_byte(vstr, char_pos, (uint8_t)chr); }

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) { vstr_cut_out_bytes(vstr, 0, bytes_to_cut); }

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut > vstr->len ? 0 : vstr->len - bytes_to_cut;
}

// Closes the gap by moving the tail down: cutting 2 bytes at position 1 of "abcdef" moves 3 bytes
// and leaves "adef". A cut that reaches the end or beyond just shortens len to byte_pos, with no
// move.
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut < vstr->len - byte_pos) {
        memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    } else {
        vstr->len = byte_pos;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    ov_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    ov_vprintf(&print, fmt, ap);
    va_end(ap);
}
