// Lists: every method, the growth and shrink rules, slice assignment, sorting, and native
// methods that survive user code changing the list under them.
#include "py/objlist.h"
#include "py/runtime.h"
#include "py_env.h"

namespace {

// Checks the list type by driving it through Python-level calls (methods, subscripts, operators)
// and then reading its C struct, through the cast here, for length, capacity and raw slots.
// Expected failures go through raises(), which gives the exception as text, or an empty string
// when nothing was raised. The later tests pass native functions that change or abort the list
// operation calling them. Those functions find their list through globals, so a test must set the
// global first, and the pointers are nulled when it is done.
ov_obj_list_t *L(ov_obj_t o) { return (ov_obj_list_t *)OV_OBJ_TO_PTR(o); }

ov_obj_t range_list(int n) { return call_type(&ov_type_list, {call_type(&ov_type_range, {small(n)})}); }

TEST(List, Methods) {
    ov_obj_t l = list_of({small(1), small(2), small(3)});
    EXPECT_EQ(call_method(l, "append", {small(4)}), ov_const_none);
    EXPECT_EQ(repr(l), "[1, 2, 3, 4]");
    call_method(l, "extend", {tuple_of({small(5), small(6)})});
    // The source is the list being grown, so its length must be taken before the growth: 6 items
    // become 12, not an endless walk.
    call_method(l, "extend", {l});
    EXPECT_EQ(repr(l), "[1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6]");
    EXPECT_EQ(call_method(l, "count", {small(2)}), small(2));
    EXPECT_EQ(call_method(l, "index", {small(5)}), small(4));
    // The second argument is the start index. Searching from 5 skips the match at index 4 and
    // finds the next one at index 10.
    EXPECT_EQ(call_method(l, "index", {small(5), small(5)}), small(10));
    EXPECT_EQ(call_method(l, "pop"), small(6));
    EXPECT_EQ(call_method(l, "pop", {small(0)}), small(1));
    // Only the first match goes: the 4 at index 2 is removed and the later one stays.
    EXPECT_EQ(call_method(l, "remove", {small(4)}), ov_const_none);
    EXPECT_EQ(repr(l), "[2, 3, 5, 6, 1, 2, 3, 4, 5]");
    call_method(l, "reverse");
    EXPECT_EQ(repr(l), "[5, 4, 3, 2, 1, 6, 5, 3, 2]");
    ov_obj_t c = call_method(l, "copy");
    // This compares object words, so it tests identity; the repr check after it tests the
    // contents.
    EXPECT_NE(c, l);
    EXPECT_EQ(repr(c), repr(l));
    call_method(l, "clear");
    EXPECT_EQ(repr(l), "[]");
    // Clearing also drops the capacity back to 4, the size an empty list starts with.
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(repr(c), "[5, 4, 3, 2, 1, 6, 5, 3, 2]");

    ov_obj_t ins = list_of({small(1), small(2), small(3)});
    // Out-of-range positions are clamped instead of raising: -10 on three items means 0, and 10 on
    // four items means the end. The -1 below counts from the end of five items, so 9 lands at
    // index 4, before the last item.
    call_method(ins, "insert", {small(-10), small(0)});
    call_method(ins, "insert", {small(10), small(4)});
    call_method(ins, "insert", {small(-1), small(9)});
    EXPECT_EQ(repr(ins), "[0, 1, 2, 3, 9, 4]");
    EXPECT_EQ(repr(call_type(&ov_type_list, {str_of("ab")})), "['a', 'b']");
}

TEST(List, Errors) {
    EXPECT_EQ(raises([] { call_method(list_of({}), "pop"); }), "IndexError: index out of range");
    EXPECT_EQ(raises([] { call_method(list_of({small(1)}), "pop", {small(1)}); }), "IndexError: index out of range");
    // The C entry point has its own message for an empty list; the method call above reports a
    // plain index error for the same state.
    EXPECT_EQ(raises([] { ov_obj_list_pop(list_of({}), 0); }), "IndexError: pop from empty list");
    EXPECT_EQ(raises([] { call_method(list_of({small(1)}), "remove", {small(2)}); }),
              "ValueError: object not in sequence");
    EXPECT_EQ(raises([] { call_method(list_of({small(1)}), "index", {small(2)}); }),
              "ValueError: object not in sequence");
    // The third argument selects the operation: the sentinel loads, null deletes, and another
    // value is stored.
    EXPECT_EQ(raises([] { ov_obj_subscr(list_of({small(1)}), str_of("a"), OV_OBJ_SENTINEL); }),
              "TypeError: list indices must be integers, not str");
    EXPECT_EQ(raises([] { ov_obj_subscr(list_of({small(1)}), small(1), small(0)); }), "IndexError: index out of range");
    // Assigning to a slice with a step other than 1 is not implemented, whatever the value's
    // length.
    EXPECT_EQ(raises([] {
                  ov_obj_subscr(range_list(5), ov_obj_new_slice(ov_const_none, ov_const_none, small(2)),
                                list_of({small(0)}));
              }),
              "NotImplementedError");
    EXPECT_EQ(
        raises([] { ov_obj_subscr(range_list(5), ov_obj_new_slice(small(1), small(2), ov_const_none), small(0)); }),
        "TypeError: object 'int' isn't a tuple or list");
    EXPECT_EQ(raises([] { call_method(list_of({}), "sort", {small(1)}); }),
              "TypeError: extra positional arguments given");
    EXPECT_EQ(raises([] { ov_unary_op(OV_UNARY_OP_HASH, list_of({})); }),
              "TypeError: unsupported type for __hash__: 'list'");
    // Ordering a list against a tuple raises, while equality between the two just gives False, as
    // the operator test below shows.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_LESS, list_of({}), tuple_of({})); }),
              "TypeError: unsupported types for __lt__: 'list', 'tuple'");
}

