// orv-cross: compiles a Python file with the firmware's own compiler (the same 32-bit build) and
// writes the precompiled .orv file that the board imports without compiling.
//
//   orv-cross [-o OUT.orv] FILE.py
//
// The raw codes do not record the length of their function data, so the tool notes the size of
// every collected-heap block as it is allocated or resized (the linker routes gc_alloc and
// gc_realloc through the wrappers below); the emitter trims each function's data to its exact
// length before it hands it over. A block that is still reachable was never freed, so its last
// record is its size.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parsenum.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_api.h"

// The compiler prints nothing; a stray print goes to standard error, never into the file.
extern "C++" const ov_obj_base_t ov_sys_stdout_obj = {nullptr};
void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    (void)self;
    fwrite(buf, 1, len, stderr);
}
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) { fwrite(str, 1, len, stderr); }
// The console's input side as well: this program is the whole console (no input, nothing to poll).
int ov_hal_stdin_rx_chr(void) { return 4; }
uintptr_t ov_hal_stdio_poll(uintptr_t) { return 0; }

namespace {

std::unordered_map<const void *, size_t> block_size;

}  // namespace

// The wrapped names are the mangled ones of gc_alloc(size_t, unsigned) and gc_realloc(void *,
// size_t, bool) on this 32-bit build.
extern "C" void *__real__Z8gc_allocjj(size_t n_bytes, unsigned int alloc_flags);
extern "C" void *__real__Z10gc_reallocPvjb(void *ptr, size_t n_bytes, bool allow_move);
extern "C" void *__wrap__Z8gc_allocjj(size_t n_bytes, unsigned int alloc_flags) {
    void *p = __real__Z8gc_allocjj(n_bytes, alloc_flags);
    if (p != nullptr) {
        block_size[p] = n_bytes;
    }
    return p;
}
extern "C" void *__wrap__Z10gc_reallocPvjb(void *ptr, size_t n_bytes, bool allow_move) {
    void *p = __real__Z10gc_reallocPvjb(ptr, n_bytes, allow_move);
    if (p != nullptr) {
        block_size[p] = n_bytes;
    }
    return p;
}

namespace {

constexpr size_t kHeapBytes = 8 * 1024 * 1024;
constexpr size_t kPystackBytes = 16 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[kPystackBytes];

struct writer_t {
    std::string out;
    std::string error;

