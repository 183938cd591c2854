// The VM on assembled listings: operands, blocks and unwinding, exceptions and tracebacks, check
// points, and the Python stack over many caught exceptions.
#include <atomic>
#include <chrono>
#include <thread>

#include "py/gc.h"
#include "py/objexcept.h"
#include "vm_support.h"

using namespace vmtest;

namespace {

// Shared by record, the context manager and the slice type below. Only SetUp empties it, so a test
// that runs several listings sees the entries of all of them in one sequence.
std::vector<std::string> g_log;

ov_obj_t record(ov_obj_t o) {
    // Small ints directly: printing shows nothing while an interrupt is pending.
    g_log.push_back(ov_obj_is_small_int(o) ? std::to_string(OV_OBJ_SMALL_INT_VALUE(o)) : repr(o));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(record_obj, record);

class Vm : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_log.clear();
        set_global("record", OV_OBJ_FROM_PTR(&record_obj));
        set_global("ValueError", &ov_type_ValueError);
        set_global("TypeError", &ov_type_TypeError);
        set_global("ZeroDivisionError", &ov_type_ZeroDivisionError);
    }
    // The check is not fatal: if the listing raised, the exception object itself is returned, and
    // the caller's comparison of its repr fails as well.
    ov_obj_t run_ok(const std::string &listing, const std::vector<ov_obj_t> &consts = {}) {
        Outcome o = run(listing, consts);
        EXPECT_FALSE(o.raised) << exc_text(o.value);
        return o.value;
    }
    // When nothing was raised, the repr of the result is returned, so a failed comparison shows
    // what the listing produced instead.
    std::string run_raises(const std::string &listing) {
        Outcome o = run(listing);
        EXPECT_TRUE(o.raised);
        return o.raised ? exc_text(o.value) : repr(o.value);
    }
};

TEST_F(Vm, ConstantsLocalsAndOperators) {
    // Every small-int form, long locals (N forms), and the small-int fast paths at the range ends.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
.nlocals 20
    LOAD_INT -16
    LOAD_INT 47
    BINARY_OP ADD            ; 31
    STORE_FAST 17
    LOAD_INT 64
    LOAD_INT -65
    BUILD_TUPLE 2
    STORE_FAST 3
    LOAD_FAST 17
    LOAD_CONST_SMALL_INT 48
    BINARY_OP SUBTRACT       ; -17
    LOAD_FAST 3
    LOAD_CONST_STRING abc
    LOAD_CONST_OBJ 0
    LOAD_CONST_TRUE
    UNARY_OP NOT
    BUILD_TUPLE 5
    RETURN_VALUE
)",
                          {str("a long constant string")})),
              "(-17, (64, -65), 'abc', 'a long constant string', False)");
    // 1073741823 is 2^30 - 1, the largest small int, and -1073741824 is the smallest. One step
    // past either end has to yield a big int; a fast path without a range check would wrap around.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    LOAD_INT 1073741823
    LOAD_INT 1
    BINARY_OP ADD
    LOAD_INT -1073741824
    LOAD_INT 1
    BINARY_OP SUBTRACT
    BUILD_TUPLE 2
    RETURN_VALUE
)")),
              "(1073741824, -1073741825)");
}

TEST_F(Vm, UnboundLocalAndBadOpcode) {
    // Slot 0 is declared but never stored to, so it is still empty. Reading and deleting both have
    // to notice that, with the same message.
    EXPECT_EQ(run_raises(".fun <module>\n.nlocals 1\n LOAD_FAST 0\n RETURN_VALUE\n"),
              "NameError: local variable referenced before assignment");
    EXPECT_EQ(run_raises(".fun <module>\n.nlocals 1\n DELETE_FAST 0\n RETURN_VALUE\n"),
              "NameError: local variable referenced before assignment");
    // A listing cannot write 0x00, so patch the first opcode of a function.
    ov_obj_t fun = load(".fun <module>\n LOAD_CONST_NONE\n RETURN_VALUE\n");
    ov_obj_fun_bc_t *f = (ov_obj_fun_bc_t *)OV_OBJ_TO_PTR(fun);
    ov_bc_prelude_t pr;
    // Fatal on failure, because pr.code is used below and is only filled in by a successful
    // decode.
    ASSERT_TRUE(ov_bc_decode_prelude(f->bytecode, nullptr, &pr));
    // The bytecode begins with the prelude, so the first opcode is at pr.code and not at
    // f->bytecode. The write relies on the loaded function's bytecode being in writable memory.
    const_cast<byte *>(pr.code)[0] = 0x00;
    Outcome o = call(fun, {});
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(exc_text(o.value), "NotImplementedError: opcode");
}

