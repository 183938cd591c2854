// Calling bytecode functions: argument binding and its messages, defaults, closures, bound
// methods and the star-argument call forms.
#include "vm_support.h"

using namespace vmtest;

namespace {

// def f1(a, b=2)            def f2(a, b)            def f3(*, k)         def f4(*, k=1)
// def f5(a)                 def f6(*, k, **kw)      def f7(**kw)
// def f8(a, *args, b=5, **kw)
const char *const kFunctions = R"(
.fun <module>
    LOAD_INT 2
    BUILD_TUPLE 1
    LOAD_NULL
    MAKE_FUNCTION_DEFARGS f1
    STORE_NAME f1
    MAKE_FUNCTION f2
    STORE_NAME f2
    MAKE_FUNCTION f3
    STORE_NAME f3
    LOAD_NULL
    BUILD_MAP 1
    LOAD_INT 1
    LOAD_CONST_STRING k
    STORE_MAP
    MAKE_FUNCTION_DEFARGS f4
    STORE_NAME f4
    MAKE_FUNCTION f5
    STORE_NAME f5
    MAKE_FUNCTION f6
    STORE_NAME f6
    MAKE_FUNCTION f7
    STORE_NAME f7
    LOAD_NULL
    BUILD_MAP 1
    LOAD_INT 5
    LOAD_CONST_STRING b
    STORE_MAP
    MAKE_FUNCTION_DEFARGS f8
    STORE_NAME f8
    LOAD_CONST_NONE
    RETURN_VALUE
.fun f1
.args a b
.defaults 1
    LOAD_FAST a
    LOAD_FAST b
    BUILD_TUPLE 2
    RETURN_VALUE
.fun f2
.args a b
    LOAD_FAST a
    LOAD_FAST b
    BUILD_TUPLE 2
    RETURN_VALUE
.fun f3
.kwonly k
    LOAD_FAST k
    RETURN_VALUE
.fun f4
.kwonly k
.defkw
    LOAD_FAST k
    RETURN_VALUE
.fun f5
.args a
    LOAD_FAST a
    RETURN_VALUE
.fun f6
.kwonly k
.starstar kw
    LOAD_FAST k
    LOAD_FAST kw
    BUILD_TUPLE 2
    RETURN_VALUE
.fun f7
.starstar kw
    LOAD_FAST kw
    RETURN_VALUE
.fun f8
.args a
.kwonly b
.star args
.starstar kw
.defkw
    LOAD_FAST a
    LOAD_FAST args
    LOAD_FAST b
    LOAD_FAST kw
    BUILD_TUPLE 4
    RETURN_VALUE
)";

// One row of the binding table. Arguments are plain ints here and become VM objects only in the
// test loop.
struct BindCase {
    const char *fun;
    std::vector<int> args;
    // A vector of pairs rather than a map, so that order is kept and a repeated name reaches the
    // call; the f7 row passes a twice.
    std::vector<std::pair<std::string, int>> kwargs;
    const char *expected;  // repr of the result, or the exception text
};

// Every test of this fixture starts with f1 to f8 already defined as globals by one run of
// kFunctions.
class Calls : public VmTest {
protected:
    // The base set-up has to come first because run needs a working VM. A fatal failure here makes
    // gtest skip the test body, so no test looks up functions that were not defined.
    void SetUp() override {
        VmTest::SetUp();
        // Defaults are built during this run. The DEFARGS opcodes take a tuple of positional
        // defaults and then a map of keyword defaults, with LOAD_NULL standing in for the one that
        // is absent.
        Outcome o = run(kFunctions);
        ASSERT_FALSE(o.raised) << exc_text(o.value);
    }
    // Folds a result and an exception into one string, so a table row can expect either.
    std::string outcome_text(const Outcome &o) { return o.raised ? exc_text(o.value) : repr(o.value); }
};