TEST(List, OperatorsAndPrinting) {
    ov_obj_t a = list_of({small(1), small(2)});
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, a, list_of({small(3)}))), "[1, 2, 3]");
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_ADD, list_of({}), tuple_of({})); }),
              "TypeError: unsupported types for __add__: 'list', 'tuple'");
    // In-place add takes a tuple, which plain + refuses, and must return the same list object so
    // that other references see the change.
    ov_obj_t same = binop(OV_BINARY_OP_INPLACE_ADD, a, tuple_of({small(3)}));
    EXPECT_EQ(same, a);
    EXPECT_EQ(repr(a), "[1, 2, 3]");
    // A negative repeat count acts as zero.
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, list_of({small(1)}), small(-3))), "[]");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, list_of({small(1), small(2)}), small(2))), "[1, 2, 1, 2]");
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, list_of({small(1), small(2)}), tuple_of({small(1), small(2)})), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, list_of({small(1), small(2)}), list_of({small(1), small(3)})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(3), a), ov_const_true);
    EXPECT_EQ(repr(list_of({small(1), str_of("a")})), "[1, 'a']");
    // Items are printed in their quoted form even when the list itself is printed as str.
    EXPECT_EQ(repr(list_of({small(1), str_of("a")}), PRINT_STR), "[1, 'a']");
    EXPECT_EQ(json(list_of({small(1), str_of("a"), ov_const_none}), ";", ":"), "[1;\"a\";null]");
    EXPECT_FALSE(ov_obj_is_true(list_of({})));
    EXPECT_EQ(ov_obj_len(a), small(3));
}

