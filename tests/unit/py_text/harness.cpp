// Interpreter environment and helpers for the text and number tests.
#include "harness.h"

#include <cstring>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/argcheck.h"

extern const ov_obj_dict_t ov_obj_bytearray_locals_dict;

extern "C" void *__libc_stack_end;

namespace text_test {

namespace {

alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[8 * 1024];

void vstr_sink(void *data, const char *s, size_t len) { static_cast<std::string *>(data)->append(s, len); }

std::string print_kind(ov_obj_t o, ov_print_kind_t kind) {
    std::string out;
    ov_print_t print{&out, vstr_sink};
    ov_obj_print_helper(&print, o, kind);
    return out;
}

const ov_obj_dict_t *locals_of(ov_obj_t self) {
    if (ov_obj_is_str(self)) {
        return &ov_obj_str_locals_dict;
    }
    if (ov_obj_is_exact_type(self, &ov_type_bytes)) {
        return &ov_obj_bytes_locals_dict;
    }
    return &ov_obj_bytearray_locals_dict;
}

}  // namespace

void Env::SetUp() {
    // The test body runs in frames above and below this one: the collector scans from the top of
    // the main thread's stack.
    ov_stack_set_top(__libc_stack_end);
    ov_stack_set_limit(512 * 1024);
    gc_init(heap, heap + sizeof(heap));
    ov_pystack_init(pystack, pystack + sizeof(pystack));
    qstr_init();
    ov_exceptions_init();
}

void Env::TearDown() { gc_deinit(); }

ov_obj_t S(const char *s) { return ov_obj_new_str(s, strlen(s)); }
ov_obj_t S(const char *s, size_t len) { return ov_obj_new_str(s, len); }
ov_obj_t B(const char *s, size_t len) { return ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), len); }
ov_obj_t I(ov_int_t v) { return ov_obj_new_int(v); }
ov_obj_t BIG(const char *digits) { return ov_parse_num_integer(digits, strlen(digits), 10, nullptr); }
ov_obj_t F(float f) { return ov_obj_new_float(f); }
ov_obj_t N() { return ov_const_none; }
ov_obj_t BOOL(bool b) { return ov_obj_new_bool(b); }
ov_obj_t T(std::initializer_list<ov_obj_t> items) { return ov_obj_new_tuple(items.size(), items.begin()); }
ov_obj_t D(std::initializer_list<ov_obj_t> keys_values) {
    ov_obj_t d = ov_obj_new_dict(keys_values.size() / 2);
    for (const ov_obj_t *p = keys_values.begin(); p + 1 < keys_values.end(); p += 2) {
        ov_obj_dict_store(d, p[0], p[1]);
    }
    return d;
}

std::string repr(ov_obj_t o) { return print_kind(o, PRINT_REPR); }
std::string str_of(ov_obj_t o) { return print_kind(o, PRINT_STR); }

std::string outcome(const std::function<ov_obj_t()> &fn) {
    nlr_buf_t nlr;
    ov_obj_t result = OV_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        result = fn();
        nlr_pop();
        return result == OV_OBJ_NULL ? std::string("<null>") : repr(result);
    }
    ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
    return std::string("!") + ov_obj_get_type_str(exc) + ": " + str_of(exc);
}

std::string outcome_kind(const std::string &o) {
    if (o.empty() || o[0] != '!') {
        return o;
    }
    return o.substr(0, o.find(':'));
}

ov_obj_t call_method_n(ov_obj_t self, const char *name, const ov_obj_t *args, size_t n_args,
                       const char *const *kw_names, const ov_obj_t *kw_vals, size_t n_kw) {
    const ov_map_t &map = locals_of(self)->map;
    ov_obj_t key = OV_OBJ_NEW_QSTR(qstr_from_str(name));
    ov_obj_t fun = OV_OBJ_NULL;
    for (size_t i = 0; i < map.used; i++) {
        if (map.table[i].key == key) {
            fun = map.table[i].value;
        }
    }
    if (fun == OV_OBJ_NULL) {
        ov_raise_msg_str(&ov_type_AttributeError, "no such method");
    }
    ov_obj_t argv[8];
    argv[0] = self;
    for (size_t i = 0; i < n_args && i < 7; i++) {
        argv[i + 1] = args[i];
    }
    size_t n = n_args + 1;
    const ov_obj_type_t *t = ov_obj_get_type(fun);
    const auto *fixed = static_cast<const ov_obj_fun_builtin_fixed_t *>(OV_OBJ_TO_PTR(fun));
    if (t == &ov_type_fun_builtin_1 || t == &ov_type_fun_builtin_2 || t == &ov_type_fun_builtin_3) {
        size_t want = t == &ov_type_fun_builtin_1 ? 1 : t == &ov_type_fun_builtin_2 ? 2 : 3;
        if (n != want || n_kw != 0) {
            ov_raise_msg_str(&ov_type_TypeError, "function takes a different number of arguments");
        }
        return want == 1   ? fixed->fun._1(argv[0])
               : want == 2 ? fixed->fun._2(argv[0], argv[1])
                           : fixed->fun._3(argv[0], argv[1], argv[2]);
    }
    const auto *var = static_cast<const ov_obj_fun_builtin_var_t *>(OV_OBJ_TO_PTR(fun));
    ov_arg_check_num_sig(n, n_kw, var->sig);
    if ((var->sig & 1) == 0) {
        return var->fun.var(n, argv);
    }
    ov_map_t *kw_map = ov_map_new(n_kw);
    for (size_t i = 0; i < n_kw; i++) {
        ov_map_lookup(kw_map, OV_OBJ_NEW_QSTR(qstr_from_str(kw_names[i])), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            kw_vals[i];
    }
    return var->fun.kw(n, argv, kw_map);
}

}  // namespace text_test