    void put_byte(unsigned b) { out.push_back((char)(uint8_t)b); }
    void put_uint(uint32_t v) {
        byte buf[8];
        size_t n = ov_bc_put_uint(buf, v);
        out.append((const char *)buf, n);
    }
    void put_bytes(const void *p, size_t n) { out.append((const char *)p, n); }
};

void append_to_string(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

std::string repr_of(ov_obj_t o) {
    std::string s;
    ov_print_t print = {&s, append_to_string};
    ov_obj_print_helper(&print, o, PRINT_REPR);
    return s;
}

// Shortest text (up to 9 digits) that the firmware's own parser turns back into the same float.
bool float_text(ov_float_t f, const char *suffix, std::string *text) {
    for (int digits = 6; digits <= 9; digits++) {
        char buf[48];
        snprintf(buf, sizeof buf, "%.*g%s", digits, (double)f, suffix);
        ov_obj_t back = ov_parse_num_decimal(buf, strlen(buf), *suffix != 0, *suffix != 0, nullptr);
        ov_float_t g;
        if (*suffix != 0) {
            ov_float_t re;
            ov_obj_complex_get(back, &re, &g);
        } else {
            g = ov_obj_float_get(back);
        }
        if (memcmp(&g, &f, sizeof f) == 0) {
            *text = buf;
            return true;
        }
    }
    return false;
}

void put_text_entry(writer_t *w, unsigned kind, const std::string &text) {
    w->put_byte(kind);
    w->put_uint((uint32_t)text.size());
    w->put_bytes(text.data(), text.size());
}

bool write_obj(writer_t *w, ov_obj_t o) {
    if (o == ov_const_none) {
        w->put_byte(OV_PERSISTENT_OBJ_NONE);
    } else if (o == ov_const_false) {
        w->put_byte(OV_PERSISTENT_OBJ_FALSE);
    } else if (o == ov_const_true) {
        w->put_byte(OV_PERSISTENT_OBJ_TRUE);
    } else if (o == ov_const_ellipsis) {
        w->put_byte(OV_PERSISTENT_OBJ_ELLIPSIS);
    } else if (ov_obj_is_int(o)) {
        put_text_entry(w, OV_PERSISTENT_OBJ_INT, repr_of(o));
    } else if (ov_obj_is_float(o)) {
        std::string text;
        if (!float_text(ov_obj_float_get(o), "", &text)) {
            w->error = "float constant has no exact text form";
            return false;
        }
        put_text_entry(w, OV_PERSISTENT_OBJ_FLOAT, text);
    } else if (ov_obj_is_exact_type(o, &ov_type_complex)) {
        ov_float_t re, im;
        ov_obj_complex_get(o, &re, &im);
        std::string text;
        if (re != 0 || !float_text(im, "j", &text)) {
            w->error = "complex constant has no text form";
            return false;
        }
        put_text_entry(w, OV_PERSISTENT_OBJ_COMPLEX, text);
    } else if (ov_obj_is_str(o) || ov_obj_is_exact_type(o, &ov_type_bytes)) {
        size_t len;
        const char *data = ov_obj_str_get_data(o, &len);
        w->put_byte(ov_obj_is_str(o) ? OV_PERSISTENT_OBJ_STR : OV_PERSISTENT_OBJ_BYTES);
        w->put_uint((uint32_t)len);
        w->put_bytes(data, len);
        w->put_byte(0);
    } else if (ov_obj_is_exact_type(o, &ov_type_tuple)) {
        size_t n;
        ov_obj_t *items;
        ov_obj_tuple_get(o, &n, &items);
        w->put_byte(OV_PERSISTENT_OBJ_TUPLE);
        w->put_uint((uint32_t)n);
        for (size_t i = 0; i < n; i++) {
            if (!write_obj(w, items[i])) {
                return false;
            }
        }
    } else {
        w->error = "constant of type " + repr_of(OV_OBJ_FROM_PTR(ov_obj_get_type(o))) + " cannot be stored";
        return false;
    }
    return true;
}

struct function_t {
    const byte *fun_data;
    uint32_t len;
    uint32_t n_children;
};

// Collects the functions depth first with their lengths and child counts, and the highest qstr
// and constant index any of them reaches (the tables hold exactly what the code names).
bool collect(writer_t *w, const byte *fun_data, ov_raw_code_t *const *children, std::vector<function_t> *funs,
             uint32_t *n_qstr, uint32_t *n_obj) {
    auto it = block_size.find(fun_data);
    if (it == block_size.end()) {
        w->error = "internal error: function data of unknown length";
        return false;
    }
    uint32_t len = (uint32_t)it->second;
    ov_bc_prelude_t pr;
    if (!ov_bc_decode_prelude(fun_data, fun_data + len, &pr)) {
        w->error = "internal error: undecodable function data";
        return false;
    }
    auto see_qstr = [&](uint32_t i) { *n_qstr = i + 1 > *n_qstr ? i + 1 : *n_qstr; };
    see_qstr(pr.name_idx);
    const byte *p = pr.arg_names;
    for (uint32_t i = 0; i < pr.sig.n_pos_args + pr.sig.n_kwonly_args; i++) {
        see_qstr(ov_decode_uint(&p));
    }
    uint32_t n_children = 0;
    uint32_t code_len = (uint32_t)(fun_data + len - pr.code);
    ov_bc_insn_t in;
    for (uint32_t off = 0; off < code_len; off += in.len) {
        if (!ov_bc_decode_insn(pr.code, code_len, off, &in)) {
            w->error = "internal error: undecodable bytecode";
            return false;
        }
        if (in.fmt == OV_BC_FMT_QSTR) {
            see_qstr(in.arg);
        } else if (in.fmt == OV_BC_FMT_CONST) {
            *n_obj = in.arg + 1 > *n_obj ? in.arg + 1 : *n_obj;
        } else if (in.fmt == OV_BC_FMT_CHILD || in.fmt == OV_BC_FMT_CHILD_BYTE) {
            n_children = in.arg + 1 > n_children ? in.arg + 1 : n_children;
        }
    }
    funs->push_back({fun_data, len, n_children});
    for (uint32_t i = 0; i < n_children; i++) {
        if (!collect(w, children[i]->fun_data, children[i]->children, funs, n_qstr, n_obj)) {
            return false;
        }
    }
    return true;
}

bool write_module(writer_t *w, ov_obj_t module_fun) {
    ov_obj_fun_bc_t *fun = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(module_fun);
    const ov_module_context_t *ctx = fun->context;
    std::vector<function_t> funs;
    uint32_t n_qstr = 1, n_obj = 0;  // entry 0, the source file, is always there
    if (!collect(w, fun->bytecode, fun->child_table, &funs, &n_qstr, &n_obj)) {
        return false;
    }
    w->put_byte(OV_PERSISTENT_MAGIC);
    w->put_byte(OV_PERSISTENT_VERSION);
    w->put_byte(0);  // plain bytecode, no native architecture
    w->put_byte(OV_PERSISTENT_SMALL_INT_BITS);
    w->put_uint(n_qstr);
    w->put_uint(n_obj);
    for (uint32_t i = 0; i < n_qstr; i++) {
        qstr q = ctx->constants.qstr_table[i];
        if (q != 0 && q < OV_QSTR_FIRST_POOL_LEN) {
            w->put_uint((uint32_t)(q << 1) | 1);
        } else {
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            w->put_uint((uint32_t)(len << 1));
            w->put_bytes(data, len);
            w->put_byte(0);
        }
    }
    for (uint32_t i = 0; i < n_obj; i++) {
        if (!write_obj(w, ctx->constants.obj_table[i])) {
            return false;
        }
    }
    // Depth first, as collected: each entry is followed by its children.
    struct emit_t {
        writer_t *w;
        const std::vector<function_t> *funs;
        size_t next;
        void one() {
            const function_t &f = (*funs)[next++];
            w->put_uint((f.len << 3) | (f.n_children ? 4 : 0));
            w->put_bytes(f.fun_data, f.len);
            if (f.n_children != 0) {
                w->put_uint(f.n_children);
                for (uint32_t i = 0; i < f.n_children; i++) {
                    one();
                }
            }
        }
    } emit = {w, &funs, 0};
    emit.one();
    return true;
}

std::string read_file(const char *path, bool *ok) {
    std::string data;
    FILE *f = fopen(path, "rb");
    *ok = f != nullptr;
    if (f == nullptr) {
        return data;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
    }
    fclose(f);
    return data;
}

void print_to_stderr(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stderr);
}

}  // namespace