// RETURN_VALUE inside the try has to park its value, run the block at fin and let END_FINALLY
// complete the return. The LOAD_CONST_NONE before fin belongs to the normal fall-through path,
// where it tells END_FINALLY that nothing is pending. In the second listing the inner return
// leaves before END_FINALLY, so the parked 1 is dropped.
TEST_F(Vm, ReturnInsideTryFinally) {
    // try: return 1 / finally: record(2)  -> 1, the finally ran.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    SETUP_FINALLY fin
    LOAD_INT 1
    RETURN_VALUE
    LOAD_CONST_NONE
fin:
    LOAD_GLOBAL record
    LOAD_INT 2
    CALL_FUNCTION 1 0
    POP_TOP
    END_FINALLY
    LOAD_CONST_NONE
    RETURN_VALUE
)")),
              "1");
    EXPECT_EQ(g_log, (std::vector<std::string>{"2"}));
    // A return inside the finally overrides the one that entered it.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    SETUP_FINALLY fin
    LOAD_INT 1
    RETURN_VALUE
    LOAD_CONST_NONE
fin:
    LOAD_INT 2
    RETURN_VALUE
    END_FINALLY
    LOAD_CONST_NONE
    RETURN_VALUE
)")),
              "2");
}

// A context manager whose __exit__ records its arguments and may swallow.
ov_obj_t cm_enter(ov_obj_t self) {
    g_log.push_back("enter");
    // A value other than the manager itself, so the log shows that the with target is bound to the
    // result of __enter__.
    return small(7);
}
OV_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
// args[0] is the manager, followed by the exception's type, value and traceback. Without an
// exception these are None, which logs as "exit None NoneType". The type is compared by identity,
// so only ZeroDivisionError itself is swallowed, not a subclass.
ov_obj_t cm_exit(size_t n, const ov_obj_t *args) {
    g_log.push_back("exit " + repr(args[1]) + " " + type_name(args[2]));
    return ov_obj_new_bool(args[1] == OV_OBJ_FROM_PTR(&ov_type_ZeroDivisionError));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
const ov_rom_map_elem_t cm_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&cm_enter_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&cm_exit_obj)},
};
OV_DEFINE_CONST_DICT(cm_locals, cm_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(cm_type, OV_QSTR_object, OV_TF_NONE, locals_dict, &cm_locals);
// The object is nothing but its type pointer; __enter__ and __exit__ are found through the type's
// locals_dict. It can be const because all its effects go to g_log.
const ov_obj_base_t cm_instance = {&cm_type};

TEST_F(Vm, WithExitsOnBreakOutOfFor) {
    // for x in (1, 2): with cm as v: record(v); break  -> the loop iterator is dropped too.
    set_global("cm", OV_OBJ_FROM_PTR(&cm_instance));
    // The break leaves the loop without FOR_ITER reaching its end, so UNWIND_JUMP has to run the
    // with block's exit and then remove the iterator itself. If the iterator stayed on the stack,
    // the final RETURN_VALUE would not find the 5 pushed before the loop.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
.locals x v
    LOAD_INT 5
    LOAD_INT 1
    LOAD_INT 2
    BUILD_TUPLE 2
    GET_ITER_STACK
loop:
    FOR_ITER end
    STORE_FAST x
    LOAD_GLOBAL cm
    SETUP_WITH wend
    STORE_FAST v
    LOAD_GLOBAL record
    LOAD_FAST v
    CALL_FUNCTION 1 0
    POP_TOP
    UNWIND_JUMP end 0x81
    LOAD_CONST_NONE
wend:
    WITH_CLEANUP
    END_FINALLY
    JUMP loop
end:
    RETURN_VALUE        ; the 5 below the loop: the stack is balanced
)")),
              "5");
    // One enter and one exit: the break happens at x = 1, so the second item never opens the
    // manager. Leaving by break counts as a normal exit, hence None for the exception type.
    EXPECT_EQ(g_log, (std::vector<std::string>{"enter", "7", "exit None NoneType"}));
}

