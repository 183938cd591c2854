// The json module: dumps/dump print through the print engine's JSON kind; loads/load run an
// iterative parser that keeps its own stack of open containers (no C recursion per level).
//
// The reader is lenient on purpose: commas and colons count as white space wherever they stand,
// a closing bracket closes whatever container is open, and load stops after the first complete
// value, having read at most one byte beyond it. Strings are checked: \u escapes must be four hex
// digits, surrogate halves must pair up (a pair becomes its one code point), and the bytes must be
// well-formed UTF-8, so every str made here is valid.
#include <string.h>

#include "py/errno_numbers.h"
#include "py/misc.h"
#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"

namespace {

constexpr size_t JSON_CHUNK = 64;  // bytes asked of a readinto source at a time
constexpr int JSON_END = -1;       // cur at end of input

// A byte source: a memory buffer (loads), a stream read one byte at a time, or readinto calls.
struct json_stream_t {
    ov_obj_t stream_obj;
    ov_uint_t (*read)(ov_obj_t obj, void *buf, ov_uint_t size, int *errcode);
    int errcode;
    ov_obj_t python_readinto[3];  // bound readinto and its argument (method-call form)
    ov_obj_t bytearray_obj;       // the chunk buffer handed to readinto (on the heap)
    const uint8_t *chunk;
    size_t start;
    size_t end;
    int cur;
    uint8_t byte;  // the chunk of a stream source
};

[[noreturn]] void json_syntax_error() { ov_raise_ValueError(OV_MSG("syntax error in JSON")); }

// Refills the chunk and returns its first byte, or JSON_END.
int json_refill(json_stream_t *s) {
    if (s->read != nullptr) {
        uint8_t *one = &s->byte;
        ov_uint_t n = s->read(s->stream_obj, one, 1, &s->errcode);
        if (n == OV_STREAM_ERROR) {
            ov_raise_OSError(s->errcode);
        }
        if (n == 0) {
            return JSON_END;
        }
        s->chunk = one;
        s->start = 1;
        s->end = 1;
        return one[0];
    }
    if (s->python_readinto[0] == OV_OBJ_NULL) {
        return JSON_END;  // a memory buffer has no more
    }
    ov_obj_t dest[3] = {s->python_readinto[0], s->python_readinto[1], s->bytearray_obj};
    ov_obj_t ret = ov_call_method_n_kw(1, 0, dest);
    if (ret == ov_const_none) {
        ov_raise_OSError(TW_EAGAIN);
    }
    ov_int_t n = ov_obj_get_int(ret);
    // The source may have resized the buffer: read its place and length again, and never trust
    // a count beyond what it holds.
    ov_buffer_info_t info;
    ov_get_buffer_raise(s->bytearray_obj, &info, OV_BUFFER_READ);
    if (n < 0 || (size_t)n > info.len || (size_t)n > JSON_CHUNK) {
        ov_raise_ValueError_varg(OV_MSG("readinto returned invalid length %d"), (int)n);
    }
    if (n == 0) {
        return JSON_END;
    }
    s->chunk = (const uint8_t *)info.buf;
    s->start = 1;
    s->end = (size_t)n;
    return s->chunk[0];
}

inline void json_next(json_stream_t *s) {
    if (s->start < s->end) {
        s->cur = s->chunk[s->start++];
    } else if (s->cur != JSON_END) {
        s->cur = json_refill(s);
    }
}

inline bool json_is_hex(int c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline unsigned json_hex_value(int c) { return c <= '9' ? (unsigned)(c - '0') : (unsigned)((c | 0x20) - 'a' + 10); }

// Reads the four hex digits after "\u"; on return cur is the last digit.
unsigned json_read_u4(json_stream_t *s) {
    unsigned v = 0;
    for (int i = 0; i < 4; i++) {
        json_next(s);
        if (!json_is_hex(s->cur)) {
            json_syntax_error();
        }
        v = (v << 4) | json_hex_value(s->cur);
    }
    return v;
}

// The body of a string; cur is the byte after the opening quote. Leaves cur after the closing one.
ov_obj_t json_read_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    for (;;) {
        int c = s->cur;
        if (c == JSON_END) {
            json_syntax_error();
        }
        if (c == '"') {
            json_next(s);
            break;
        }
        if (c == '\\') {
            json_next(s);
            c = s->cur;
            switch (c) {
                case JSON_END: json_syntax_error();
                case 'b': c = 0x08; break;
                case 'f': c = 0x0C; break;
                case 'n': c = 0x0A; break;
                case 'r': c = 0x0D; break;
                case 't': c = 0x09; break;
                case 'u': {
                    unsigned cp = json_read_u4(s);
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        json_syntax_error();  // a low half with no high half before it
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        json_next(s);
                        if (s->cur != '\\') {
                            json_syntax_error();
                        }
                        json_next(s);
                        if (s->cur != 'u') {
                            json_syntax_error();
                        }
                        unsigned low = json_read_u4(s);
                        if (low < 0xDC00 || low > 0xDFFF) {
                            json_syntax_error();
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    vstr_add_char(vstr, cp);
                    json_next(s);
                    continue;
                }
                default: break;  // any other byte stands for itself
            }
        }
        vstr_add_byte(vstr, (uint8_t)c);
        json_next(s);
    }
    if (!ov_utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        json_syntax_error();
    }
    return ov_obj_new_str(vstr->buf, vstr->len);
}

inline bool json_is_number_byte(int c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A number whose first byte c was taken; cur is the byte after it.
ov_obj_t json_read_number(json_stream_t *s, vstr_t *vstr, int c) {
    vstr_reset(vstr);
    vstr_add_byte(vstr, (uint8_t)c);
    bool flt = false;
    while (json_is_number_byte(s->cur)) {
        flt |= s->cur == '.' || s->cur == 'e' || s->cur == 'E';
        vstr_add_byte(vstr, (uint8_t)s->cur);
        json_next(s);
    }
    if (flt) {
        return ov_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return ov_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

// Parses one value. whole: the rest of the input must be white space (loads).
ov_obj_t json_parse(json_stream_t *s, bool whole) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    ov_obj_t stack = OV_OBJ_NULL;  // list of the outer open containers, made on first use
    ov_obj_t stack_top = OV_OBJ_NULL;
    bool top_is_list = false;
    ov_obj_t stack_key = OV_OBJ_NULL;
    ov_obj_t result;
    s->cur = 0;
    json_next(s);
    for (;;) {
        if (s->cur == JSON_END) {
            json_syntax_error();
        }
        int c = s->cur;
        json_next(s);
        ov_obj_t next;
        bool enter = false;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':': continue;
            case 'n':
            case 't':
            case 'f': {
                const char *rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
                for (; *rest != '\0'; rest++) {
                    if (s->cur != *rest) {
                        json_syntax_error();
                    }
                    json_next(s);
                }
                next = c == 'n' ? ov_const_none : ov_obj_new_bool(c == 't');
                break;
            }
            case '"': next = json_read_string(s, &vstr); break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': next = json_read_number(s, &vstr, c); break;
            case '[':
                next = ov_obj_new_list(0, nullptr);
                enter = true;
                break;
            case '{':
                next = ov_obj_new_dict(0);
                enter = true;
                break;
            case ']':
            case '}': {
                if (stack_top == OV_OBJ_NULL) {
                    json_syntax_error();
                }
                size_t depth = 0;
                ov_obj_t *items = nullptr;
                if (stack != OV_OBJ_NULL) {
                    ov_obj_list_get(stack, &depth, &items);
                }
                if (depth == 0) {
                    result = stack_top;
                    goto done;
                }
                stack_top = items[depth - 1];
                items[depth - 1] = OV_OBJ_NULL;
                ov_obj_list_set_len(stack, depth - 1);
                top_is_list = ov_obj_is_exact_type(stack_top, &ov_type_list);
                stack_key = OV_OBJ_NULL;
                continue;
            }
            default: json_syntax_error();
        }
        // Place the value in the open container.
        if (stack_top == OV_OBJ_NULL) {
            if (!enter) {
                result = next;
                goto done;
            }
        } else if (top_is_list) {
            ov_obj_list_append(stack_top, next);
        } else if (stack_key == OV_OBJ_NULL) {
            if (enter) {
                json_syntax_error();  // a container cannot be a key
            }
            stack_key = next;
        } else {
            ov_obj_dict_store(stack_top, stack_key, next);
            stack_key = OV_OBJ_NULL;
        }
        if (enter) {
            if (stack_top != OV_OBJ_NULL) {
                if (stack == OV_OBJ_NULL) {
                    stack = ov_obj_new_list(0, nullptr);
                }
                ov_obj_list_append(stack, stack_top);
            }
            stack_top = next;
            top_is_list = ov_obj_is_exact_type(next, &ov_type_list);
            stack_key = OV_OBJ_NULL;
        }
    }
done:
    if (whole) {
        while (s->cur != JSON_END && unichar_isspace((unichar)s->cur)) {
            json_next(s);
        }
        if (s->cur != JSON_END) {
            json_syntax_error();
        }
    }
    vstr_clear(&vstr);
    return result;
}

// ---- writing ----

// Print sink of dump: writes everything or raises (a stream that takes nothing, or a try-again
// from a non-blocking stream, would otherwise lose text silently).
void json_write_all(void *self, const char *buf, size_t len) {
    ov_obj_t obj = OV_OBJ_FROM_PTR(self);
    const ov_stream_p_t *stream = ov_get_stream(obj);
    while (len > 0) {
        int errcode;
        ov_uint_t n = stream->write(obj, buf, len, &errcode);
        if (n == OV_STREAM_ERROR) {
            ov_raise_OSError(errcode);
        }
        if (n == 0 || n > len) {
            ov_raise_obj(ov_obj_new_exception(&ov_type_EOFError));
        }
        buf += n;
        len -= n;
    }
}

const char *json_separator(ov_obj_t o) {
    if (!ov_obj_is_str(o)) {
        ov_raise_TypeError_varg(OV_MSG("can't convert '%q' object to %q implicitly"), (qstr)ov_obj_get_type(o)->name,
                                (qstr)OV_QSTR_str);
    }
    return ov_obj_str_get_str(o);
}

void json_set_separators(ov_print_ext_t *pe, ov_obj_t separators) {
    if (separators == ov_const_none) {
        pe->item_separator = ", ";
        pe->key_separator = ": ";
        return;
    }
    ov_obj_t *items;
    ov_obj_get_array_fixed_n(separators, 2, &items);
    pe->item_separator = json_separator(items[0]);
    pe->key_separator = json_separator(items[1]);
}

enum { ARG_separators };
const ov_arg_t json_dump_args[] = {
    {OV_QSTR_separators, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
};

ov_obj_t json_dumps(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    ov_arg_val_t args[OV_ARRAY_SIZE(json_dump_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(json_dump_args), json_dump_args, args);
    ov_print_ext_t pe;
    json_set_separators(&pe, args[ARG_separators].u_obj);
    vstr_t vstr;
    vstr_init_print(&vstr, 8, &pe.base);
    ov_obj_print_helper(&pe.base, pos_args[0], PRINT_JSON);
    return ov_obj_new_str_from_vstr(&vstr);
}
OV_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

ov_obj_t json_dump(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    ov_arg_val_t args[OV_ARRAY_SIZE(json_dump_args)];
    ov_arg_parse_all(n_args - 2, pos_args + 2, kw_args, OV_ARRAY_SIZE(json_dump_args), json_dump_args, args);
    ov_obj_t stream = pos_args[1];
    ov_get_stream_raise(stream, OV_STREAM_OP_WRITE);
    ov_print_ext_t pe;
    json_set_separators(&pe, args[ARG_separators].u_obj);
    pe.base.data = OV_OBJ_TO_PTR(stream);
    pe.base.print_strn = json_write_all;
    ov_obj_print_helper(&pe.base, pos_args[0], PRINT_JSON);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---- reading ----

ov_obj_t json_loads(ov_obj_t text) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(text, &info, OV_BUFFER_READ);
    json_stream_t s = {};
    s.chunk = (const uint8_t *)info.buf;
    s.start = 0;
    s.end = info.len;
    return json_parse(&s, true);
}
OV_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

ov_obj_t json_load(ov_obj_t source) {
    json_stream_t s = {};
    s.stream_obj = source;
    if (ov_get_stream(source) != nullptr) {
        s.read = ov_get_stream_raise(source, OV_STREAM_OP_READ)->read;
    } else {
        ov_load_method(source, OV_QSTR_readinto, s.python_readinto);
        s.bytearray_obj = ov_obj_new_bytearray_of_zeros(JSON_CHUNK);
    }
    return json_parse(&s, false);
}
OV_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

}  // namespace

static const ov_rom_map_elem_t ov_module_json_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_json)}, {OV_ROM_QSTR(OV_QSTR_dump), OV_ROM_PTR(&json_dump_obj)},
    {OV_ROM_QSTR(OV_QSTR_dumps), OV_ROM_PTR(&json_dumps_obj)},  {OV_ROM_QSTR(OV_QSTR_load), OV_ROM_PTR(&json_load_obj)},
    {OV_ROM_QSTR(OV_QSTR_loads), OV_ROM_PTR(&json_loads_obj)},
};
static OV_DEFINE_CONST_DICT(ov_module_json_globals, ov_module_json_globals_table);
extern const ov_obj_module_t ov_module_json;
OV_DEFINE_CONST_MODULE(ov_module_json, ov_module_json_globals);
OV_REGISTER_EXTENSIBLE_MODULE(OV_QSTR_json, ov_module_json);
