// Non-local return, jump callbacks, exception objects, printing, attributes and the pending
// exception.
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "py/objexcept.h"
#include "py_core_fixture.h"

namespace {

// Exercises raising and catching by non-local return, and the exception objects that travel that
// way. The first test sends a raise through three nested frames and checks that the Python stack,
// the handler chain and the callback list are put back. Later tests build exceptions with
// make_exc, without raising them, and compare their printed text, tracebacks, chains and
// attributes. The last one lets a second thread post a keyboard interrupt that the main thread
// raises at its next check point.
struct Except : PyCore {};

// Shared by all the callbacks, so a test must clear it before pushing nodes.
std::vector<int> callback_order;
// The node must stay the first member: record_callback casts the pointer it receives straight to
// TestNode, which works only while both have the same address.
struct TestNode {
    nlr_jump_callback_node_t node;
    int id;
};
void record_callback(void *ctx) { callback_order.push_back(((TestNode *)ctx)->id); }

// Without noinline the levels could be merged into one frame, and the raise would no longer cross
// real frames.
__attribute__((noinline)) void level3() {
    // Nothing frees this block or those of the callers; the catching handler has to wind the
    // Python stack back over all 48 bytes.
    ov_pystack_alloc(24);
    ov_raise_ValueError(OV_MSG("Invalid argument"));
}
__attribute__((noinline)) void level2() {
    TestNode n2;
    n2.id = 2;
    // The node lives in this frame, so it must be off the list before the frame is gone. Here the
    // raise does that, as level3 never returns.
    nlr_push_jump_callback(&n2.node, record_callback);
    ov_pystack_alloc(16);
    level3();
    nlr_pop_jump_callback(true);
}
__attribute__((noinline)) void level1() {
    TestNode n1;
    n1.id = 1;
    nlr_push_jump_callback(&n1.node, record_callback);
    ov_pystack_alloc(8);
    level2();
    // Passing true runs the callback as well as unlinking it. This line is reached only on a
    // normal return.
    nlr_pop_jump_callback(true);
}
// Stores the Python stack position from before the handler is set, for the test to compare with
// the position after the catch.
__attribute__((noinline)) ov_obj_t catcher(uint8_t **pystack_at_push) {
    nlr_buf_t nlr;
    *pystack_at_push = OV_STATE_CTX(pystack_cur);
    // nlr_push returns 0 when the handler is set and returns a second time, non-zero, when
    // something is raised. Only the normal path calls nlr_pop, as the raise has already unlinked
    // the buffer.
    if (nlr_push(&nlr) == 0) {
        level1();
        nlr_pop();
        return OV_OBJ_NULL;
    }
    return OV_OBJ_FROM_PTR(nlr.ret_val);
}

TEST_F(Except, RaiseAcrossFramesRestoresAndRunsDeeperCallbacksInnermostFirst) {
    callback_order.clear();
    TestNode outer;
    outer.id = 0;
    nlr_push_jump_callback(&outer.node, record_callback);  // above the catching frame: stays
    // Moves the position away from the start, so that a handler resetting the stack to empty would
    // be noticed.
    ov_pystack_alloc(40);
    uint8_t *at_push;
    ov_obj_t exc = catcher(&at_push);
    EXPECT_EQ(exc_text(exc), "ValueError: Invalid argument");
    EXPECT_EQ(callback_order, (std::vector<int>{2, 1}));
    EXPECT_EQ(OV_STATE_CTX(pystack_cur), at_push);
    EXPECT_EQ(OV_STATE_THREAD(nlr_jump_callback_top), &outer.node);
    EXPECT_EQ(OV_STATE_THREAD(nlr_top), nullptr);
    // The node is a local of this test and must be unlinked before it goes out of scope; popping
    // it with true also records the 0.
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_order, (std::vector<int>{2, 1, 0}));
    // nested handlers: the inner one catches, the outer one is still in place afterwards
    nlr_buf_t outer_nlr;
    if (nlr_push(&outer_nlr) == 0) {
        ov_obj_t inner = catch_exc([] { ov_raise_ZeroDivisionError(); });
        EXPECT_EQ(exc_text(inner), "ZeroDivisionError: division by zero");
        EXPECT_EQ(OV_STATE_THREAD(nlr_top), &outer_nlr);
        nlr_pop();
    } else {
        FAIL() << "the outer handler caught";
    }
}

ov_obj_t make_exc(const ov_obj_type_t *type, std::vector<ov_obj_t> args) {
    return ov_obj_exception_make_new(type, args.size(), 0, args.data());
}
ov_obj_t S(const char *s) { return ov_obj_new_str(s, strlen(s)); }
ov_obj_t I(int v) { return OV_OBJ_NEW_SMALL_INT(v); }