TEST_F(Vm, WithSwallowsOrPassesExceptions) {
    set_global("cm", OV_OBJ_FROM_PTR(&cm_instance));
    const char *body = R"(
.fun <module>
    LOAD_GLOBAL cm
    SETUP_WITH wend
    POP_TOP
    LOAD_GLOBAL %s
    RAISE_OBJ
    LOAD_CONST_NONE
wend:
    WITH_CLEANUP
    END_FINALLY
    LOAD_INT 3
    RETURN_VALUE
)";
    char buf[512];
    snprintf(buf, sizeof(buf), body, "ZeroDivisionError");
    // __exit__ answers true for ZeroDivisionError, so END_FINALLY finds nothing left to raise and
    // execution goes on to the 3. For ValueError it answers false and END_FINALLY raises the
    // exception again.
    EXPECT_EQ(repr(run_ok(buf)), "3");
    snprintf(buf, sizeof(buf), body, "ValueError");
    EXPECT_EQ(run_raises(buf), "ValueError: ");
    // The log holds both runs: index 0 is the first run's enter and index 1 its exit, so this is
    // the swallowed exception.
    EXPECT_EQ(g_log[1], "exit <class 'ZeroDivisionError'> ZeroDivisionError");
}

TEST_F(Vm, BreakAndContinueThroughFinally) {
    // for x in (1, 2, 3): try: if x == 2: break; record(x) finally: record(-x)
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
.locals x
    LOAD_INT 1
    LOAD_INT 2
    LOAD_INT 3
    BUILD_TUPLE 3
    GET_ITER_STACK
loop:
    FOR_ITER end
    STORE_FAST x
    SETUP_FINALLY fin
    LOAD_FAST x
    LOAD_INT 2
    BINARY_OP EQUAL
    POP_JUMP_IF_FALSE go
    UNWIND_JUMP end 0x81
go:
    LOAD_GLOBAL record
    LOAD_FAST x
    CALL_FUNCTION 1 0
    POP_TOP
    LOAD_CONST_NONE
fin:
    LOAD_GLOBAL record
    LOAD_FAST x
    UNARY_OP NEGATIVE
    CALL_FUNCTION 1 0
    POP_TOP
    END_FINALLY
    JUMP loop
end:
    LOAD_FAST x
    RETURN_VALUE
)")),
              "2");
    // x = 1 logs 1 and then -1. At x = 2 the jump skips record(x) but still passes through fin,
    // which logs -2 before the loop is left. The 3 is never fetched, so x is 2 at the end.
    EXPECT_EQ(g_log, (std::vector<std::string>{"1", "-1", "-2"}));
}

TEST_F(Vm, HandledExceptionBecomesContext) {
    // try: raise ValueError / except: raise TypeError
    Outcome o = run(R"(
.fun <module>
    SETUP_EXCEPT h
    LOAD_GLOBAL ValueError
    RAISE_OBJ
    POP_EXCEPT_JUMP end
h:
    POP_TOP
    LOAD_GLOBAL TypeError
    RAISE_OBJ
    POP_EXCEPT_JUMP end
    END_FINALLY
end:
    LOAD_CONST_NONE
    RETURN_VALUE
)");
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(type_name(o.value), "TypeError");
    ov_obj_exception_t *e = ov_obj_exception_get_native(o.value);
    // Fatal, since the next line dereferences the context.
    ASSERT_NE(e->context, nullptr);
    EXPECT_EQ(type_name(OV_OBJ_FROM_PTR(e->context)), "ValueError");

    // An error from a call inside an except block, caught by an outer try, also carries it;
    // a bare raise re-raises the handled exception.
    Outcome o2 = run(R"(
.fun <module>
    SETUP_EXCEPT outer
    SETUP_EXCEPT h
    LOAD_GLOBAL ValueError
    RAISE_OBJ
    POP_EXCEPT_JUMP end
h:
    POP_TOP
    LOAD_INT 1
    LOAD_INT 0
    BINARY_OP FLOOR_DIVIDE
    POP_EXCEPT_JUMP end
    END_FINALLY
end:
    POP_EXCEPT_JUMP done
outer:
    RETURN_VALUE
done:
    LOAD_CONST_NONE
    RETURN_VALUE
)");
    // The handler at outer starts with the caught exception on top of the stack, and its
    // RETURN_VALUE returns that object. So the run counts as not raised, although its value is an
    // exception.
    ASSERT_FALSE(o2.raised);
    EXPECT_EQ(type_name(o2.value), "ZeroDivisionError");
    ASSERT_NE(ov_obj_exception_get_native(o2.value)->context, nullptr);
    EXPECT_EQ(type_name(OV_OBJ_FROM_PTR(ov_obj_exception_get_native(o2.value)->context)), "ValueError");

    // With no handler active there is nothing to raise again, so RAISE_LAST has to raise an error
    // of its own.
    EXPECT_EQ(run_raises(".fun <module>\n RAISE_LAST\n"), "RuntimeError: no active exception to reraise");
    Outcome o3 = run(R"(
.fun <module>
    SETUP_EXCEPT h
    LOAD_GLOBAL ValueError
    RAISE_OBJ
h:
    POP_TOP
    RAISE_LAST
)");
    ASSERT_TRUE(o3.raised);
    EXPECT_EQ(type_name(o3.value), "ValueError");
    EXPECT_EQ(traceback(o3.value).size(), 1u);  // the re-raise adds no second entry
}

