// The stream protocol's transfer loop, internal helpers and the generic Python methods.
#include "py/stream.h"

#include <string.h>

#include "py/errno_numbers.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/runtime.h"

// A protocol table with a nonzero name does not count as a stream, and gives null just as a type
// without the slot does.
const ov_stream_p_t *ov_get_stream(ov_obj_t obj) {
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    const ov_stream_p_t *stream = (const ov_stream_p_t *)OV_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol);
    if (stream == nullptr || stream->name != 0) {
        return nullptr;
    }
    return stream;
}

// Only the operations named in flags are checked. ov_stream_rw and ov_stream_seek call through the
// table without testing it, so the methods here come through this check first.
const ov_stream_p_t *ov_get_stream_raise(ov_obj_t obj, int flags) {
    const ov_stream_p_t *stream = ov_get_stream(obj);
    if (stream == nullptr || ((flags & OV_STREAM_OP_READ) && stream->read == nullptr) ||
        ((flags & OV_STREAM_OP_WRITE) && stream->write == nullptr) ||
        ((flags & OV_STREAM_OP_IOCTL) && stream->ioctl == nullptr)) {
        ov_raise_OSError_msg(OV_MSG("stream operation not supported"));
    }
    return stream;
}

// Repeats the transfer until size bytes have moved, the stream returns 0 or an error, or
// OV_STREAM_RW_ONCE stops it. The caller must look at errcode before the count: after a real error
// the count still holds what moved earlier.
ov_uint_t ov_stream_rw(ov_obj_t obj, void *buf_, ov_uint_t size, int *errcode, uint8_t flags) {
    uint8_t *buf = (uint8_t *)buf_;
    const ov_stream_p_t *stream = ov_get_stream(obj);
    *errcode = 0;
    ov_uint_t done = 0;
    while (size > 0) {
        ov_uint_t out = (flags & OV_STREAM_RW_WRITE) ? stream->write(obj, buf, size, errcode)
                                                     : stream->read(obj, buf, size, errcode);
        if (out == 0) {
            return done;
        }
        if (out == OV_STREAM_ERROR) {
            // Running dry after some progress is a short success: 4 of 10 bytes and then TW_EAGAIN
            // return 4 with errcode 0. Only when nothing moved does the caller see TW_EAGAIN.
            if (*errcode == TW_EAGAIN && done > 0) {
                *errcode = 0;
            }
            return done;
        }
        // One transfer that moved something is enough here; done is still 0, so out is the whole
        // count.
        if (flags & OV_STREAM_RW_ONCE) {
            return out;
        }
        buf += out;
        size -= out;
        done += out;
    }
    return done;
}