TEST_F(Calls, ArgumentBindingTable) {
    // With plain positional parameters and no keywords, a wrong count is reported as a number: f1
    // names 1 as its minimum and 2 as its maximum. Once keywords or *args are involved, the first
    // empty slot is reported by index instead. An unknown keyword is reported before a missing
    // argument, as the zz row for f5 shows. In the first f8 row, 2 and 3 overflow into args, b
    // falls back to 5 and c lands in kw.
    const BindCase cases[] = {
        {"f1", {}, {}, "TypeError: function takes 1 positional arguments but 0 were given"},
        {"f1", {1, 2, 3}, {}, "TypeError: function takes 2 positional arguments but 3 were given"},
        {"f1", {1}, {}, "(1, 2)"},
        {"f1", {1}, {{"b", 5}}, "(1, 5)"},
        {"f1", {}, {{"b", 5}}, "TypeError: function missing required positional argument #0"},
        {"f2", {}, {{"b", 1}}, "TypeError: function missing required positional argument #0"},
        {"f2", {}, {{"a", 1}}, "TypeError: function missing required positional argument #1"},
        {"f2", {}, {{"b", 1}, {"a", 2}}, "(2, 1)"},
        {"f3", {}, {}, "TypeError: function missing keyword-only argument"},
        {"f3", {}, {{"k", 3}}, "3"},
        {"f3", {1}, {}, "TypeError: function takes 0 positional arguments but 1 were given"},
        {"f4", {}, {}, "1"},
        {"f4", {}, {{"k", 2}}, "2"},
        {"f5", {1}, {{"a", 1}}, "TypeError: function got multiple values for argument 'a'"},
        {"f5", {}, {{"zz", 1}}, "TypeError: unexpected keyword argument 'zz'"},
        {"f6", {}, {{"j", 1}}, "TypeError: function missing required keyword argument 'k'"},
        {"f6", {}, {{"k", 1}, {"j", 2}}, "(1, {'j': 2})"},
        {"f7", {}, {{"a", 1}, {"a", 2}}, "TypeError: function got multiple values for argument 'a'"},
        {"f7", {}, {}, "{}"},
        {"f8", {1, 2, 3}, {{"c", 4}}, "(1, (2, 3), 5, {'c': 4})"},
        {"f8", {1}, {{"b", 0}}, "(1, (), 0, {})"},
        {"f8", {}, {}, "TypeError: function missing required positional argument #0"},
    };
    for (const BindCase &c : cases) {
        std::vector<ov_obj_t> args;
        for (int a : c.args) {
            args.push_back(small(a));
        }
        std::vector<std::pair<std::string, ov_obj_t>> kwargs;
        for (const auto &kw : c.kwargs) {
            kwargs.push_back({kw.first, small(kw.second)});
        }
        EXPECT_EQ(outcome_text(call(get_global(c.fun), args, kwargs)), c.expected) << c.fun;
    }
}

TEST_F(Calls, FunctionAttributesAndPrint) {
    ov_obj_t f = get_global("f1");
    EXPECT_EQ(ov_obj_fun_get_name(f), q("f1"));
    // The attribute is a string object, so its repr carries quotes.
    EXPECT_EQ(repr(ov_load_attr(f, q("__name__"))), "'f1'");
    // Compares pointers: the function must hand out the live globals dict, not a copy.
    EXPECT_EQ(ov_load_attr(f, q("__globals__")), OV_OBJ_FROM_PTR(globals()));
    // rfind with position 0 is a starts-with test; the address after the prefix differs from run
    // to run.
    EXPECT_EQ(repr(f).rfind("<function f1 at 0x", 0), 0u) << repr(f);
}

// A "*" in .args reserves the slot of a captured cell. The closure passes its cells ahead of the
// caller's arguments, so inner reads x with LOAD_DEREF 0 while y is local 1. In outer, x is itself
// a cell, and LOAD_FAST x hands that cell to MAKE_CLOSURE.
TEST_F(Calls, Closures) {
    // def outer(x): def inner(y): return x + y; return inner   (and one with five arguments)
    Outcome o = run(R"(
.fun <module>
    MAKE_FUNCTION outer
    LOAD_INT 10
    CALL_FUNCTION 1 0
    STORE_NAME add10
    MAKE_FUNCTION outer5
    LOAD_INT 100
    CALL_FUNCTION 1 0
    STORE_NAME sum5
    LOAD_CONST_NONE
    RETURN_VALUE
.fun outer
.args x
.cells x
    LOAD_FAST x
    MAKE_CLOSURE inner 1
    RETURN_VALUE
.fun inner
.args * y
    LOAD_DEREF 0
    LOAD_FAST y
    BINARY_OP ADD
    RETURN_VALUE
.fun outer5
.args x
.cells x
    LOAD_INT 1
    BUILD_TUPLE 1
    LOAD_NULL
    LOAD_FAST x
    MAKE_CLOSURE_DEFARGS inner5 1
    RETURN_VALUE
.fun inner5
.args * a b c d e
.defaults 1
    LOAD_DEREF 0
    LOAD_FAST a
    LOAD_FAST b
    LOAD_FAST c
    LOAD_FAST d
    LOAD_FAST e
    BUILD_TUPLE 6
    RETURN_VALUE
)");
    ASSERT_FALSE(o.raised) << exc_text(o.value);
    EXPECT_EQ(outcome_text(call(get_global("add10"), {small(5)})), "15");
    // Binding by name must skip the cell slot: y gets 1 and the result is 10 + 1.
    EXPECT_EQ(outcome_text(call(get_global("add10"), {}, {{"y", small(1)}})), "11");
    // Six words (cell + five arguments) take the heap path; the default fills e.
    EXPECT_EQ(outcome_text(call(get_global("sum5"), {small(1), small(2), small(3), small(4), small(5)})),
              "(100, 1, 2, 3, 4, 5)");
    // With four arguments e is left empty and takes 1 from the defaults tuple that outer5 built.
    EXPECT_EQ(outcome_text(call(get_global("sum5"), {small(1), small(2), small(3), small(4)})), "(100, 1, 2, 3, 4, 1)");
    // The name comes from the function's own code, not from the global it was stored under.
    EXPECT_EQ(ov_load_attr(get_global("add10"), q("__name__")), OV_OBJ_NEW_QSTR(q("inner")));
}

