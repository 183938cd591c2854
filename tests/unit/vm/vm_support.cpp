/*
 * Runs assembled listings on an interpreter that lives in static buffers and hands back results
 * that tests can compare. SetUp comes first, because loading and the global helpers work on its
 * heap and on the dictionary it creates. A listing passes through load, which copies the
 * assembler's output into interpreter heap blocks, and then through call, which turns a normal
 * return or a raised exception into an Outcome. The free functions at the end turn objects into
 * C++ strings and pairs.
 */
#include "vm_support.h"
#include "tests/support/host_start.h"

#include <pthread.h>

#include <cstring>

#include "py/gc.h"
#include "py/ovstate.h"
#include "py/ovprint.h"
#include "py/qstr.h"

namespace vmtest {

namespace {

#if TW_GC_STRESS
constexpr size_t kHeapBytes = 96 * 1024;  // every allocation collects: keep the heap small
#else
constexpr size_t kHeapBytes = 512 * 1024;
#endif
constexpr size_t kPystackBytes = 32 * 1024;
// Both buffers are reused by the next test, so an object from one test must not be kept for
// another.
alignas(16) uint8_t heap[kHeapBytes];
alignas(8) uint8_t pystack[kPystackBytes];

void append_to_string(void *data, const char *s, size_t len) { static_cast<std::string *>(data)->append(s, len); }

}  // namespace

void VmTest::SetUp() {
    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
    globals_ = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(8));
    // The current globals are a collector root: they keep the module dictionary alive.
    ov_globals_set(globals_);
    ov_locals_set(globals_);
}

void VmTest::TearDown() {
    ov_deinit();
    gc_deinit();
    qstr_reset();
}

// Starts the Python stack afresh over the first bytes of the same buffer, so call it while no
// Python code is running. A size above the buffer fails the test and returns with the stack
// unchanged.
void VmTest::set_pystack(size_t bytes) {
    ASSERT_LE(bytes, sizeof(pystack));
    ov_pystack_init(pystack, pystack + bytes);
}

qstr q(const char *name) { return qstr_from_str(name); }

ov_obj_t str(const char *text) { return ov_obj_new_str(text, strlen(text)); }

ov_obj_t small(ov_int_t v) { return OV_OBJ_NEW_SMALL_INT(v); }

void VmTest::set_global(const char *name, ov_obj_t value) {
    ov_obj_dict_store(OV_OBJ_FROM_PTR(globals_), OV_OBJ_NEW_QSTR(q(name)), value);
}

ov_obj_t VmTest::get_global(const char *name) {
    // A plain lookup adds nothing to the dictionary; a missing name gives OV_OBJ_NULL.
    ov_map_elem_t *e = ov_map_lookup(&globals_->map, OV_OBJ_NEW_QSTR(q(name)), OV_MAP_LOOKUP);
    return e == nullptr ? OV_OBJ_NULL : e->value;
}

// Test objects often live only in std::vector memory, which the collector does not see: no
// collection may run while they are copied into heap memory.
struct NoCollect {
    uint16_t saved;
    // The old value is saved, not assumed to be on, so nested guards leave collection off until
    // the outermost one ends.
    NoCollect() : saved(OV_STATE_MEM(gc_auto_collect_enabled)) { OV_STATE_MEM(gc_auto_collect_enabled) = 0; }
    ~NoCollect() { OV_STATE_MEM(gc_auto_collect_enabled) = saved; }
};