TEST_F(Vm, RaiseFromSetsCause) {
    // The code needs no RETURN_VALUE, since RAISE_FROM never falls through. This is raise
    // TypeError from None: a cause of None sets suppress_context.
    Outcome o = run(R"(
.fun <module>
    LOAD_GLOBAL TypeError
    LOAD_CONST_NONE
    RAISE_FROM
)");
    ASSERT_TRUE(o.raised);
    EXPECT_TRUE(ov_obj_exception_get_native(o.value)->suppress_context);
    EXPECT_EQ(run_raises(".fun <module>\n LOAD_INT 5\n RAISE_OBJ\n"),
              "TypeError: exceptions must derive from BaseException");
}

TEST_F(Vm, TracebackLinesAndNames) {
    Outcome o = run(R"(
.file prog.py
.fun <module>
.line 3
    MAKE_FUNCTION inner
.line 4
    CALL_FUNCTION 0 0
    RETURN_VALUE
.fun inner
.line 10
    LOAD_CONST_NONE
    POP_TOP
.line 12
    LOAD_INT 1
    LOAD_INT 0
    BINARY_OP TRUE_DIVIDE
    RETURN_VALUE
)");
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(exc_text(o.value), "ZeroDivisionError: division by zero");
    auto tb = traceback(o.value);
    ASSERT_EQ(tb.size(), 2u);
    EXPECT_EQ(tb[0], (std::pair<size_t, std::string>{12, "inner"}));
    EXPECT_EQ(tb[1], (std::pair<size_t, std::string>{4, "<module>"}));
    size_t n;
    size_t *words;
    // The traceback helper gives only line and name, so the file is read from the raw words, where
    // an entry starts with the file's qstr.
    ov_obj_exception_get_traceback(o.value, &n, &words);
    EXPECT_STREQ(qstr_str(words[0]), "prog.py");
}

TEST_F(Vm, StoreMapChecksTheMap) {
    // {k: v} into whatever OrderedDict() returned: a dict takes the store; anything else goes
    // through the subscript protocol (a tuple refuses it) instead of a blind dict write.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    BUILD_MAP 1
    LOAD_INT 2
    LOAD_CONST_STRING k
    STORE_MAP
    RETURN_VALUE
)")),
              "{'k': 2}");
    // The tuple lies where BUILD_MAP would have left a dict, with value and key above it in the
    // same order as in the listing before.
    EXPECT_EQ(run_raises(R"(
.fun <module>
    LOAD_INT 1
    BUILD_TUPLE 1
    LOAD_INT 2
    LOAD_CONST_STRING k
    STORE_MAP
    RETURN_VALUE
)"),
              "TypeError: 'tuple' object doesn't support item assignment");
}