// Two bound methods are equal when they share the function and the very same self object, and
// equal ones must hash alike to work as one dict key.
TEST_F(Calls, BoundMethodsEqualAndHashAlike) {
    ov_obj_t f = get_global("f5");
    ov_obj_t self = ov_obj_new_list(0, nullptr);
    ov_obj_t m1 = ov_obj_new_bound_meth(f, self);
    ov_obj_t m2 = ov_obj_new_bound_meth(f, self);
    // This self is another empty list, equal in value but a different object, so the comparison
    // below must come out false.
    ov_obj_t other = ov_obj_new_bound_meth(f, ov_obj_new_list(0, nullptr));
    // Shows that m1 and m2 are separate objects, so the equality that follows cannot come from
    // pointer identity.
    EXPECT_NE(m1, m2);
    EXPECT_TRUE(ov_obj_equal(m1, m2));
    EXPECT_FALSE(ov_obj_equal(m1, other));
    EXPECT_FALSE(ov_obj_equal(m1, f));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, m1), ov_unary_op(OV_UNARY_OP_HASH, m2));
    // Calling passes self first; attributes come from the function.
    EXPECT_EQ(outcome_text(call(m1, {})), "[]");
    // self counts towards the total: one argument plus self makes 2 for a function that takes 1.
    EXPECT_EQ(outcome_text(call(m1, {small(1)})), "TypeError: function takes 1 positional arguments but 2 were given");
    EXPECT_EQ(ov_load_attr(m1, q("__name__")), OV_OBJ_NEW_QSTR(q("f5")));
}

// Covers both star forms in one run. A "**" mapping travels as a keyword pair whose key is
// LOAD_NULL, and the VAR_KW call expects one further small int above the arguments. The second
// call unpacks a generator, whose length is not known beforehand, so its hundred values have to be
// collected one by one.
TEST_F(Calls, StarArguments) {
    // Must precede the run, because both the module body and g look range up by name.
    set_global("range", &ov_type_range);
    // def f(*args, **kw): return (args, kw);  f(*range(3), **{'a': 1})
    Outcome o = run(R"(
.fun <module>
    MAKE_FUNCTION f
    STORE_NAME f
    MAKE_FUNCTION g
    STORE_NAME g
    LOAD_NAME f
    LOAD_NAME range
    LOAD_INT 3
    CALL_FUNCTION 1 0
    LOAD_NULL
    BUILD_MAP 1
    LOAD_INT 1
    LOAD_CONST_STRING a
    STORE_MAP
    LOAD_INT 1
    CALL_FUNCTION_VAR_KW 1 1
    LOAD_NAME f
    LOAD_NAME g
    CALL_FUNCTION 0 0
    LOAD_INT 1
    CALL_FUNCTION_VAR_KW 1 0
    BUILD_TUPLE 2
    RETURN_VALUE
.fun f
.star args
.starstar kw
    LOAD_FAST args
    LOAD_FAST kw
    BUILD_TUPLE 2
    RETURN_VALUE
.fun g
.generator
.locals i
    LOAD_GLOBAL range
    LOAD_CONST_SMALL_INT 100
    CALL_FUNCTION 1 0
    GET_ITER_STACK
loop:
    FOR_ITER end
    STORE_FAST i
    LOAD_FAST i
    YIELD_VALUE
    POP_TOP
    JUMP loop
end:
    LOAD_CONST_NONE
    RETURN_VALUE
)");
    ASSERT_FALSE(o.raised) << exc_text(o.value);
    std::string hundred = "(";
    for (int i = 0; i < 100; i++) {
        hundred += std::to_string(i) + ", ";
    }
    // Drops the ", " left behind the last number, so the text ends in "98, 99" before the bracket
    // closes.
    hundred.resize(hundred.size() - 2);
    hundred += ")";
    EXPECT_EQ(repr(o.value), "(((0, 1, 2), {'a': 1}), (" + hundred + ", {}))");
}

}  // namespace