ov_obj_t ov_stream_write(ov_obj_t obj, const void *buf, size_t len, uint8_t flags) {
    int errcode;
    ov_uint_t out = ov_stream_rw(obj, (void *)buf, len, &errcode, flags | OV_STREAM_RW_WRITE);
    if (errcode != 0) {
        // ov_stream_rw leaves this code set only when no byte was written, so None never hides a
        // partial write.
        if (errcode == TW_EAGAIN) {
            return ov_const_none;
        }
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint(out);
}

// The request carries the address of seek as an integer, and the position returned is whatever the
// ioctl leaves in seek.offset. A failure gives -1 with the reason in errcode.
int32_t ov_stream_seek(ov_obj_t obj, int32_t offset, int whence, int *errcode) {
    ov_stream_seek_t seek = {offset, whence};
    const ov_stream_p_t *stream = ov_get_stream(obj);
    ov_uint_t res = stream->ioctl(obj, OV_STREAM_SEEK, (ov_uint_t)(uintptr_t)&seek, errcode);
    if (res == OV_STREAM_ERROR) {
        return -1;
    }
    return seek.offset;
}

static ov_obj_t stream_ioctl_request(ov_obj_t obj, ov_uint_t request) {
    const ov_stream_p_t *stream = ov_get_stream_raise(obj, OV_STREAM_OP_IOCTL);
    int errcode;
    if (stream->ioctl(obj, request, 0, &errcode) == OV_STREAM_ERROR) {
        ov_raise_OSError(errcode);
    }
    return ov_const_none;
}

ov_obj_t ov_stream_flush(ov_obj_t obj) { return stream_ioctl_request(obj, OV_STREAM_FLUSH); }
ov_obj_t ov_stream_close(ov_obj_t obj) { return stream_ioctl_request(obj, OV_STREAM_CLOSE); }

// Finishes a read by turning the collected bytes into a str or bytes object. Callers clear the
// vstr themselves only on paths that do not end here.
static ov_obj_t stream_result(const ov_stream_p_t *stream, vstr_t *vstr) {
    return stream->is_text ? ov_obj_new_str_from_vstr(vstr) : ov_obj_new_bytes_from_vstr(vstr);
}

// The length of the UTF-8 character a lead byte starts (5 for a byte that cannot start one, so a
// stray continuation byte counts as a character of its own once the bytes after it arrived).
static size_t utf8_char_len(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // Reached by 0x80 to 0xBF and 0xF8 to 0xFF. Lead bytes such as 0xC3 and 0xE2 have already
    // returned 2 and 3.
    return 5;
}

// Reads straight into the vstr's buffer, so p, room and vstr.len must move together. It ends when
// the stream returns 0, or when it has no data for now: then whatever was collected is returned,
// or None if there is nothing.
static ov_obj_t stream_read_all(ov_obj_t obj, const ov_stream_p_t *stream) {
    vstr_t vstr;
    vstr_init(&vstr, 256);
    size_t room = 256;
    char *p = vstr.buf;
    vstr.len = 0;
    for (;;) {
        int errcode;
        ov_uint_t out = stream->read(obj, p, room, &errcode);
        if (out == OV_STREAM_ERROR) {
            if (errcode == TW_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return ov_const_none;
                }
                break;
            }
            // The buffer is released first because the raise does not return here.
            vstr_clear(&vstr);
            ov_raise_OSError(errcode);
        }
        if (out == 0) {
            break;
        }
        vstr.len += out;
        room -= out;
        p += out;
        // The buffer grows only once it is full. Growing may move it, so p is taken afresh from
        // vstr.buf.
        if (room == 0) {
            room = 256;
            vstr_ensure_extra(&vstr, room);
            p = vstr.buf + vstr.len;
        }
    }
    return stream_result(stream, &vstr);
}