TEST_F(Vm, ComprehensionsUnpackingAndSlices) {
    // The loop builds [1, 4, 9]; DUP_TOP keeps one copy for the slice while UNPACK_EX consumes the
    // other. UNPACK_EX leaves the first target on top, so the stores take 1 into a, POP_TOP drops
    // the middle list [4], and 9 goes into b. STORE_COMP has to reach past the iterator to find
    // the list, so its operand depends on what lies between them.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
.locals x a b
    BUILD_LIST 0
    LOAD_INT 1
    LOAD_INT 2
    LOAD_INT 3
    BUILD_TUPLE 3
    GET_ITER_STACK
loop:
    FOR_ITER end
    STORE_FAST x
    LOAD_FAST x
    LOAD_FAST x
    BINARY_OP MULTIPLY
    STORE_COMP list 5
    JUMP loop
end:
    DUP_TOP
    UNPACK_EX 1 1        ; a, *rest, b = [1, 4, 9]
    STORE_FAST a
    POP_TOP
    STORE_FAST b
    LOAD_INT 1
    LOAD_CONST_NONE
    BUILD_SLICE 2
    LOAD_SUBSCR          ; [1, 4, 9][1:]
    LOAD_FAST a
    LOAD_FAST b
    BUILD_TUPLE 3
    RETURN_VALUE
)")),
              "([4, 9], 1, 9)");
}

// A sequence that takes slices built on the VM's own stack.
bool g_slice_on_heap;
// One handler serves loads and stores: OV_OBJ_SENTINEL as value means a load, another value is the
// one to store. The index is turned into text at once and not kept, because a slice on the VM's
// stack does not outlive the operation.
ov_obj_t stack_slice_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    g_slice_on_heap = gc_ptr_on_heap(OV_OBJ_TO_PTR(index));
    g_log.push_back(repr(index) + (value == OV_OBJ_SENTINEL ? "" : " = " + repr(value)));
    return value == OV_OBJ_SENTINEL ? small(42) : ov_const_none;
}
// OV_TF_SUBSCR_STACK_SLICE is the type's promise that its subscr does not hold on to the slice. A
// handler that stored the index somewhere must not set it, or it would be left with a dangling
// pointer.
OV_DEFINE_CONST_OBJ_TYPE(stack_slice_type, OV_QSTR_object, OV_TF_SUBSCR_STACK_SLICE, subscr, stack_slice_subscr);
const ov_obj_base_t stack_slice_seq = {&stack_slice_type};

TEST_F(Vm, SlicesOnTheStackForTypesThatAcceptThem) {
    set_global("seq", OV_OBJ_FROM_PTR(&stack_slice_seq));
    // Starts as true, so the false expected below can only come from the handler having run.
    g_slice_on_heap = true;
    // seq[1:] ; seq[::2] = 7
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    LOAD_GLOBAL seq
    LOAD_INT 1
    LOAD_CONST_NONE
    BUILD_SLICE 2
    LOAD_SUBSCR
    LOAD_INT 7
    LOAD_GLOBAL seq
    LOAD_CONST_NONE
    LOAD_CONST_NONE
    LOAD_INT 2
    BUILD_SLICE 3
    STORE_SUBSCR
    RETURN_VALUE
)")),
              "42");
    EXPECT_FALSE(g_slice_on_heap);
    EXPECT_EQ(g_log, (std::vector<std::string>{"slice(1, None, None)", "slice(None, None, 2) = 7"}));
}

TEST_F(Vm, OperatorAndUnpackingFaultsStayMended) {
    // -1 << 31 leaves the small-int range: a big int, not a corrupt small int.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    LOAD_INT -1
    LOAD_INT 31
    BINARY_OP LSHIFT
    LOAD_CONST_SMALL_INT -1073741824
    UNARY_OP NEGATIVE
    BUILD_TUPLE 2
    RETURN_VALUE
)")),
              "(-2147483648, 1073741824)");
    // a, b, *c = iterator of one item: a clear error, no target left unset.
    set_global("range", &ov_type_range);
    // range(1) gives one item while two are required before the starred target. The iterator has
    // no length to ask for, so the shortage only shows when the second item is fetched.
    EXPECT_EQ(run_raises(R"(
.fun <module>
    LOAD_GLOBAL range
    LOAD_INT 1
    CALL_FUNCTION 1 0
    GET_ITER
    UNPACK_EX 2 0
    RETURN_VALUE
)"),
              "ValueError: need more than 1 values to unpack");
}

