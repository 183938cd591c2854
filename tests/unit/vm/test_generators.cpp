// Generators and coroutines: creation, send/throw/close/pend_throw, their error messages, the
// StopIteration rules and yield from.
#include "vm_support.h"

using namespace vmtest;

namespace {

std::vector<std::string> g_log;

ov_obj_t record(ov_obj_t o) {
    g_log.push_back(repr(o));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(record_obj, record);

ov_obj_t next_of(ov_obj_t it) {
    ov_obj_t v = ov_iternext(it);
    return v == OV_OBJ_NULL ? ov_const_none : v;
}
OV_DEFINE_CONST_FUN_OBJ_1(next_of_obj, next_of);

// g1: x = yield 1; record(x); yield 2; return 7
// g2: yield next_of(me)                  (resumes itself)
// g3: raise StopIteration
// g4: try: yield 1 finally: yield 2
// g5: while True: try: yield 1 except ValueError: yield 'caught'
// g6: yield from [1, 2]; return (yield from g1())
// g7: me.pend_throw(ValueError)          (on itself, while running)
// c1: async def c1(): record(1)
const char *const kGenerators = R"(
.fun <module>
    MAKE_FUNCTION g1
    STORE_NAME g1
    MAKE_FUNCTION g2
    STORE_NAME g2
    MAKE_FUNCTION g3
    STORE_NAME g3
    MAKE_FUNCTION g4
    STORE_NAME g4
    MAKE_FUNCTION g5
    STORE_NAME g5
    MAKE_FUNCTION g6
    STORE_NAME g6
    MAKE_FUNCTION g7
    STORE_NAME g7
    MAKE_FUNCTION c1
    STORE_NAME c1
    LOAD_CONST_NONE
    RETURN_VALUE
.fun g1
.generator
.locals x
    LOAD_INT 1
    YIELD_VALUE
    STORE_FAST x
    LOAD_GLOBAL record
    LOAD_FAST x
    CALL_FUNCTION 1 0
    POP_TOP
    LOAD_INT 2
    YIELD_VALUE
    POP_TOP
    LOAD_INT 7
    RETURN_VALUE
.fun g2
.generator
    LOAD_GLOBAL next_of
    LOAD_GLOBAL me
    CALL_FUNCTION 1 0
    YIELD_VALUE
    RETURN_VALUE
.fun g3
.generator
    LOAD_GLOBAL StopIteration
    RAISE_OBJ
    LOAD_CONST_NONE
    YIELD_VALUE
    RETURN_VALUE
.fun g4
.generator
    SETUP_FINALLY fin
    LOAD_INT 1
    YIELD_VALUE
    POP_TOP
    LOAD_CONST_NONE
fin:
    LOAD_INT 2
    YIELD_VALUE
    POP_TOP
    END_FINALLY
    LOAD_CONST_NONE
    RETURN_VALUE
.fun g5
.generator
loop:
    SETUP_EXCEPT h
    LOAD_INT 1
    YIELD_VALUE
    POP_TOP
    POP_EXCEPT_JUMP cont
h:
    DUP_TOP
    LOAD_GLOBAL ValueError
    BINARY_OP EXCEPTION_MATCH
    POP_JUMP_IF_FALSE reraise
    POP_TOP
    LOAD_CONST_STRING caught
    YIELD_VALUE
    POP_TOP
    POP_EXCEPT_JUMP cont
reraise:
    END_FINALLY
cont:
    JUMP loop
.fun g6
.generator
    LOAD_INT 1
    LOAD_INT 2
    BUILD_LIST 2
    GET_ITER
    LOAD_CONST_NONE
    YIELD_FROM
    POP_TOP
    LOAD_GLOBAL g1
    CALL_FUNCTION 0 0
    GET_ITER
    LOAD_CONST_NONE
    YIELD_FROM
    RETURN_VALUE
.fun g7
.generator
    LOAD_GLOBAL me
    LOAD_METHOD pend_throw
    LOAD_GLOBAL ValueError
    CALL_METHOD 1 0
    YIELD_VALUE
    RETURN_VALUE
.fun c1
.async
    LOAD_GLOBAL record
    LOAD_INT 1
    CALL_FUNCTION 1 0
    RETURN_VALUE
)";

class Generators : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_log.clear();
        set_global("record", OV_OBJ_FROM_PTR(&record_obj));
        set_global("next_of", OV_OBJ_FROM_PTR(&next_of_obj));
        set_global("ValueError", &ov_type_ValueError);
        set_global("StopIteration", &ov_type_StopIteration);
        Outcome o = run(kGenerators);
        ASSERT_FALSE(o.raised) << exc_text(o.value);
    }
    ov_obj_t make(const char *name) {
        Outcome o = call(get_global(name), {});
        EXPECT_FALSE(o.raised);
        return o.value;
    }
    // gen.<name>(args...) as text: the result's repr or the exception.
    std::string method(ov_obj_t gen, const char *name, const std::vector<ov_obj_t> &args = {}) {
        ov_obj_t m = ov_load_attr(gen, q(name));
        Outcome o = call(m, args);
        return o.raised ? exc_text(o.value) : repr(o.value);
    }
    std::string next(ov_obj_t gen) { return method(gen, "send", {ov_const_none}); }
};