int main(int argc, char **argv) {
    const char *in_path = nullptr;
    const char *out_arg = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_arg = argv[++i];
        } else if (argv[i][0] == '-' || in_path != nullptr) {
            fprintf(stderr, "usage: orv-cross [-o OUT.orv] FILE.py\n");
            return 2;
        } else {
            in_path = argv[i];
        }
    }
    if (in_path == nullptr) {
        fprintf(stderr, "usage: orv-cross [-o OUT.orv] FILE.py\n");
        return 2;
    }
    std::string out_path;
    if (out_arg != nullptr) {
        out_path = out_arg;
    } else {
        out_path = in_path;
        if (out_path.size() > 3 && out_path.compare(out_path.size() - 3, 3, ".py") == 0) {
            out_path.resize(out_path.size() - 3);
        }
        out_path += ".orv";
    }
    bool ok;
    std::string source = read_file(in_path, &ok);
    if (!ok) {
        perror(in_path);
        return 2;
    }

    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    gc_init(heap, heap + sizeof(heap));
    ov_pystack_init(pystack, pystack + sizeof(pystack));
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    ov_stack_set_top((char *)addr + size);
    ov_stack_set_limit(size > (1 << 20) ? (1 << 20) : size - 64 * 1024);
    qstr_init();
    ov_init();

    const char *base = strrchr(in_path, '/');
    writer_t w;
    volatile int status = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex =
            ov_lexer_new_from_str_len(qstr_from_str(base ? base + 1 : in_path), source.data(), source.size(), 0);
        ov_obj_t module_fun = ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, nullptr, nullptr);
        // The list of functions below lives on the host heap, which the collector does not see:
        // the module function stays reachable from the interpreter's globals while it is written.
        ov_obj_t keep = ov_obj_new_dict(1);
        ov_obj_dict_store(keep, OV_OBJ_NEW_QSTR(OV_QSTR___main__), module_fun);
        ov_globals_set((ov_obj_dict_t *)OV_OBJ_TO_PTR(keep));
        if (!write_module(&w, module_fun)) {
            fprintf(stderr, "orv-cross: %s: %s\n", in_path, w.error.c_str());
            status = 1;
        }
        nlr_pop();
    } else {
        const ov_print_t err = {nullptr, print_to_stderr};
        ov_obj_print_exception(&err, OV_OBJ_FROM_PTR(nlr.ret_val));
        status = 1;
    }
    if (status == 0) {
        FILE *f = fopen(out_path.c_str(), "wb");
        if (f == nullptr || fwrite(w.out.data(), 1, w.out.size(), f) != w.out.size() || fclose(f) != 0) {
            perror(out_path.c_str());
            status = 2;
        }
    }
    ov_deinit();
    gc_deinit();
    return status;
}