// An iterator whose next function raises StopIteration instead of answering null.
int g_raising_left;
// Counts down in g_raising_left, as the const iterator object has no state of its own. Starting
// from 2 it returns 1, then 0, then raises. The raise does not return, so no return statement
// follows it.
ov_obj_t raising_iternext(ov_obj_t self) {
    if (g_raising_left-- > 0) {
        return small(g_raising_left);
    }
    ov_raise_StopIteration(small(99));
}
OV_DEFINE_CONST_OBJ_TYPE(raising_iter_type, OV_QSTR_object, OV_TF_ITER_NEXT, iternext, raising_iternext);
const ov_obj_base_t raising_iter = {&raising_iter_type};
ov_obj_t raise_stop(void) { ov_raise_StopIteration(OV_OBJ_NULL); }
OV_DEFINE_CONST_FUN_OBJ_0(raise_stop_obj, raise_stop);

TEST_F(Vm, StopIterationEndsOnlyTheCurrentForIter) {
    // for x in it: record(x)  with it's next raising StopIteration: the loop just ends.
    set_global("it", OV_OBJ_FROM_PTR(&raising_iter));
    set_global("stop", OV_OBJ_FROM_PTR(&raise_stop_obj));
    g_raising_left = 2;
    // FOR_ITER leaves the item on the stack and LOAD_GLOBAL puts record above it, so ROT_TWO is
    // needed to get the function below its argument. The 8 under the iterator shows that the
    // raised end cleans up the stack just as a null answer does.
    EXPECT_EQ(repr(run_ok(R"(
.fun <module>
    LOAD_INT 8
    LOAD_GLOBAL it
    GET_ITER_STACK
loop:
    FOR_ITER end
    LOAD_GLOBAL record
    ROT_TWO
    CALL_FUNCTION 1 0
    POP_TOP
    JUMP loop
end:
    RETURN_VALUE
)")),
              "8");
    EXPECT_EQ(g_log, (std::vector<std::string>{"1", "0"}));
    // A StopIteration raised by a call in the body is an error, not the end of the loop.
    g_raising_left = 2;
    // The counter has to be set again first, since the previous loop left it at -1 and the
    // iterator would end at once.
    Outcome o = run(R"(
.fun <module>
    LOAD_GLOBAL it
    GET_ITER_STACK
loop:
    FOR_ITER end
    POP_TOP
    LOAD_GLOBAL stop
    CALL_FUNCTION 0 0
    POP_TOP
    JUMP loop
end:
    LOAD_CONST_NONE
    RETURN_VALUE
)");
    ASSERT_TRUE(o.raised);
    // The loop above swallowed the same exception type. What differs is the instruction that
    // raised it: FOR_ITER there, CALL_FUNCTION in the loop body here.
    EXPECT_EQ(type_name(o.value), "StopIteration");
}

TEST_F(Vm, ReraiseThroughEndFinallyAddsNoTracebackEntry) {
    // try: raise ValueError / finally: pass
    Outcome o = run(R"(
.fun <module>
.line 2
    SETUP_FINALLY fin
.line 3
    LOAD_GLOBAL ValueError
    RAISE_OBJ
    LOAD_CONST_NONE
fin:
.line 5
    END_FINALLY
    LOAD_CONST_NONE
    RETURN_VALUE
)");
    ASSERT_TRUE(o.raised);
    auto tb = traceback(o.value);
    ASSERT_EQ(tb.size(), 1u);
    EXPECT_EQ(tb[0].first, 3u);
}

// ---- check points ----

std::atomic<bool> g_stop_thread;

// The delay lets the loop get going first. The call is made from a thread that runs no Python
// code, so it can only leave the interrupt pending; the VM raises it in its own thread at the next
// check point.
void interrupt_soon() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ov_sched_keyboard_interrupt();
}

