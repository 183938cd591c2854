// The test program's start: heap, Python stack and C-stack top set up before any test runs, so
// the collector scans every test frame; then the helpers declared in py_env.h.
#include "py_env.h"

#include "py/gc.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Static storage keeps the heap in place for the whole run; main() gives its start and end to
// gc_init.
alignas(16) uint8_t test_heap[768 * 1024];
alignas(8) uint8_t test_pystack[16 * 1024];

// The length comes from the vstr, not from a terminator, so zero bytes inside the text are kept. A
// null buffer is swapped for "" because std::string must not be built from a null pointer.
std::string vstr_text(vstr_t *vstr) { return std::string(vstr->buf == nullptr ? "" : vstr->buf, vstr->len); }

}  // namespace

int main(int argc, char **argv) {
    ov_stack_ctrl_init();
    ov_stack_set_limit(1024 * 1024);
    // gc_init and ov_pystack_init take a start and an end pointer, so sizeof keeps both ranges
    // right if an array is resized. Both calls come before ov_init, which may already need them.
    gc_init(test_heap, test_heap + sizeof(test_heap));
    ov_pystack_init(test_pystack, test_pystack + sizeof(test_pystack));
    ov_init();
    testing::InitGoogleTest(&argc, argv);
    // The result is held back so that the collection count can be printed after the last test and
    // the exit code still reports failures.
    int result = RUN_ALL_TESTS();
    printf("heap collections: %u\n", (unsigned)gc_collect_count());
    return result;
}

std::string repr(ov_obj_t o, ov_print_kind_t kind) {
    vstr_t vstr;
    ov_print_t print;
    // 16 is only the starting size; the buffer grows as the printer writes. The host string is
    // built after printing ends, so an exception raised while printing skips no destructor here.
    vstr_init_print(&vstr, 16, &print);
    ov_obj_print_helper(&print, o, kind);
    return vstr_text(&vstr);
}

std::string json(ov_obj_t o, const char *item_sep, const char *key_sep) {
    vstr_t vstr;
    ov_print_ext_t ext;
    vstr_init_print(&vstr, 16, &ext.base);
    // The print call receives only &ext.base, so the separators have to be set in the enclosing
    // ext before it runs.
    ext.item_separator = item_sep;
    ext.key_separator = key_sep;
    ov_obj_print_helper(&ext.base, o, PRINT_JSON);
    return vstr_text(&vstr);
}

std::string describe_exception(ov_obj_t exc) {
    std::string out = ov_obj_get_type_str(exc);
    std::string msg = repr(exc, PRINT_STR);
    if (!msg.empty()) {
        out += ": " + msg;
    }
    return out;
}

std::string raises(const std::function<void()> &fn) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set and comes back nonzero when fn raises. nlr_pop
    // belongs to the normal path only, as a raise has already taken the handler off.
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return "";
    }
    return describe_exception(OV_OBJ_FROM_PTR(nlr.ret_val));
}

ov_obj_t int_of(const char *text) { return ov_parse_num_integer(text, strlen(text), 10, nullptr); }

ov_obj_t str_of(const char *text) { return ov_obj_new_str(text, strlen(text)); }

ov_obj_t bytes_of(const std::string &b) { return ov_obj_new_bytes((const uint8_t *)b.data(), b.size()); }

ov_obj_t tuple_of(std::initializer_list<ov_obj_t> items) { return ov_obj_new_tuple(items.size(), items.begin()); }

ov_obj_t list_of(std::initializer_list<ov_obj_t> items) {
    // The items of an initializer list are const but the constructor takes a plain pointer; the
    // cast holds only while that call just reads them.
    return ov_obj_new_list(items.size(), const_cast<ov_obj_t *>(items.begin()));
}

ov_obj_t small(ov_int_t v) { return OV_OBJ_NEW_SMALL_INT(v); }

// Call arguments are laid out on the C stack, where the collector sees them: positional words,
// then keyword name/value pairs.
#define MAX_TEST_ARGS (32)

// The array needs room for pos.size() + 2 * kw.size() words: two positional arguments and one
// keyword fill four.
static size_t lay_out_args(ov_obj_t *args, ov_args_t pos, ov_kwargs_t kw) {
    size_t n = 0;
    for (ov_obj_t o : pos) {
        args[n++] = o;
    }
    for (const auto &k : kw) {
        args[n++] = OV_OBJ_NEW_QSTR(qstr_from_str(k.first));
        args[n++] = k.second;
    }
    return n;
}

ov_obj_t call_method(ov_obj_t obj, const char *name, ov_args_t pos, ov_kwargs_t kw) {
    ov_obj_t args[MAX_TEST_ARGS + 2];
    // The first two words are left for ov_load_method, which puts the method and its self there.
    // For pop("x", 0) the arguments land in args[2] and args[3].
    lay_out_args(args + 2, pos, kw);
    ov_load_method(obj, qstr_from_str(name), args);
    // The keyword count is in pairs, not words.
    return ov_call_method_n_kw(pos.size(), kw.size(), args);
}

ov_obj_t call_type(const ov_obj_type_t *type, ov_args_t pos, ov_kwargs_t kw) {
    ov_obj_t args[MAX_TEST_ARGS];
    lay_out_args(args, pos, kw);
    return ov_call_function_n_kw(OV_OBJ_FROM_PTR(type), pos.size(), kw.size(), args);
}

ov_obj_t call_fun(const void *fun, ov_args_t pos) {
    ov_obj_t args[MAX_TEST_ARGS];
    lay_out_args(args, pos, {});
    return ov_call_function_n_kw(OV_OBJ_FROM_PTR(fun), pos.size(), 0, args);
}

ov_obj_t keep_alive(ov_obj_t o) {
    ov_obj_t roots_key = OV_OBJ_NEW_QSTR(qstr_from_str("__test_roots__"));
    ov_obj_t main_dict = OV_OBJ_FROM_PTR(&OV_STATE_VM(dict_main));
    // The roots are one list in the main module's dict, which the collector reaches. The first
    // call creates it and later calls append to it.
    ov_map_elem_t *elem = ov_map_lookup(&OV_STATE_VM(dict_main).map, roots_key, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_obj_dict_store(main_dict, roots_key, ov_obj_new_list(0, nullptr));
        // Looked up again because the store may have moved the table, and elem was null in any
        // case.
        elem = ov_map_lookup(&OV_STATE_VM(dict_main).map, roots_key, OV_MAP_LOOKUP);
    }
    ov_obj_list_append(elem->value, o);
    return o;
}

ov_obj_t binop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) { return ov_binary_op(op, a, b); }

// The function object lives on the collected heap, so a caller that keeps it beyond its own frame
// must root it.
ov_obj_t native_fun1(ov_obj_t (*fn)(ov_obj_t)) {
    ov_obj_fun_builtin_fixed_t *f = m_new_obj(ov_obj_fun_builtin_fixed_t);
    f->base.type = &ov_type_fun_builtin_1;
    f->fun._1 = fn;
    return OV_OBJ_FROM_PTR(f);
}

void collect_garbage() { gc_collect(); }