static ov_obj_t stream_read_generic(size_t n_args, const ov_obj_t *args, uint8_t flags) {
    ov_obj_t obj = args[0];
    const ov_stream_p_t *stream = ov_get_stream_raise(obj, OV_STREAM_OP_READ);
    // Any negative size reads everything, as a missing one does.
    ov_int_t sz = n_args > 1 ? ov_obj_get_int(args[1]) : -1;
    if (sz < 0) {
        return stream_read_all(obj, stream);
    }
    size_t size = (size_t)sz;
    int errcode;
    // For a binary stream size counts bytes, so a single ov_stream_rw call does the whole read.
    if (!stream->is_text) {
        vstr_t vstr;
        vstr_init_len(&vstr, size);
        ov_uint_t out = ov_stream_rw(obj, vstr.buf, size, &errcode, flags);
        if (errcode != 0) {
            vstr_clear(&vstr);
            if (errcode == TW_EAGAIN) {
                return ov_const_none;
            }
            ov_raise_OSError(errcode);
        }
        // The vstr was created at full size; a short read must cut it to the bytes that arrived.
        vstr.len = out;
        return stream_result(stream, &vstr);
    }
    // Text: size counts characters; read more bytes until that many whole characters arrived.
    vstr_t vstr;
    vstr_init(&vstr, size);
    size_t chars_wanted = size;
    size_t more_bytes = size;
    size_t scan = 0;  // offset of the first character not yet counted
    // Each round asks for the fewest bytes that could complete the request, so nothing beyond the
    // last wanted character is taken from the stream. A size of 0 skips the loop and gives an
    // empty result.
    while (more_bytes > 0) {
        char *p = vstr_add_len(&vstr, more_bytes);
        ov_uint_t out = ov_stream_rw(obj, p, more_bytes, &errcode, flags);
        if (errcode != 0) {
            // The whole addition can go: TW_EAGAIN is reported only when this round read nothing,
            // and for other errors the buffer is dropped anyway.
            vstr_cut_tail_bytes(&vstr, more_bytes);
            if (errcode == TW_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return ov_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            ov_raise_OSError(errcode);
        }
        // The unfilled tail must go before the scan, which would otherwise count bytes that were
        // never read.
        if (out < more_bytes) {
            vstr_cut_tail_bytes(&vstr, more_bytes - out);
        }
        if (out == 0) {
            break;
        }
        more_bytes = 0;
        while (scan < vstr.len && chars_wanted > 0) {
            size_t clen = utf8_char_len((uint8_t)vstr.buf[scan]);
            // A byte that cannot start a character counts as one character by itself, so the loop
            // does not wait for bytes to follow it.
            if (clen == 5) clen = 1;
            if (scan + clen > vstr.len) {
                // Asks for the rest of the split character plus one byte for each further
                // character. With 3 wanted and the bytes 'a', 0xE2, 0x82 received, scan is 1, clen
                // 3 and chars_wanted 2, giving 4 - 3 + 2 - 1 = 2.
                more_bytes = scan + clen - vstr.len + chars_wanted - 1;
                break;
            }
            scan += clen;
            chars_wanted--;
        }
        // No character was split, so each one still missing needs at least one byte; with none
        // missing this stays 0 and ends the loop.
        if (more_bytes == 0) {
            more_bytes = chars_wanted;
        }
    }
    return stream_result(stream, &vstr);
}

static ov_obj_t stream_read(size_t n_args, const ov_obj_t *args) { return stream_read_generic(n_args, args, 0); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_read_obj, 1, 2, stream_read);

// readinto and write: (buf[, max_len]) or (buf, off, max_len). Offsets and lengths are clamped into
// the buffer: a negative offset counts as 0 and a negative length moves nothing.
static ov_obj_t stream_transfer(size_t n_args, const ov_obj_t *args, bool write) {
    ov_buffer_info_t bufinfo;
    // Writing to the stream needs a buffer that can be read, and readinto needs one that can be
    // modified.
    ov_get_buffer_raise(args[1], &bufinfo, write ? OV_BUFFER_READ : OV_BUFFER_WRITE);
    size_t len = bufinfo.len;
    size_t off = 0;
    size_t max_len = len;
    if (n_args == 3) {
        ov_int_t m = ov_obj_get_int_truncated(args[2]);
        max_len = m < 0 ? 0 : (size_t)m;
    } else if (n_args == 4) {
        ov_int_t o = ov_obj_get_int_truncated(args[2]);
        off = o < 0 ? 0 : (size_t)o;
        // Without this clamp len - off below would wrap to a huge length.
        if (off > len) off = len;
        ov_int_t m = ov_obj_get_int_truncated(args[3]);
        max_len = m < 0 ? 0 : (size_t)m;
    }
    // The length is cut to what remains after the offset: 10 bytes with off 4 and max_len 20 move
    // 6.
    size_t n = len - off;
    if (max_len < n) n = max_len;
    uint8_t *p = (uint8_t *)bufinfo.buf + off;
    if (write) {
        ov_get_stream_raise(args[0], OV_STREAM_OP_WRITE);
        return ov_stream_write(args[0], p, n, OV_STREAM_RW_WRITE);
    }
    ov_get_stream_raise(args[0], OV_STREAM_OP_READ);
    int errcode;
    // Without OV_STREAM_RW_ONCE, readinto keeps reading until the range is full, the data ends or
    // the stream has no more for now.
    ov_uint_t out = ov_stream_rw(args[0], p, n, &errcode, OV_STREAM_RW_READ);
    if (errcode != 0) {
        if (errcode == TW_EAGAIN) {
            return ov_const_none;
        }
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint(out);
}

static ov_obj_t stream_write_method(size_t n_args, const ov_obj_t *args) {
    // (self, buf[, max_len]) or (self, buf, off, max_len)
    return stream_transfer(n_args, args, true);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_write_obj, 2, 4, stream_write_method);

static ov_obj_t stream_readinto(size_t n_args, const ov_obj_t *args) { return stream_transfer(n_args, args, false); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_readinto_obj, 2, 4, stream_readinto);

// Reads one byte at a time because there is nowhere to keep bytes taken from beyond the newline.
// The newline stays in the result. A negative max_size means no limit, 0 returns an empty line
// without reading, and the limit counts bytes even for text.
static ov_obj_t stream_unbuffered_readline(size_t n_args, const ov_obj_t *args) {
    ov_obj_t obj = args[0];
    const ov_stream_p_t *stream = ov_get_stream_raise(obj, OV_STREAM_OP_READ);
    ov_int_t max_size = -1;
    if (n_args > 1) {
        max_size = ov_obj_get_int(args[1]);
    }
    vstr_t vstr;
    vstr_init(&vstr, max_size < 0 ? 16 : (size_t)max_size);
    while (max_size < 0 || (ov_int_t)vstr.len < max_size) {
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        ov_uint_t out = stream->read(obj, p, 1, &errcode);
        if (out == OV_STREAM_ERROR) {
            // The byte was added before the read, so it is removed again when nothing arrived to
            // fill it.
            vstr_cut_tail_bytes(&vstr, 1);
            if (errcode == TW_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return ov_const_none;
                }
                // Part of a line has arrived; it is returned without a newline, and a later call
                // continues from there.
                break;
            }
            vstr_clear(&vstr);
            ov_raise_OSError(errcode);
        }
        if (out == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(stream, &vstr);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);

static ov_obj_t stream_unbuffered_readlines(ov_obj_t self) {
    ov_obj_t lines = ov_obj_new_list(0, nullptr);
    for (;;) {
        ov_obj_t line = stream_unbuffered_readline(1, &self);
        // An empty line at the end of the data and None from a stream with nothing ready both stop
        // the loop. A blank line still holds its newline, so it is true and is kept.
        if (!ov_obj_is_true(line)) {
            break;
        }
        ov_obj_list_append(lines, line);
    }
    return lines;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);

ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self) {
    ov_obj_t line = stream_unbuffered_readline(1, &self);
    // The test is the one readlines uses, so iteration also stops when the stream merely has no
    // data yet.
    if (!ov_obj_is_true(line)) {
        return OV_OBJ_STOP_ITERATION;
    }
    return line;
}

static ov_obj_t stream_flush_method(ov_obj_t self) { return ov_stream_flush(self); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_flush_obj, stream_flush_method);

static ov_obj_t stream_close_method(ov_obj_t self) { return ov_stream_close(self); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_close_obj, stream_close_method);

static ov_obj_t stream___exit__(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    // The exception details passed by the with statement are ignored. Closing returns None, which
    // is false, so an exception raised in the block goes on.
    return ov_stream_close(args[0]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream___exit___obj, 4, 4, stream___exit__);

static ov_obj_t stream_seek(size_t n_args, const ov_obj_t *args) {
    ov_get_stream_raise(args[0], OV_STREAM_OP_IOCTL);
    ov_int_t offset = ov_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)ov_obj_get_int(args[2]) : 0;
    // A negative offset is refused only when counting from the start; for the other whence values
    // it is passed on to the stream.
    if (whence == 0 && offset < 0) {
        ov_raise_OSError(TW_EINVAL);
    }
    // Set to 0 because a successful ioctl need not touch it, and the test below reads it whenever
    // the position is -1.
    int errcode = 0;
    int32_t pos = ov_stream_seek(args[0], (int32_t)offset, whence, &errcode);
    if (pos == -1 && errcode != 0) {
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint((ov_uint_t)pos);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_seek_obj, 2, 3, stream_seek);

static ov_obj_t stream_tell(ov_obj_t self) {
    // Moving by 0 from the current position (whence 1) changes nothing and returns where the
    // stream stands.
    ov_obj_t args[3] = {self, OV_OBJ_NEW_SMALL_INT(0), OV_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_tell_obj, stream_tell);