TEST_F(Generators, SendAndReturnValue) {
    ov_obj_t g = make("g1");
    EXPECT_TRUE(g_log.empty());  // creating it ran nothing
    EXPECT_EQ(type_name(g), "generator");
    EXPECT_EQ(repr(g).rfind("<generator object 'g1' at 0x", 0), 0u) << repr(g);
    EXPECT_EQ(method(g, "send", {small(1)}), "TypeError: can't send non-None value to a just-started generator");
    EXPECT_EQ(next(g), "1");
    EXPECT_EQ(method(g, "send", {small(5)}), "2");
    EXPECT_EQ(g_log, (std::vector<std::string>{"5"}));
    EXPECT_EQ(next(g), "StopIteration: 7");
    EXPECT_EQ(next(g), "StopIteration: ");  // finished: ends at once, without a value
}

TEST_F(Generators, IterationLeavesTheReturnValue) {
    ov_obj_t g = make("g1");
    EXPECT_EQ(ov_iternext(g), small(1));
    EXPECT_EQ(ov_iternext(g), small(2));
    EXPECT_EQ(ov_iternext(g), OV_OBJ_NULL);
    EXPECT_EQ(ov_stop_iteration_arg_get(), small(7));
}

TEST_F(Generators, ErrorMessages) {
    ov_obj_t g2 = make("g2");
    set_global("me", g2);
    EXPECT_EQ(next(g2), "ValueError: generator already executing");
    EXPECT_EQ(next(g2), "StopIteration: ");  // it raised, so it is finished

    EXPECT_EQ(next(make("g3")), "RuntimeError: generator raised StopIteration");

    ov_obj_t g4 = make("g4");
    EXPECT_EQ(next(g4), "1");
    EXPECT_EQ(method(g4, "close"), "RuntimeError: generator ignored GeneratorExit");

    ov_obj_t g7 = make("g7");
    set_global("me", g7);
    EXPECT_EQ(next(g7), "ValueError: generator already executing");
}

TEST_F(Generators, CloseEndsQuietly) {
    ov_obj_t fresh = make("g1");
    EXPECT_EQ(method(fresh, "close"), "None");
    EXPECT_EQ(next(fresh), "StopIteration: ");
    ov_obj_t g = make("g1");
    EXPECT_EQ(next(g), "1");
    EXPECT_EQ(method(g, "close"), "None");
    EXPECT_EQ(method(g, "close"), "None");
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Generators, ThrowAndPendThrow) {
    ov_obj_t g = make("g5");
    EXPECT_EQ(next(g), "1");
    EXPECT_EQ(method(g, "throw", {OV_OBJ_FROM_PTR(&ov_type_ValueError)}), "'caught'");
    EXPECT_EQ(next(g), "1");
    // throw(type, value): the value is raised when it is not None.
    // Held in this frame (which the collector scans) until the call has it: the argument vector
    // lives on the C++ heap, which it does not.
    volatile ov_obj_t value_error = ov_obj_new_exception(&ov_type_ValueError);
    EXPECT_EQ(method(g, "throw", {OV_OBJ_FROM_PTR(&ov_type_TypeError), value_error}), "'caught'");
    EXPECT_EQ(next(g), "1");
    // pend_throw stores the exception for the next resume and answers the previous one.
    EXPECT_EQ(method(g, "pend_throw", {OV_OBJ_FROM_PTR(&ov_type_ValueError)}), "None");
    EXPECT_EQ(next(g), "'caught'");
    EXPECT_EQ(next(g), "1");
    EXPECT_EQ(method(g, "throw", {OV_OBJ_FROM_PTR(&ov_type_TypeError)}), "TypeError: ");
    EXPECT_EQ(next(g), "StopIteration: ");
}

TEST_F(Generators, YieldFrom) {
    ov_obj_t g = make("g6");
    EXPECT_EQ(next(g), "1");
    EXPECT_EQ(next(g), "2");
    EXPECT_EQ(next(g), "1");  // from g1
    EXPECT_EQ(method(g, "send", {small(9)}), "2");
    EXPECT_EQ(g_log, (std::vector<std::string>{"9"}));
    EXPECT_EQ(next(g), "StopIteration: 7");
}

TEST_F(Generators, CoroutineRunsNothingUntilResumed) {
    ov_obj_t c = make("c1");
    EXPECT_EQ(type_name(c), "coroutine");
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(ov_load_attr(c, q("__await__")) != OV_OBJ_NULL, true);
    EXPECT_EQ(next(c), "StopIteration: ");
    EXPECT_EQ(g_log, (std::vector<std::string>{"1"}));
}

}  // namespace

namespace {

TEST_F(Generators, RawCodeFlags) {
    // g1 is a generator function: its raw code says so, and calling it makes a generator.
    ov_obj_t g1 = get_global("g1");
    ov_obj_t c1 = get_global("c1");
    EXPECT_EQ(ov_obj_get_type(g1), &ov_type_gen_wrap);
    EXPECT_EQ(ov_obj_get_type(c1), &ov_type_coro_wrap);
    ov_raw_code_t *rc = ov_emit_glue_new_raw_code();
    EXPECT_EQ(rc->kind, OV_CODE_RESERVED);
    ov_obj_fun_bc_t *f = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(g1);
    ov_emit_glue_assign_bytecode(rc, f->bytecode, nullptr, SCOPE_FLAG_GENERATOR);
    EXPECT_EQ(rc->kind, OV_CODE_BYTECODE);
    EXPECT_TRUE(rc->is_generator);
    EXPECT_FALSE(rc->is_async);
    ov_emit_glue_assign_bytecode(rc, f->bytecode, nullptr, SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC);
    EXPECT_TRUE(rc->is_async);
}

}  // namespace