ov_obj_t nothing(ov_obj_t self) { return ov_const_none; }
OV_DEFINE_CONST_FUN_OBJ_1(nothing_obj, nothing);
const ov_rom_map_elem_t ticker_locals_table[] = {{OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&nothing_obj)}};
OV_DEFINE_CONST_DICT(ticker_locals, ticker_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(ticker_type, OV_QSTR_object, OV_TF_NONE, locals_dict, &ticker_locals);
const ov_obj_base_t ticker = {&ticker_type};

TEST_F(Vm, CtrlCFromAnotherThreadStopsLoops) {
    {
        std::thread t(interrupt_soon);
        // Only the jump can notice the interrupt here. Without a check on jumps this call would
        // never return and the test would hang instead of failing.
        std::string r = run_raises(".fun <module>\nloop:\n JUMP loop\n");
        // A std::thread must be joined before it is destroyed, or the program terminates. So the
        // result is kept in r and compared only after the join.
        t.join();
        EXPECT_EQ(r, "KeyboardInterrupt: ");
    }
    set_global("ticker", OV_OBJ_FROM_PTR(&ticker));
    {
        std::thread t(interrupt_soon);
        std::string r = run_raises(R"(
.fun <module>
loop:
    LOAD_GLOBAL ticker
    LOAD_METHOD send
    CALL_METHOD 0 0
    POP_TOP
    JUMP loop
)");
        t.join();
        EXPECT_EQ(r, "KeyboardInterrupt: ");
    }
}

// Makes the interrupt pending from inside the running listing, so its position is exact and no
// timing is involved. This form takes self for CALL_METHOD; press_ctrl_c_0 is the same without
// arguments for CALL_FUNCTION.
ov_obj_t press_ctrl_c(ov_obj_t self) {
    ov_sched_keyboard_interrupt();
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(press_ctrl_c_obj, press_ctrl_c);
ov_obj_t press_ctrl_c_0(void) {
    ov_sched_keyboard_interrupt();
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(press_ctrl_c_0_obj, press_ctrl_c_0);
const ov_rom_map_elem_t presser_locals_table[] = {{OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&press_ctrl_c_obj)}};
OV_DEFINE_CONST_DICT(presser_locals, presser_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(presser_type, OV_QSTR_object, OV_TF_NONE, locals_dict, &presser_locals);
const ov_obj_base_t presser = {&presser_type};

TEST_F(Vm, CheckPointsAreMethodCallsAndJumpsOnly) {
    // A pending interrupt is raised right after CALL_METHOD: the next call never runs.
    set_global("presser", OV_OBJ_FROM_PTR(&presser));
    set_global("press", OV_OBJ_FROM_PTR(&press_ctrl_c_0_obj));
    EXPECT_EQ(run_raises(R"(
.fun <module>
    LOAD_GLOBAL presser
    LOAD_METHOD send
    CALL_METHOD 0 0
    POP_TOP
    LOAD_GLOBAL record
    LOAD_INT 1
    CALL_FUNCTION 1 0
    RETURN_VALUE
)"),
              "KeyboardInterrupt: ");
    // An empty log places the raise between the method call and record(1).
    EXPECT_TRUE(g_log.empty());
    // CALL_FUNCTION is no check point: straight-line code runs on until the next jump.
    Outcome o = run(R"(
.fun <module>
    LOAD_GLOBAL press
    CALL_FUNCTION 0 0
    POP_TOP
    LOAD_GLOBAL record
    LOAD_INT 1
    CALL_FUNCTION 1 0
    POP_TOP
    JUMP next
next:
    LOAD_GLOBAL record
    LOAD_INT 2
    CALL_FUNCTION 1 0
    RETURN_VALUE
)");
    ASSERT_TRUE(o.raised);
    // record(1) ran with the interrupt already pending, and the JUMP raised it before record(2).
    EXPECT_EQ(g_log, (std::vector<std::string>{"1"}));
    // A return does not raise a pending exception; the caller's next check point does.
    o = run(R"(
.fun <module>
    MAKE_FUNCTION f
    CALL_FUNCTION 0 0
    POP_TOP
    LOAD_GLOBAL record
    LOAD_INT 3
    CALL_FUNCTION 1 0
    POP_TOP
    LOAD_CONST_NONE
    POP_JUMP_IF_TRUE next
next:
    LOAD_GLOBAL record
    LOAD_INT 4
    CALL_FUNCTION 1 0
    RETURN_VALUE
.fun f
    LOAD_GLOBAL press
    CALL_FUNCTION 0 0
    RETURN_VALUE
)");
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(exc_text(o.value), "KeyboardInterrupt: ");
    // The 1 is left from the listing before; this one added only the 3. f's return passed the
    // pending interrupt by, and so did record(3). Then POP_JUMP_IF_TRUE raised it although None is
    // false and the jump is not taken, so the check does not depend on the branch.
    EXPECT_EQ(g_log, (std::vector<std::string>{"1", "3"}));
}

// ---- the Python stack ----

std::vector<size_t> g_usage, g_cstack;
// Samples the Python stack and the C stack together, so one index fits both vectors. The samples
// can be compared because each call comes from the same place in f, inside the handler.
ov_obj_t probe(void) {
    g_usage.push_back(ov_pystack_usage());
    g_cstack.push_back(ov_stack_usage());
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(probe_obj, probe);

TEST_F(Vm, PystackDoesNotGrowOverCaughtExceptions) {
#if TW_GC_STRESS || TW_SANITIZE
    const int kRounds = 2000;  // a collection per allocation (or ASan) makes 10^5 rounds slow
#else
    const int kRounds = 100000;
#endif
    set_global("probe", OV_OBJ_FROM_PTR(&probe_obj));
    g_usage.clear();
    g_cstack.clear();
    char listing[2048];
    // boom is stored as a global because f looks it up from its own frame. Even rounds leave
    // boom's frame by the exception, so that frame has to be released by the unwinding; odd rounds
    // raise in f itself. The buffer must hold the whole listing, as snprintf cuts off what does
    // not fit.
    snprintf(listing, sizeof(listing), R"(
.fun <module>
    MAKE_FUNCTION boom
    STORE_GLOBAL boom
    MAKE_FUNCTION f
    CALL_FUNCTION 0 0
    RETURN_VALUE
.fun boom
    LOAD_GLOBAL ValueError
    RAISE_OBJ
.fun f
.locals i
    LOAD_INT 0
    STORE_FAST i
loop:
    LOAD_FAST i
    LOAD_CONST_SMALL_INT %d
    BINARY_OP LESS
    POP_JUMP_IF_FALSE done
    SETUP_EXCEPT h
    LOAD_FAST i          ; odd rounds raise here, even ones in a called frame
    LOAD_INT 1
    BINARY_OP AND
    POP_JUMP_IF_TRUE here
    LOAD_GLOBAL boom
    CALL_FUNCTION 0 0
here:
    LOAD_GLOBAL ValueError
    RAISE_OBJ
    POP_EXCEPT_JUMP next
h:
    POP_TOP
    LOAD_FAST i
    LOAD_INT 1000
    BINARY_OP MODULO
    POP_JUMP_IF_TRUE skip
    LOAD_GLOBAL probe
    CALL_FUNCTION 0 0
    POP_TOP
skip:
    POP_EXCEPT_JUMP next
next:
    LOAD_FAST i
    LOAD_INT 1
    BINARY_OP INPLACE_ADD
    STORE_FAST i
    JUMP loop
done:
    LOAD_FAST i
    RETURN_VALUE
)",
             kRounds);
    EXPECT_EQ(repr(run_ok(listing)), std::to_string(kRounds));
    // The handler probes when i is a multiple of 1000, so 100000 rounds give 100 samples and 2000
    // give 2. The check is fatal because the loop compares with the first sample.
    ASSERT_EQ(g_usage.size(), (size_t)kRounds / 1000);
    for (size_t i = 0; i < g_usage.size(); i++) {
        EXPECT_EQ(g_usage[i], g_usage[0]);
        EXPECT_EQ(g_cstack[i], g_cstack[0]);
    }
    EXPECT_EQ(ov_pystack_usage(), 0u);
}

TEST_F(Vm, PystackExhaustionRaisesCleanly) {
    // A small Python stack, so the endless recursion uses it up after few calls. It has to be set
    // before the listing runs.
    set_pystack(4096);
    // def f(): return f()  -> runs out of Python stack (or C stack) and raises.
    const char *listing = R"(
.fun <module>
    MAKE_FUNCTION f
    STORE_GLOBAL f
    LOAD_GLOBAL f
    CALL_FUNCTION 0 0
    RETURN_VALUE
.fun f
    LOAD_GLOBAL f
    CALL_FUNCTION 0 0
    RETURN_VALUE
)";
    Outcome o = run(listing);
    ASSERT_TRUE(o.raised);
    // Only the type is compared, since it depends on the frame sizes whether the Python stack or
    // the C stack runs out first.
    EXPECT_EQ(type_name(o.value), "RuntimeError");
    // Zero means that every frame of the recursion gave its memory back while the exception passed
    // through. Anything left here would shrink the stack for later calls.
    EXPECT_EQ(ov_pystack_usage(), 0u);
    // Nothing is corrupted: a normal call works afterwards.
    EXPECT_EQ(repr(run_ok(".fun <module>\n LOAD_INT 4\n RETURN_VALUE\n")), "4");
}

}  // namespace
