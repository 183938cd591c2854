// MessagePack packing and unpacking (big-endian numbers and lengths, as the format requires).
//
// Writing: every write goes to the stream's write operation and is repeated until all bytes are
// taken; an error raises OSError, a write that takes nothing raises EOFError. Reading asks for the
// bytes a field needs and repeats until they are there: nothing at all raises EOFError, part of
// them ValueError "short read". Counts and lengths in the stream are never trusted for sizing:
// containers grow as their items arrive (pre-sized up to a small cap), byte strings are read in
// pieces of at most 256 bytes, so a hostile header costs only the bytes really sent. Nesting goes
// by recursion with the C-stack check at every level.
#include "shared-module/msgpack/__init__.h"

#include <string.h>

#include "py/errno_numbers.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"

namespace {

constexpr size_t MSGPACK_PIECE = 256;   // largest single read of a byte string
constexpr size_t MSGPACK_PRESIZE = 16;  // most room made ahead for a dict's announced entries

// One stream for one pack or unpack call. Only the operation for that direction is set and the
// other is null, so the reading and writing helpers must not be mixed on the same object. errcode
// is filled by the stream when it returns OV_STREAM_ERROR.
struct msgpack_stream_t {
    ov_obj_t stream_obj;
    ov_uint_t (*read)(ov_obj_t obj, void *buf, ov_uint_t size, int *errcode);
    ov_uint_t (*write)(ov_obj_t obj, const void *buf, ov_uint_t size, int *errcode);
    int errcode;
};

[[noreturn]] void raise_eof() { ov_raise_obj(ov_obj_new_exception(&ov_type_EOFError)); }

// Fills exactly len bytes or raises, so callers need no result check. len must be at least 1: a
// request for nothing ends with got at zero and would be reported as end of file.
void read_bytes(msgpack_stream_t *s, void *buf_, size_t len) {
    uint8_t *buf = (uint8_t *)buf_;
    size_t got = 0;
    while (got < len) {
        ov_uint_t n = s->read(s->stream_obj, buf + got, len - got, &s->errcode);
        if (n == OV_STREAM_ERROR) {
            ov_raise_OSError(s->errcode);
        }
        // Zero bytes means the stream has ended; the tests after the loop decide between end of
        // file and a short read.
        if (n == 0) {
            break;
        }
        if (n > len - got) {
            n = len - got;  // a stream never hands back more than asked
        }
        got += n;
    }
    if (got == 0) {
        raise_eof();
    }
    if (got < len) {
        ov_raise_ValueError(OV_MSG("short read"));
    }
}

// len_bytes is 1, 2 or 4, which the buffer of four covers. The bytes 01 2C give 1 * 256 + 44 =
// 300.
uint32_t read_size(msgpack_stream_t *s, size_t len_bytes) {
    uint8_t b[4];
    read_bytes(s, b, len_bytes);
    uint32_t v = 0;
    for (size_t i = 0; i < len_bytes; i++) {
        v = (v << 8) | b[i];
    }
    return v;
}

void write_bytes(msgpack_stream_t *s, const void *buf_, size_t len) {
    const uint8_t *buf = (const uint8_t *)buf_;
    // A length of zero never touches the stream, so empty strings and buffers need no special case
    // in pack.
    while (len > 0) {
        ov_uint_t n = s->write(s->stream_obj, buf, len, &s->errcode);
        if (n == OV_STREAM_ERROR) {
            ov_raise_OSError(s->errcode);
        }
        if (n == 0 || n > len) {
            raise_eof();
        }
        buf += n;
        len -= n;
    }
}

void write1(msgpack_stream_t *s, uint8_t b) { write_bytes(s, &b, 1); }

// A code byte followed by value in n big-endian bytes.
void write_code_be(msgpack_stream_t *s, uint8_t code, uint32_t value, size_t n) {
    // The buffer holds the code and at most four value bytes, so n must not exceed 4. Code and
    // value leave in one write. For value 300 and n = 2 the shifts are 8 and 0, giving 01 2C.
    uint8_t b[5];
    b[0] = code;
    for (size_t i = 0; i < n; i++) {
        b[1 + i] = (uint8_t)(value >> (8 * (n - 1 - i)));
    }
    write_bytes(s, b, 1 + n);
}

// Size header: code with 1 length byte, code + 1 with 2, code + 2 with 4.
void write_size(msgpack_stream_t *s, uint8_t code, size_t n) {
    // A string of 300 bytes passes 0xD9 and gets 0xDA 01 2C. This works because the three codes
    // for each kind of data are consecutive.
    if (n < 256) {
        write_code_be(s, code, (uint32_t)n, 1);
    } else if (n < 65536) {
        write_code_be(s, (uint8_t)(code + 1), (uint32_t)n, 2);
    } else {
        write_code_be(s, (uint8_t)(code + 2), (uint32_t)n, 4);
    }
}

void pack_array_header(msgpack_stream_t *s, size_t n) {
    // Up to 15 items the count sits in the low four bits of the code byte itself: three items give
    // 0x93. Arrays have no form with a one-byte length, so write_size does not fit here.
    if (n <= 15) {
        write1(s, (uint8_t)(0x90 | n));
    } else if (n <= 65535) {
        write_code_be(s, 0xDC, (uint32_t)n, 2);
    } else {
        write_code_be(s, 0xDD, (uint32_t)n, 4);
    }
}

void pack_map_header(msgpack_stream_t *s, size_t n) {
    if (n <= 15) {
        write1(s, (uint8_t)(0x80 | n));
    } else if (n <= 65535) {
        write_code_be(s, 0xDE, (uint32_t)n, 2);
    } else {
        write_code_be(s, 0xDF, (uint32_t)n, 4);
    }
}

void pack_int(msgpack_stream_t *s, int32_t v) {
    // Small values are their own code byte: 5 goes out as 0x05 and -5 as 0xFB. The other forms are
    // signed, so 200 does not fit one byte and becomes 0xD1 00 C8.
    if (v >= -31 && v <= 127) {
        write1(s, (uint8_t)(int8_t)v);
    } else if (v >= -128 && v <= 127) {
        write_code_be(s, 0xD0, (uint32_t)v, 1);
    } else if (v >= -32768 && v <= 32767) {
        write_code_be(s, 0xD1, (uint32_t)v, 2);
    } else {
        write_code_be(s, 0xD2, (uint32_t)v, 4);
    }
}

[[noreturn]] void raise_changed_size() { ov_raise_RuntimeError(OV_MSG("container changed size while packing")); }

void pack(ov_obj_t obj, msgpack_stream_t *s, ov_obj_t default_handler) {
    // Containers and default functions lead back into this function, so a deeply nested or
    // self-containing object is stopped here with an exception before the C stack runs out.
    ov_cstack_check();
    if (ov_obj_is_small_int(obj)) {
        pack_int(s, (int32_t)OV_OBJ_SMALL_INT_VALUE(obj));
        return;
    }
    if (ov_obj_is_exact_type(obj, &ov_type_int)) {
        // A heap int whose value fits 32 bits (the 64-bit constructors and the parser may make
        // such ints for small values) is written like a small one.
        int32_t v;
        // An int that needs more than 32 bits is not written here. It leaves the chain of branches
        // and reaches the default handler at the end, like a type without a format of its own.
        if (mpz_as_int_checked(&((ov_obj_int_t *)OV_OBJ_TO_PTR(obj))->mpz, &v)) {
            pack_int(s, v);
            return;
        }
    } else if (ov_obj_is_str(obj)) {
        size_t len;
        const char *data = ov_obj_str_get_data(obj, &len);
        // Up to 31 bytes the length fits the code byte. The length is that of the encoded data in
        // bytes, not the number of characters.
        if (len <= 31) {
            write1(s, (uint8_t)(0xA0 | len));
        } else {
            write_size(s, 0xD9, len);
        }
        write_bytes(s, data, len);
        return;
    } else if (ov_obj_is_exact_type(obj, &mod_msgpack_exttype_type)) {
        mod_msgpack_extype_obj_t *ext = (mod_msgpack_extype_obj_t *)OV_OBJ_TO_PTR(obj);
        ov_buffer_info_t info;
        ov_get_buffer_raise(ext->data, &info, OV_BUFFER_READ);
        // Lengths 1, 2, 4, 8 and 16 have codes that imply the size; for any other length, zero
        // included, the length is written out. The type code follows the header in both cases,
        // then the data.
        switch (info.len) {
            case 1: write1(s, 0xD4); break;
            case 2: write1(s, 0xD5); break;
            case 4: write1(s, 0xD6); break;
            case 8: write1(s, 0xD7); break;
            case 16: write1(s, 0xD8); break;
            default: write_size(s, 0xC7, info.len); break;
        }
        write1(s, (uint8_t)ext->code);
        write_bytes(s, info.buf, info.len);
        return;
    } else if (ov_obj_is_exact_type(obj, &ov_type_tuple) || ov_obj_is_exact_type(obj, &ov_type_list)) {
        size_t n;
        ov_obj_t *items;
        ov_obj_get_array(obj, &n, &items);
        // The header with the count is sent before any item and cannot be taken back. That is why
        // a list that changes size during packing has to raise instead of being written as it is.
        pack_array_header(s, n);
        for (size_t i = 0; i < n; i++) {
            // A default function may change the list: read it again for every item.
            size_t now;
            ov_obj_get_array(obj, &now, &items);
            if (now != n) {
                raise_changed_size();
            }
            pack(items[i], s, default_handler);
        }
        return;
    } else if (ov_obj_is_exact_type(obj, &ov_type_dict)) {
        ov_obj_dict_t *dict = (ov_obj_dict_t *)OV_OBJ_TO_PTR(obj);
        size_t n = dict->map.used;
        pack_map_header(s, n);
        size_t cur = 0;
        size_t written = 0;
        ov_map_elem_t *elem;
        while ((elem = ov_dict_iter_next(dict, &cur)) != nullptr) {
            // Both directions are caught: an entry beyond the announced count or a changed total
            // raises here, and an iteration that ends too early raises after the loop.
            if (written == n || dict->map.used != n) {
                raise_changed_size();
            }
            // Fetched before the key is packed, since packing the key can run a default function
            // that alters the dict under elem.
            ov_obj_t value = elem->value;
            pack(elem->key, s, default_handler);
            pack(value, s, default_handler);
            written++;
        }
        if (written != n) {
            raise_changed_size();
        }
        return;
    } else if (obj == ov_const_none) {
        write1(s, 0xC0);
        return;
    } else if (obj == ov_const_false) {
        write1(s, 0xC2);
        return;
    } else if (obj == ov_const_true) {
        write1(s, 0xC3);
        return;
    } else if (ov_obj_is_float(obj)) {
        // Floats go out in single precision, whatever the width of the runtime's own floats, so
        // some digits may be lost. memcpy takes over the bit pattern without breaking aliasing
        // rules.
        float f = (float)ov_obj_float_get(obj);
        uint32_t bits;
        memcpy(&bits, &f, 4);
        write_code_be(s, 0xCA, bits, 4);
        return;
    } else {
        ov_buffer_info_t info;
        // Tried last among the built-in forms, so strings have already been written as text by
        // then. What remains and offers a readable buffer goes out as a byte string.
        if (ov_get_buffer(obj, &info, OV_BUFFER_READ)) {
            write_size(s, 0xC4, info.len);
            write_bytes(s, info.buf, info.len);
            return;
        }
    }
    if (default_handler == ov_const_none) {
        ov_raise_ValueError(OV_MSG("no default packer"));
    }
    // The result is packed with no handler, so a default function gets one chance per object.
    // Should it return another unsupported object, or a container holding one, a ValueError
    // follows instead of endless recursion.
    pack(ov_call_function_1(default_handler, obj), s, ov_const_none);
}

// A byte string of n bytes from the stream, read in pieces as it arrives.
void read_string(msgpack_stream_t *s, vstr_t *vstr, size_t n) {
    // The first allocation is at most one piece, however long the string claims to be. A length of
    // 600 is read as 256, 256 and 88 bytes. For a length of zero the loop is skipped, which keeps
    // read_bytes from seeing an empty request.
    vstr_init(vstr, n < MSGPACK_PIECE ? n : MSGPACK_PIECE);
    while (n > 0) {
        size_t piece = n < MSGPACK_PIECE ? n : MSGPACK_PIECE;
        char *p = vstr_add_len(vstr, piece);
        read_bytes(s, p, piece);
        n -= piece;
    }
}

ov_obj_t unpack_str(msgpack_stream_t *s, size_t n) {
    vstr_t vstr;
    read_string(s, &vstr, n);
    // The check needs the whole string, because a character may straddle two pieces. The buffer is
    // released before raising, as nobody else holds it.
    if (!ov_utf8_check((const uint8_t *)vstr.buf, vstr.len)) {
        vstr_clear(&vstr);
        ov_raise_msg(&ov_type_UnicodeError, OV_MSG("invalid UTF-8 in input"));
    }
    return ov_obj_new_str_from_vstr(&vstr);
}

ov_obj_t unpack_bytes(msgpack_stream_t *s, size_t n) {
    vstr_t vstr;
    read_string(s, &vstr, n);
    return ov_obj_new_bytes_from_vstr(&vstr);
}

ov_obj_t unpack(msgpack_stream_t *s, ov_obj_t ext_hook, bool use_list);

ov_obj_t unpack_array(msgpack_stream_t *s, size_t n, ov_obj_t ext_hook, bool use_list) {
    // Items are gathered in a list even when a tuple is wanted, since a tuple's size is fixed at
    // creation and n is only a claim until the items have arrived.
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; i++) {
        ov_obj_list_append(list, unpack(s, ext_hook, use_list));
    }
    // Without use_list the array becomes a tuple, which can be hashed and so can serve as a map
    // key if its items can.
    if (use_list) {
        return list;
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_list_get(list, &len, &items);
    return ov_obj_new_tuple(len, items);
}

ov_obj_t unpack_map(msgpack_stream_t *s, size_t n, ov_obj_t ext_hook, bool use_list) {
    ov_obj_t dict = ov_obj_new_dict(n < MSGPACK_PRESIZE ? n : MSGPACK_PRESIZE);
    for (size_t i = 0; i < n; i++) {
        // Key and value are read in separate statements because C++ does not fix the order in
        // which call arguments are evaluated, and the key comes first in the stream.
        ov_obj_t key = unpack(s, ext_hook, use_list);
        ov_obj_t value = unpack(s, ext_hook, use_list);
        // If a key occurs twice, the later value replaces the earlier one, so the dict may end up
        // with fewer than n entries.
        ov_obj_dict_store(dict, key, value);
    }
    return dict;
}

ov_obj_t unpack_ext(msgpack_stream_t *s, size_t n, ov_obj_t ext_hook) {
    // The caller has already taken the length; the type code comes next and is not counted in n.
    // It is signed: the byte 0xFF means type -1.
    uint8_t code;
    read_bytes(s, &code, 1);
    ov_obj_t data = unpack_bytes(s, n);
    ov_obj_t code_obj = OV_OBJ_NEW_SMALL_INT((int8_t)code);
    // With a hook, whatever it returns becomes the unpacked value. Without one the code and data
    // are kept in an ExtType object, which pack can write again.
    if (ext_hook != ov_const_none) {
        return ov_call_function_2(ext_hook, code_obj, data);
    }
    mod_msgpack_extype_obj_t *ext = ov_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    ext->code = (int8_t)code;
    ext->data = data;
    return OV_OBJ_FROM_PTR(ext);
}

uint64_t read_be(msgpack_stream_t *s, size_t n) {
    uint8_t b[8];
    read_bytes(s, b, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v = (v << 8) | b[i];
    }
    return v;
}

ov_obj_t unpack(msgpack_stream_t *s, ov_obj_t ext_hook, bool use_list) {
    ov_cstack_check();
    uint8_t b;
    read_bytes(s, &b, 1);
    // Both ranges are single-byte integers, and the signed cast covers both: 0x05 gives 5 and 0xFB
    // gives -5.
    if (b <= 0x7F || b >= 0xE0) {
        return OV_OBJ_NEW_SMALL_INT((int8_t)b);
    }
    // The range tests build on each other: here b is at least 0x80, so one upper bound is enough,
    // and the low bits hold the count or length. Changing their order would send codes to the
    // wrong branch.
    if (b <= 0x8F) {
        return unpack_map(s, b & 0x0F, ext_hook, use_list);
    }
    if (b <= 0x9F) {
        return unpack_array(s, b & 0x0F, ext_hook, use_list);
    }
    if (b <= 0xBF) {
        return unpack_str(s, b & 0x1F);
    }
    switch (b) {
        case 0xC0: return ov_const_none;
        case 0xC2: return ov_const_false;
        case 0xC3: return ov_const_true;
        case 0xC4:
        case 0xC5:
        // The distance from the first code gives the width of the length field: 0xC4, 0xC5 and
        // 0xC6 mean 1, 2 and 4 bytes. The other families below use the same shift.
        case 0xC6: return unpack_bytes(s, read_size(s, (size_t)1 << (b - 0xC4)));
        case 0xC7:
        case 0xC8:
        case 0xC9: return unpack_ext(s, read_size(s, (size_t)1 << (b - 0xC7)), ext_hook);
        case 0xCA: {
            uint32_t bits = (uint32_t)read_be(s, 4);
            float f;
            memcpy(&f, &bits, 4);
            return ov_obj_new_float(f);
        }
        case 0xCB: {
            uint64_t bits = read_be(s, 8);
            double d;
            memcpy(&d, &bits, 8);
            return ov_obj_new_float((ov_float_t)d);
        }
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF: return ov_obj_new_int_from_ull(read_be(s, (size_t)1 << (b - 0xCC)));
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            size_t n = (size_t)1 << (b - 0xD0);
            uint64_t v = read_be(s, n);
            // Shorter values need their sign carried into the upper bits: the single byte 0xFE
            // becomes (0xFE ^ 0x80) - 0x80 = -2. Eight-byte values already fill the variable.
            if (n < 8) {
                uint64_t sign = (uint64_t)1 << (8 * n - 1);
                v = (v ^ sign) - sign;  // sign-extend
            }
            return ov_obj_new_int_from_ll((long long)v);
        }
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        // Here the shift gives the data length itself, from 1 up to 16 bytes, and no length field
        // is read.
        case 0xD8: return unpack_ext(s, (size_t)1 << (b - 0xD4), ext_hook);
        case 0xD9:
        case 0xDA:
        case 0xDB: return unpack_str(s, read_size(s, (size_t)1 << (b - 0xD9)));
        case 0xDC:
        case 0xDD: return unpack_array(s, read_size(s, b == 0xDC ? 2 : 4), ext_hook, use_list);
        case 0xDE:
        case 0xDF: return unpack_map(s, read_size(s, b == 0xDE ? 2 : 4), ext_hook, use_list);
        // Only 0xC1 arrives here, as every other code byte has been handled above.
        default: ov_raise_ValueError(OV_MSG("Invalid format"));
    }
}

}  // namespace

void common_hal_msgpack_pack(ov_obj_t obj, ov_obj_t stream, ov_obj_t default_handler) {
    // The write operation is looked up before anything is packed, so an unsuitable stream is
    // refused before the first byte goes out. An exception later on leaves the bytes already
    // written in the stream.
    msgpack_stream_t s = {stream, nullptr, ov_get_stream_raise(stream, OV_STREAM_OP_WRITE)->write, 0};
    pack(obj, &s, default_handler);
}

ov_obj_t common_hal_msgpack_unpack(ov_obj_t stream, ov_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = {stream, ov_get_stream_raise(stream, OV_STREAM_OP_READ)->read, nullptr, 0};
    // Reads exactly one object and nothing beyond it, so repeated calls can take several objects
    // from the same stream one after another.
    return unpack(&s, ext_hook, use_list);
}