TEST_F(Except, PrintFormats) {
    // An OSError shows known error numbers as text (2), others by symbol (9) and unknown ones as
    // the bare number (999). TimeoutError with 2 prints only the number, so this wording is not
    // applied to subclasses. PRINT_EXC_SUBCLASS leaves out the type name, which is why that text
    // starts with a colon.
    struct {
        ov_obj_t exc;
        ov_print_kind_t kind;
        const char *want;
    } cases[] = {
        {make_exc(&ov_type_ValueError, {}), PRINT_EXC, "ValueError: "},
        {make_exc(&ov_type_ValueError, {S("a"), S("b")}), PRINT_EXC, "ValueError: ('a', 'b')"},
        {make_exc(&ov_type_ValueError, {S("bad")}), PRINT_EXC, "ValueError: bad"},
        {make_exc(&ov_type_ValueError, {S("bad")}), PRINT_STR, "bad"},
        {make_exc(&ov_type_ValueError, {S("bad")}), PRINT_REPR, "ValueError('bad',)"},
        {make_exc(&ov_type_OSError, {I(2)}), PRINT_EXC, "OSError: [Errno 2] No such file/directory"},
        {make_exc(&ov_type_OSError, {I(2), S("x")}), PRINT_EXC, "OSError: [Errno 2] No such file/directory: x"},
        {make_exc(&ov_type_OSError, {I(9)}), PRINT_EXC, "OSError: [Errno 9] EBADF"},
        {make_exc(&ov_type_OSError, {I(999)}), PRINT_EXC, "OSError: 999"},
        {make_exc(&ov_type_TimeoutError, {I(2)}), PRINT_EXC, "TimeoutError: 2"},
        {make_exc(&ov_type_KeyError, {I(5)}), (ov_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS), ": 5"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(print_to_string(c.exc, (ov_print_kind_t)c.kind), c.want);
    }
    EXPECT_EQ(exc_text(catch_exc([] { ov_raise_OSError(2); })), "OSError: [Errno 2] No such file/directory");
    EXPECT_EQ(exc_text(catch_exc([] { ov_raise_BrokenPipeError(); })), "BrokenPipeError: 32");
    EXPECT_EQ(exc_text(catch_exc([] { ov_raise_StopIteration(OV_OBJ_NULL); })), "StopIteration: ");
    // The text is taken as it stands and not as a format, so the percent sign survives.
    EXPECT_EQ(exc_text(catch_exc([] { ov_raise_msg_str(&ov_type_RuntimeError, "100% done"); })),
              "RuntimeError: 100% done");
    EXPECT_EQ(exc_text(catch_exc([] { ov_raise_deinited_error(); })),
              "ValueError: Object has been deinitialized and can no longer be used. Create a new object.");
    EXPECT_EQ(exc_text(catch_exc([] {
                  ov_raise_TypeError_varg(OV_MSG("can't convert %s to int"), ov_obj_get_type_str(ov_const_none));
              })),
              "TypeError: can't convert NoneType to int");
    // Returns the exception to raise instead of raising it; something that is no exception is
    // replaced by a TypeError.
    EXPECT_EQ(exc_text(ov_make_raise_obj(I(3))), "TypeError: exceptions must derive from BaseException");
    // One keyword is a name and a value, so two elements go with a keyword count of 1.
    ov_obj_t kw_args[2] = {OV_OBJ_NEW_QSTR(OV_QSTR_value), I(1)};
    EXPECT_EQ(exc_text(catch_exc([&] { ov_obj_exception_make_new(&ov_type_ValueError, 0, 1, kw_args); })),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(Except, TracebackPrintingAndLimits) {
    ov_obj_t e = make_exc(&ov_type_ValueError, {S("boom")});
    ov_obj_exception_add_traceback(e, OV_QSTR__x3C_stdin_x3E_, 3, OV_QSTR_append);  // innermost
    // With 0 for the block name the ", in ..." part is dropped, and the line ends in "\n" where
    // the others end in "\r\n".
    ov_obj_exception_add_traceback(e, OV_QSTR__x3C_stdin_x3E_, 2, 0);
    ov_obj_exception_add_traceback(e, OV_QSTR__x3C_stdin_x3E_, 1, OV_QSTR__x3C_module_x3E_);  // outermost
    EXPECT_EQ(exc_traceback_text(e),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 1, in <module>\r\n"
              "  File \"<stdin>\", line 2\n"
              "  File \"<stdin>\", line 3, in append\r\n"
              "ValueError: boom\n");
    // A positive limit keeps entries from the outermost end, a negative one from the innermost.
    // Entries are added innermost first and printed in reverse.
    EXPECT_EQ(exc_traceback_text(e, 1),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 1, in <module>\r\n"
              "ValueError: boom\n");
    EXPECT_EQ(exc_traceback_text(e, -1),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 3, in append\r\n"
              "ValueError: boom\n");
    EXPECT_EQ(exc_traceback_text(I(5)), "5\n");  // not an exception: printed as it is
}

TEST_F(Except, ChainedHeadersAndLoopingChainPrintedOnce) {
    ov_obj_t first = make_exc(&ov_type_KeyError, {I(1)});
    ov_obj_t second = make_exc(&ov_type_ValueError, {S("second")});
    ov_obj_exception_get_native(second)->context = ov_obj_exception_get_native(first);
    EXPECT_EQ(exc_traceback_text(second),
              "KeyError: 1\n"
              "\nDuring handling of the above exception, another exception occurred:\n\n"
              "ValueError: second\n");
    // raise ... from: the cause is printed and the context suppressed
    ov_obj_t dest[2] = {OV_OBJ_SENTINEL, first};
    ov_obj_exception_attr(second, OV_QSTR___cause__, dest);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    EXPECT_EQ(exc_traceback_text(second),
              "KeyError: 1\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "ValueError: second\n");
    // a chain that leads back to where it started
    ov_obj_t a = make_exc(&ov_type_ValueError, {S("a")});
    ov_obj_t b = make_exc(&ov_type_TypeError, {S("b")});
    ov_obj_exception_get_native(a)->context = ov_obj_exception_get_native(b);
    ov_obj_exception_get_native(b)->context = ov_obj_exception_get_native(a);
    EXPECT_EQ(exc_traceback_text(a),
              "TypeError: b\n"
              "\nDuring handling of the above exception, another exception occurred:\n\n"
              "ValueError: a\n");
    // The marks that stop the loop must be cleared again, or a later print would take these
    // exceptions as already shown.
    EXPECT_FALSE(ov_obj_exception_get_native(a)->marked);
    EXPECT_FALSE(ov_obj_exception_get_native(b)->marked);
}

// Null in dest[0] asks for a load, and it stays null when the exception has no such attribute.
ov_obj_t load_attr(ov_obj_t e, qstr attr) {
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_obj_exception_attr(e, attr, dest);
    return dest[0];
}

TEST_F(Except, Attributes) {
    ov_obj_t e = make_exc(&ov_type_OSError, {I(2)});
    EXPECT_EQ(print_to_string(load_attr(e, OV_QSTR_strerror), PRINT_STR), "No such file/directory");
    EXPECT_EQ(load_attr(e, OV_QSTR_filename), ov_const_none);
    EXPECT_EQ(load_attr(e, OV_QSTR_errno), I(2));
    EXPECT_EQ(load_attr(make_exc(&ov_type_OSError, {I(1000)}), OV_QSTR_strerror), ov_const_none);
    // Five arguments are read by position: index 1 is strerror, 2 is filename and 4 is filename2.
    ov_obj_t five = make_exc(&ov_type_OSError, {I(1), S("t"), S("f"), I(0), S("g")});
    EXPECT_EQ(print_to_string(load_attr(five, OV_QSTR_filename2), PRINT_STR), "g");
    EXPECT_EQ(print_to_string(load_attr(five, OV_QSTR_filename), PRINT_STR), "f");
    EXPECT_EQ(print_to_string(load_attr(five, OV_QSTR_strerror), PRINT_STR), "t");
    EXPECT_EQ(load_attr(make_exc(&ov_type_StopIteration, {I(7)}), OV_QSTR_value), I(7));
    EXPECT_EQ(load_attr(make_exc(&ov_type_ValueError, {I(7)}), OV_QSTR_value), OV_OBJ_NULL);
    // An exception without a traceback gives the shared empty object, so identity can be compared.
    EXPECT_EQ(load_attr(e, OV_QSTR___traceback__), OV_OBJ_FROM_PTR(&ov_const_empty_traceback_obj));

    ov_obj_t bad = catch_exc([&] {
        ov_obj_t dest[2] = {OV_OBJ_SENTINEL, I(5)};
        ov_obj_exception_attr(e, OV_QSTR___traceback__, dest);
    });
    EXPECT_EQ(exc_text(bad), "TypeError: __traceback__ must be of type traceback or None, not int");
    ov_obj_t bad_cause = catch_exc([&] {
        ov_obj_t dest[2] = {OV_OBJ_SENTINEL, I(5)};
        ov_obj_exception_attr(e, OV_QSTR___cause__, dest);
    });
    EXPECT_EQ(exc_text(bad_cause), "TypeError: __cause__ must be of type BaseException or None, not int");
    // Still false after the refused store above. The accepted store that follows turns it on, even
    // though the cause is None.
    EXPECT_EQ(load_attr(e, OV_QSTR___suppress_context__), ov_const_false);
    ov_obj_t dest[2] = {OV_OBJ_SENTINEL, ov_const_none};
    ov_obj_exception_attr(e, OV_QSTR___cause__, dest);
    EXPECT_EQ(load_attr(e, OV_QSTR___suppress_context__), ov_const_true);
    EXPECT_EQ(load_attr(e, OV_QSTR___cause__), ov_const_none);
    // names the exception does not store are left to the generic store
    ov_obj_t other[2] = {OV_OBJ_SENTINEL, I(1)};
    ov_obj_exception_attr(e, OV_QSTR_args, other);
    EXPECT_EQ(other[0], OV_OBJ_SENTINEL);
}

TEST_F(Except, MatchingAndTypes) {
    ov_obj_t e = make_exc(&ov_type_BrokenPipeError, {});
    EXPECT_TRUE(ov_obj_exception_match(e, OV_OBJ_FROM_PTR(&ov_type_OSError)));
    EXPECT_TRUE(ov_obj_exception_match(e, OV_OBJ_FROM_PTR(&ov_type_BaseException)));
    EXPECT_FALSE(ov_obj_exception_match(e, OV_OBJ_FROM_PTR(&ov_type_ValueError)));
    EXPECT_TRUE(ov_obj_is_exception_type(OV_OBJ_FROM_PTR(&ov_type_NotImplementedError)));
    EXPECT_FALSE(ov_obj_is_exception_type(OV_OBJ_FROM_PTR(&ov_type_int)));
    EXPECT_TRUE(ov_obj_is_exception_instance(e));
    EXPECT_EQ(ov_obj_exception_get_value(make_exc(&ov_type_ValueError, {})), ov_const_none);
}

// The traceback grows to 65535 entries in one array, which needs a large heap.
struct BigExcept : PyCore {
    size_t heap_bytes() const override { return 512 * 1024; }
};

TEST_F(BigExcept, TracebackStopsAtSixteenBitLength) {
    ov_obj_t e = make_exc(&ov_type_ValueError, {});
    // Each call adds three entries, and 21845 times 3 is exactly 65535, the largest 16-bit length.
    for (int i = 0; i < 21845; i++) {
        ov_obj_exception_add_traceback(e, OV_QSTR__x3C_stdin_x3E_, (size_t)i, 0);
    }
    ov_obj_traceback_t *tb = ov_obj_exception_get_native(e)->traceback;
    ASSERT_EQ(tb->len, 65535);
    ASSERT_EQ(tb->alloc, 65535);
    ov_obj_exception_add_traceback(e, OV_QSTR__x3C_stdin_x3E_, 99999, 0);  // would overrun: dropped
    EXPECT_EQ(tb->len, 65535);
    // The last group starts at 65532 and holds file, line and block, so the line is at 65533. It
    // is still 21844, the final i, and not 99999.
    EXPECT_EQ(tb->data[65535 - 2], 21844u);
}

TEST_F(Except, PendingExceptionFromAnotherThread) {
    // The VM keeps one KeyboardInterrupt object and uses it each time, so old traceback entries
    // would show up again unless they are cleared.
    ov_obj_t kbd = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_kbd_exception));
    ov_obj_exception_add_traceback(kbd, OV_QSTR__x3C_stdin_x3E_, 1, 0);  // left over from before
    // Drains the semaphore first, so that the successful take further down can only come from this
    // interrupt.
    while (ov_interrupt_sem_take(0)) {}
    std::thread other([] {
        // The delay gives the main thread time to be in its loop when the interrupt arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ov_sched_keyboard_interrupt();
    });
    long checks = 0;
    ov_obj_t exc = catch_exc([&] {
        // The only way out is the raise from ov_handle_pending; an interrupt that never arrived
        // would hang the test here.
        for (;;) {
            checks++;
            ov_handle_pending(true);  // a check point
        }
    });
    // A std::thread that is still joinable when destroyed ends the program, so the join comes
    // before any check.
    other.join();
    EXPECT_GT(checks, 0);
    EXPECT_EQ(exc, kbd);
    EXPECT_EQ(exc_traceback_text(exc), "KeyboardInterrupt: \n");  // only frames from this raise
    EXPECT_EQ(OV_STATE_VM(ov_pending_exception), OV_OBJ_NULL);    // taken
    EXPECT_TRUE(ov_interrupt_sem_take(0));                        // the semaphore was given
    // the clearing behaviour drops it
    ov_sched_keyboard_interrupt();
    // Called outside catch_exc, since this mode discards the pending exception without raising it.
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_EQ(OV_STATE_VM(ov_pending_exception), OV_OBJ_NULL);
}

}  // namespace
