/*
 * Sets up a fresh interpreter for each test and gives tests short helpers to build objects, call
 * them and turn them into text. SetUp prepares the heap, the Python stack and the interned strings
 * before starting the runtime, and TearDown undoes this. The helpers allocate from that heap, so
 * they work only between the two, and no object may be kept from one test to the next. Native test
 * functions are wrapped as callable objects, so runtime calls reach them like other functions.
 */
#include "harness.h"

#include <cstring>

#include "py/ovstate.h"

extern "C" void *__libc_stack_end;

namespace rt {

namespace {

alignas(16) uint8_t heap[512 * 1024];
alignas(16) uint8_t pystack[32 * 1024];

// The base must stay the first member, because the runtime sees the object through a pointer to it
// and finds the type there.
struct TestFunObj {
    ov_obj_base_t base;
    TestFn fn;
};

ov_obj_t test_fun_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    return ((const TestFunObj *)OV_OBJ_TO_PTR(self_in))->fn(n_args, n_kw, args);
}

void vstr_print_strn(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

std::string print_to_string(ov_obj_t o, ov_print_kind_t kind) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    ov_print_t print = {&vstr, vstr_print_strn};
    ov_obj_print_helper(&print, o, kind);
    // The length is passed so that zero bytes survive, and the copy is made before vstr_clear
    // releases the buffer.
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(test_type_fun, OV_QSTR_function, OV_TF_BINDS_SELF, call, test_fun_call);

ov_obj_t Fun(TestFn fn) {
    TestFunObj *o = ov_obj_malloc(TestFunObj, &test_type_fun);
    o->fn = fn;
    return OV_OBJ_FROM_PTR(o);
}

qstr Q(const char *name) { return qstr_from_str(name); }
ov_obj_t Name(const char *name) { return OV_OBJ_NEW_QSTR(Q(name)); }
ov_obj_t Str(const char *text) { return ov_obj_new_str(text, strlen(text)); }

// Values in the small range are stored in the object word itself; the rest need an integer object
// on the heap.
ov_obj_t Int(int64_t v) {
    if (v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
        return OV_OBJ_NEW_SMALL_INT((ov_int_t)v);
    }
    return ov_obj_new_int_from_ll(v);
}

ov_obj_t Tuple(Objs items) { return ov_obj_new_tuple(items.size(), items.begin()); }
ov_obj_t List(Objs items) { return ov_obj_new_list(items.size(), const_cast<ov_obj_t *>(items.begin())); }

// Keys become interned names, which is the form attribute lookup needs when the dict serves as a
// class body.
ov_obj_t Dict(Pairs items) {
    ov_obj_t d = ov_obj_new_dict(items.size());
    for (auto &kv : items) {
        ov_obj_dict_store(d, Name(kv.first), kv.second);
    }
    return d;
}

// Does what a class statement does, by calling type with the name, the bases and the body.
ov_obj_t Class(const char *name, Objs bases, Pairs body) {
    ov_obj_t args[3] = {Name(name), Tuple(bases), Dict(body)};
    return ov_call_function_n_kw(OV_OBJ_FROM_PTR(&ov_type_type), 3, 0, args);
}

// A call must fit in this many slots. A keyword takes two, and a method call uses the first two
// itself.
static const size_t kMaxArgs = 32;

// Positional arguments come first, then each keyword as a name followed by its value. The keyword
// count passed on is the number of pairs, not of slots.
ov_obj_t Call(ov_obj_t fun, Objs args, Pairs kw) {
    ov_obj_t a[kMaxArgs];
    size_t n = 0;
    for (ov_obj_t o : args) {
        a[n++] = o;
    }
    for (auto &kv : kw) {
        a[n++] = Name(kv.first);
        a[n++] = kv.second;
    }
    return ov_call_function_n_kw(fun, args.size(), kw.size(), a);
}

// ov_load_method fills the first two slots with the method and its self, so the arguments start at
// index 2. The count passed on leaves those two out.
ov_obj_t CallMethod(ov_obj_t obj, const char *name, Objs args) {
    ov_obj_t a[kMaxArgs];
    ov_load_method(obj, Q(name), a);
    size_t n = 2;
    for (ov_obj_t o : args) {
        a[n++] = o;
    }
    return ov_call_method_n_kw(args.size(), 0, a);
}

std::string Repr(ov_obj_t o) { return print_to_string(o, PRINT_REPR); }
std::string StrOf(ov_obj_t o) { return print_to_string(o, PRINT_STR); }

std::string ExceptionText(ov_obj_t exc) { return print_to_string(exc, PRINT_EXC); }

void RuntimeTest::SetUp() {
    // The collector scans the C stack up to this top: take the top of the whole process stack, so
    // that the test body's frame (a sibling of SetUp's, not its caller) is scanned too.
    ov_stack_set_top(__libc_stack_end);
    ov_stack_set_limit(0);
    // The heap has to exist before the later steps, which may allocate from it, and ov_init comes
    // last because it builds on all of them.
    gc_init(heap, heap + sizeof(heap));
    ov_pystack_init(pystack, pystack + sizeof(pystack));
    qstr_init();
    ov_init();
}

void RuntimeTest::TearDown() {
    // The runtime shuts down first, while its objects still exist. The sweep then frees what is
    // left, and only after that is the heap given up.
    ov_deinit();
    gc_sweep_all();
    gc_deinit();
}

}  // namespace rt