ov_obj_t VmTest::load(const std::string &listing, const std::vector<ov_obj_t> &consts) {
    tw_asm::Module m = tw_asm::assemble(listing);
    NoCollect no_collect;
    // One allocation: the qstr table rounded up to whole words, then the object table.
    size_t qbytes = (m.qstrs.size() * sizeof(qstr_short_t) + 3) & ~(size_t)3;
    // With 2-byte table entries, 3 names take 6 bytes and qbytes becomes 8. The extra 4 bytes keep
    // the request above zero when both tables are empty.
    uint8_t *tables = (uint8_t *)m_malloc(qbytes + consts.size() * sizeof(ov_obj_t) + 4);
    ov_module_context_t *ctx = m_new0(ov_module_context_t, 1);
    ctx->module.base.type = &ov_type_module;
    ctx->module.globals = globals_;
    ctx->constants.qstr_table = (qstr_short_t *)tables;
    ctx->constants.obj_table = (ov_obj_t *)(tables + qbytes);
    for (size_t i = 0; i < m.qstrs.size(); i++) {
        ctx->constants.qstr_table[i] = (qstr_short_t)q(m.qstrs[i].c_str());
    }
    for (size_t i = 0; i < consts.size(); i++) {
        ctx->constants.obj_table[i] = consts[i];
    }
    // Every raw code exists before the first is filled in, since a child index may refer to a
    // function later in the listing.
    ov_raw_code_t **all = m_new(ov_raw_code_t *, m.funs.size());
    for (size_t i = 0; i < m.funs.size(); i++) {
        all[i] = ov_emit_glue_new_raw_code();
    }
    for (size_t i = 0; i < m.funs.size(); i++) {
        const tw_asm::Function &f = m.funs[i];
        // The assembler's vectors die when load returns, so the function data needs its own heap
        // copy.
        byte *fd = (byte *)m_malloc(f.fun_data.size());
        memcpy(fd, f.fun_data.data(), f.fun_data.size());
        ov_raw_code_t **children = nullptr;
        if (!f.children.empty()) {
            children = m_new(ov_raw_code_t *, f.children.size());
            for (size_t c = 0; c < f.children.size(); c++) {
                children[c] = all[f.children[c]];
            }
        }
        ov_emit_glue_assign_bytecode(all[i], fd, children, f.scope_flags);
    }
    // Function 0 is the module body, so a listing must define at least one function.
    ov_obj_t fun = ov_make_function_from_proto_fun(all[0], ctx, nullptr);
    return fun;
}

Outcome VmTest::call(ov_obj_t fun, const std::vector<ov_obj_t> &args,
                     const std::vector<std::pair<std::string, ov_obj_t>> &kwargs) {
    // The words must be seen by the collector while the call runs: copy them to a heap array
    // referenced from this frame, with no collection before they are there.
    ov_obj_t *arr;
    {
        NoCollect no_collect;
        std::vector<ov_obj_t> words = args;
        for (const auto &kw : kwargs) {
            // Keywords follow the positional words as name and value pairs: one positional and one
            // keyword argument make 3 words, passed with counts 1 and 1.
            words.push_back(OV_OBJ_NEW_QSTR(q(kw.first.c_str())));
            words.push_back(kw.second);
        }
        arr = m_new(ov_obj_t, words.size() + 1);
        std::copy(words.begin(), words.end(), arr);
    }
    Outcome out;
    nlr_buf_t nlr;
    // A raise during the call lands in the else branch; nlr_pop belongs only to the path that
    // returned normally.
    if (nlr_push(&nlr) == 0) {
        out.value = ov_call_function_n_kw(fun, args.size(), kwargs.size(), arr);
        nlr_pop();
    } else {
        out.raised = true;
        out.value = OV_OBJ_FROM_PTR(nlr.ret_val);
    }
    return out;
}

// Loading happens outside the handler in call, so only exceptions from running the body end up in
// the Outcome.
Outcome VmTest::run(const std::string &listing, const std::vector<ov_obj_t> &consts) {
    ov_obj_t fun = load(listing, consts);
    return call(fun, {});
}

std::string repr(ov_obj_t o) {
    std::string out;
    ov_print_t print = {&out, append_to_string};
    ov_obj_print_helper(&print, o, PRINT_REPR);
    return out;
}

std::string exc_text(ov_obj_t exc) {
    std::string out;
    ov_print_t print = {&out, append_to_string};
    ov_obj_print_helper(&print, exc, PRINT_EXC);
    return out;
}

std::string type_name(ov_obj_t o) { return ov_obj_get_type_str(o); }

std::vector<std::pair<size_t, std::string>> traceback(ov_obj_t exc) {
    size_t n;
    size_t *words;
    ov_obj_exception_get_traceback(exc, &n, &words);
    std::vector<std::pair<size_t, std::string>> out;
    // Each entry is three words, of which the first is skipped. An incomplete tail is ignored: n =
    // 7 gives entries at 0 and 3. A zero block name becomes an empty string.
    for (size_t i = 0; i + 3 <= n; i += 3) {
        out.push_back({words[i + 1], words[i + 2] ? qstr_str(words[i + 2]) : ""});
    }
    return out;
}

}  // namespace vmtest