TEST(List, IndexingAndSlices) {
    ov_obj_t l = range_list(6);
    EXPECT_EQ(ov_obj_subscr(l, small(-1), OV_OBJ_SENTINEL), small(5));
    EXPECT_EQ(repr(ov_obj_subscr(l, ov_obj_new_slice(small(1), small(4), ov_const_none), OV_OBJ_SENTINEL)),
              "[1, 2, 3]");
    // With a negative step the open bounds swap ends: the walk starts at index 5 and takes 5, 3,
    // 1.
    EXPECT_EQ(repr(ov_obj_subscr(l, ov_obj_new_slice(ov_const_none, ov_const_none, small(-2)), OV_OBJ_SENTINEL)),
              "[5, 3, 1]");
    EXPECT_EQ(repr(ov_obj_subscr(l, ov_obj_new_slice(small(4), small(1), small(-1)), OV_OBJ_SENTINEL)), "[4, 3, 2]");
    ov_obj_subscr(l, small(0), str_of("x"));
    ov_obj_subscr(l, small(-1), OV_OBJ_NULL);
    EXPECT_EQ(repr(l), "['x', 1, 2, 3, 4]");
    // Shrink, grow, insert, delete through slice assignment.
    ov_obj_subscr(l, ov_obj_new_slice(small(1), small(3), ov_const_none), tuple_of({small(7)}));
    EXPECT_EQ(repr(l), "['x', 7, 3, 4]");
    // Equal bounds replace nothing, so this is a pure insertion: five items go in before the 7 and
    // the length rises from 4 to 9.
    ov_obj_subscr(l, ov_obj_new_slice(small(1), small(1), ov_const_none),
                  list_of({small(8), small(9), small(10), small(11), small(12)}));
    EXPECT_EQ(repr(l), "['x', 8, 9, 10, 11, 12, 7, 3, 4]");
    ov_obj_subscr(l, ov_obj_new_slice(small(-2), ov_const_none, ov_const_none), OV_OBJ_NULL);
    EXPECT_EQ(repr(l), "['x', 8, 9, 10, 11, 12, 7]");
    // A stop below the start counts as an empty slice at the start, so the 0 is inserted at index
    // 5 and nothing is removed.
    ov_obj_subscr(l, ov_obj_new_slice(small(5), small(2), ov_const_none), tuple_of({small(0)}));
    EXPECT_EQ(repr(l), "['x', 8, 9, 10, 11, 0, 12, 7]");
    // The deletion above shortened the list from 9 items to 7, so this also covers slots that once
    // held items.
    for (size_t i = L(l)->len; i < L(l)->alloc; i++) {
        EXPECT_EQ(L(l)->items[i], OV_OBJ_NULL) << "slot " << i << " above len must be null";
    }
}

TEST(List, SliceAssignmentFromTheListItself) {
    // The list must grow while its own items are the value: they are copied first.
    ov_obj_t l = range_list(4);
    // One item is replaced by four: the leading 0, then the old 0, 1, 2, 3, then the untouched
    // tail 2, 3, which makes seven.
    ov_obj_subscr(l, ov_obj_new_slice(small(1), small(2), ov_const_none), l);
    EXPECT_EQ(repr(l), "[0, 0, 1, 2, 3, 2, 3]");
    ov_obj_t m = range_list(3);
    ov_obj_subscr(m, ov_obj_new_slice(ov_const_none, ov_const_none, ov_const_none), m);
    EXPECT_EQ(repr(m), "[0, 1, 2]");
    ov_obj_t n = range_list(4);
    // A slice starting at the length is empty, so the list is appended to itself.
    ov_obj_subscr(n, ov_obj_new_slice(small(4), ov_const_none, ov_const_none), n);
    EXPECT_EQ(repr(n), "[0, 1, 2, 3, 0, 1, 2, 3]");
}

TEST(List, GrowthAndShrinkRules) {
    ov_obj_t l = list_of({});
    EXPECT_EQ(L(l)->alloc, 4u);
    std::vector<size_t> allocs;
    for (int i = 0; i < 100; i++) {
        // A capacity is recorded only when it differs from the last one, so the vector holds the
        // sequence of sizes and not one entry per append.
        ov_obj_list_append(l, small(i));
        if (allocs.empty() || allocs.back() != L(l)->alloc) {
            allocs.push_back(L(l)->alloc);
        }
    }
    // A full array doubles: the fifth append moves 4 to 8, and the 65th moves 64 to 128, which is
    // enough for 100 items.
    EXPECT_EQ(allocs, (std::vector<size_t>{4, 8, 16, 32, 64, 128}));
    allocs.clear();
    while (L(l)->len > 0) {
        call_method(l, "pop");
        if (allocs.empty() || allocs.back() != L(l)->alloc) {
            allocs.push_back(L(l)->alloc);
        }
        EXPECT_GE(L(l)->alloc, 4u);
        EXPECT_LE(L(l)->len, L(l)->alloc);
    }
    // Popping gives memory back by halving, and stops at 4 even when the list is empty.
    EXPECT_EQ(allocs, (std::vector<size_t>{128, 64, 32, 16, 8, 4}));
    // Extending past the capacity reserves four spare slots.
    ov_obj_t e = list_of({small(1)});
    call_method(e, "extend", {range_list(10)});
    // The list needs 1 + 10 = 11 slots, and 4 spare ones make 15.
    EXPECT_EQ(L(e)->alloc, 15u);
    EXPECT_EQ(L(e)->len, 11u);
    EXPECT_EQ(L(e)->items[11], OV_OBJ_NULL);
}

TEST(List, SortOrders) {
    // The long negative number does not fit a small int, so the sort has to compare both integer
    // representations with each other.
    ov_obj_t l = list_of({small(3), small(1), small(2), int_of("-99999999999999999999"), small(0)});
    call_method(l, "sort");
    EXPECT_EQ(repr(l), "[-99999999999999999999, 0, 1, 2, 3]");
    call_method(l, "sort", {}, {{"reverse", ov_const_true}});
    EXPECT_EQ(repr(l), "[3, 2, 1, 0, -99999999999999999999]");
    ov_obj_t s = list_of({str_of("pear"), str_of("fig"), str_of("apple")});
    call_method(s, "sort");
    EXPECT_EQ(repr(s), "['apple', 'fig', 'pear']");
    // Distinct keys, a pseudo-random permutation of 200 values, both directions.
    ov_obj_t big = list_of({});
    for (int i = 0; i < 200; i++) {
        // 73 and 200 share no factor, so each value from 0 to 199 appears exactly once; i = 3, for
        // example, gives 219 % 200 = 19.
        ov_obj_list_append(big, small((i * 73) % 200));
    }
    // The key negates the value, so ascending keys mean descending values: 199 ends at index 0.
    call_method(big, "sort", {},
                {{"key", native_fun1([](ov_obj_t x) { return ov_unary_op(OV_UNARY_OP_NEGATIVE, x); })}});
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(L(big)->items[i], small(199 - i));
    }
    EXPECT_EQ(raises([] {
                  call_method(list_of({small(1), str_of("a")}), "sort");
              }),
              "TypeError: unsupported types for __lt__: 'int', 'str'");
}

size_t key_calls;
// Returns its argument unchanged, so the order is that of a plain sort and the counter is the only
// effect.
ov_obj_t counting_key(ov_obj_t x) {
    key_calls++;
    return x;
}

TEST(List, SortCallsTheKeyAtEveryComparison) {
    key_calls = 0;
    ov_obj_t l = list_of({small(3), small(1), small(2), small(5), small(4)});
    call_method(l, "sort", {}, {{"key", native_fun1(counting_key)}});
    EXPECT_EQ(repr(l), "[1, 2, 3, 4, 5]");
    // Five calls would be enough if keys were computed once per item; more than five shows that
    // they are computed again while comparing.
    EXPECT_GT(key_calls, 5u);
}

// The list the key function below works on.
ov_obj_t mutated_list;
size_t mutations;
// Runs in the middle of the sort. The appended values start at 1000, so one that strayed into the
// items being sorted would show up among 0 to 39.
ov_obj_t mutating_key(ov_obj_t x) {
    // Grow the list far enough to reallocate its array, then shrink it again.
    if (mutations++ < 3) {
        for (int i = 0; i < 64; i++) {
            ov_obj_list_append(mutated_list, small(1000 + i));
        }
        // Collecting here lets arrays dropped during the growth be reclaimed while the sort is
        // still running.
        collect_garbage();
        call_method(mutated_list, "clear");
    }
    // This holds on the calls that change nothing too, because the sort keeps its items out of the
    // visible list until it ends.
    EXPECT_EQ(L(mutated_list)->len, 0u) << "the list looks empty while it is sorted";
    return x;
}

TEST(List, SortWithAKeyThatChangesTheListRaisesAndKeepsItsItems) {
    // The key function forces collections, so the list has to be kept reachable for the whole
    // sort.
    mutated_list = keep_alive(range_list(40));
    call_method(mutated_list, "reverse");
    mutations = 0;
    EXPECT_EQ(raises([] {
                  // The list is empty again after each change, so comparing lengths before and
                  // after a key call would not notice anything; the error must still be raised.
                  call_method(mutated_list, "sort", {}, {{"key", native_fun1(mutating_key)}});
              }),
              "ValueError: list modified during sort");
    // The sorted items are back; nothing was lost or overwritten.
    ASSERT_EQ(L(mutated_list)->len, 40u);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(L(mutated_list)->items[i], small(i));
    }
    mutated_list = OV_OBJ_NULL;
}

// Aborts the sort partway. Comparing object words is enough to find the 7, as small ints are held
// in the word itself.
ov_obj_t raising_key(ov_obj_t x) {
    if (x == small(7)) {
        ov_raise_ValueError(OV_MSG("bytes value out of range"));
    }
    return x;
}

TEST(List, SortExceptionLeavesTheItemsInTheList) {
    ov_obj_t l = range_list(10);
    call_method(l, "reverse");
    ov_obj_t keep = l;
    EXPECT_EQ(raises([&] {
                  call_method(keep, "sort", {}, {{"key", native_fun1(raising_key)}});
              }),
              "ValueError: bytes value out of range");
    ASSERT_EQ(L(l)->len, 10u);
    // The order left behind by an aborted sort is not fixed, so a copy is sorted and only the set
    // of items is checked.
    ov_obj_t sorted = call_type(&ov_type_list, {l});
    call_method(sorted, "sort");
    EXPECT_EQ(repr(sorted), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
}

// An object whose == clears (and first regrows, so the array moves) the list being searched.
ov_obj_t victim;
// Returning null means the operator is not supported. For the three comparisons it wrecks the list
// first and then answers False, so the caller goes on to its next item with the array it knew
// already gone.
ov_obj_t evil_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op != OV_BINARY_OP_EQUAL && op != OV_BINARY_OP_LESS && op != OV_BINARY_OP_MORE) {
        return OV_OBJ_NULL;
    }
    if (victim != OV_OBJ_NULL) {
        for (int i = 0; i < 64; i++) {
            ov_obj_list_append(victim, small(i));
        }
        call_method(victim, "clear");
        collect_garbage();
    }
    return ov_const_false;
}
OV_DEFINE_CONST_OBJ_TYPE(test_type_evil, OV_QSTR_object, OV_TF_EQ_ANY_TYPE, binary_op, evil_binary_op);
// A static constant lies outside the collected heap, so the collections forced by its own operator
// cannot free it.
const ov_obj_base_t evil_obj = {&test_type_evil};

TEST(List, SearchesAndComparisonsReReadTheListAfterUserCode) {
    ov_obj_t evil = OV_OBJ_FROM_PTR(&evil_obj);
    struct Case {
        const char *what;
        std::function<void()> fn;
        const char *expected;
    };
    // The searches look for 5, the last item of the victim, which could be found only by reading
    // on in the old array. The comparisons use a list of the same length, 6, so a difference in
    // length does not settle them early.
    const Case cases[] = {
        {"index", [] { call_method(victim, "index", {small(5)}); }, "ValueError: object not in sequence"},
        {"remove", [] { call_method(victim, "remove", {small(5)}); }, "ValueError: object not in sequence"},
        {"count", [] { EXPECT_EQ(call_method(victim, "count", {small(5)}), small(0)); }, ""},
        {"==", [] { EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, victim, range_list(6)), ov_const_false); }, ""},
        {">", [] { EXPECT_EQ(binop(OV_BINARY_OP_MORE, victim, range_list(6)), ov_const_false); }, ""},
        {"in", [] { EXPECT_EQ(binop(OV_BINARY_OP_IN, small(5), victim), ov_const_false); }, ""},
    };
    for (const Case &c : cases) {
        // The list is rebuilt for each case because the one before emptied it. The hostile object
        // comes first, so the first comparison already triggers it.
        victim = keep_alive(list_of({evil, small(1), small(2), small(3), small(4), small(5)}));
        EXPECT_EQ(raises(c.fn), c.expected) << c.what;
        // An empty list proves that the user code really ran.
        EXPECT_EQ(repr(victim), "[]") << c.what;
    }
    victim = OV_OBJ_NULL;
}

}  // namespace
