// Tuples, ranges, slices and the small iterators: lengths and indices against CPython, the
// comparison rules, hashing, printing, and the checked repetition size.
#include <fstream>
#include <sstream>

#include "py/runtime.h"
#include "py/sequence.h"
#include "py_env.h"

namespace {

// The word None stands for an omitted slice bound. Other words go through int_of, which also takes
// values too wide for a small int.
ov_obj_t opt_int(const std::string &s) { return s == "None" ? ov_const_none : int_of(s.c_str()); }

std::string list_repr_of_iter(ov_obj_t iterable, size_t limit = 1000) {
    ov_obj_t list = call_type(&ov_type_list, {iterable});
    (void)limit;
    return repr(list);
}

// Each table line holds a kind word, its arguments, "=>" and the expected text. For example "range
// 0 10 3 => 4 0 9" says that the length is 4, the first value 0 and the last value 9.
TEST(Seq, SliceIndicesAndRangesAgainstCPython) {
    std::ifstream in(TW_SEQ_CASES);
    ASSERT_TRUE(in.good()) << TW_SEQ_CASES;
    std::string line;
    size_t n = 0, failures = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        std::vector<std::string> a;
        std::string w;
        // The arrow is consumed but not stored, so a holds the arguments alone and can be indexed
        // by position.
        while (ls >> w && w != "=>") {
            a.push_back(w);
        }
        // The expected text is cut from the raw line and not read from the stream, because it may
        // contain blanks, as in "(0, 3, 1)". The 3 skips the arrow and the blank after it.
        std::string expected = line.substr(line.find("=> ") + 3);
        std::string got;
        // The first three arguments are the slice bounds and step, the fourth is the sequence
        // length they are resolved against. A slice of None, None, -1 over length 5 gives (4, -1,
        // -1).
        if (kind == "indices") {
            ov_obj_t s = ov_obj_new_slice(opt_int(a[0]), opt_int(a[1]), opt_int(a[2]));
            got = repr(call_method(s, "indices", {int_of(a[3].c_str())}));
        } else if (kind == "range") {
            ov_obj_t r = call_type(&ov_type_range, {int_of(a[0].c_str()), int_of(a[1].c_str()), int_of(a[2].c_str())});
            ov_obj_t len = ov_obj_len(r);
            got = repr(len);
            // An empty range has no first or last value and subscripting it would raise, so the
            // table writes E for both.
            if (OV_OBJ_SMALL_INT_VALUE(len) == 0) {
                got += " E E";
            } else {
                got += " " + repr(ov_obj_subscr(r, small(0), OV_OBJ_SENTINEL));
                got += " " + repr(ov_obj_subscr(r, small(-1), OV_OBJ_SENTINEL));
            }
            // Only short ranges are walked. For longer ones the length and the two end values are
            // the whole check.
            if (OV_OBJ_SMALL_INT_VALUE(len) < 100) {
                // Iteration yields exactly len values, ending at the last one.
                ov_obj_iter_buf_t buf;
                ov_obj_t it = ov_getiter(r, &buf);
                ov_obj_t v, last = OV_OBJ_NULL;
                ov_int_t count = 0;
                // The cap of 1000 lies well above the lengths below 100 that get here, so an
                // iterator that never stops fails the count comparison instead of hanging the
                // test.
                while ((v = ov_iternext(it)) != OV_OBJ_STOP_ITERATION && count < 1000) {
                    last = v;
                    count++;
                }
                EXPECT_EQ(count, OV_OBJ_SMALL_INT_VALUE(len)) << line;
                // last is still OV_OBJ_NULL if nothing was yielded. Otherwise the value reached by
                // stepping must agree with the one that index -1 computes.
                if (count > 0) {
                    EXPECT_EQ(repr(last), repr(ov_obj_subscr(r, small(-1), OV_OBJ_SENTINEL))) << line;
                }
            }
        } else if (kind == "rslice") {
            // Three range arguments come first, then three slice fields. Slicing a range gives
            // another range, so range(0, 10) cut by 2:8:3 prints as range(2, 8, 3).
            ov_obj_t r = call_type(&ov_type_range, {int_of(a[0].c_str()), int_of(a[1].c_str()), int_of(a[2].c_str())});
            ov_obj_t s = ov_obj_new_slice(opt_int(a[3]), opt_int(a[4]), opt_int(a[5]));
            got = repr(ov_obj_subscr(r, s, OV_OBJ_SENTINEL));
        }
        // The increment runs only on a mismatch, so failures counts them all while just the first
        // 20 are printed.
        if (got != expected && failures++ < 20) {
            ADD_FAILURE() << line << "\n  got " << got;
        }
        n++;
    }
    EXPECT_EQ(failures, 0u);
    // The lower bound stops an empty or cut-off table from passing with little or nothing
    // compared.
    EXPECT_GT(n, 1000u);
}

TEST(Seq, RangeNearTheMachineWordEnds) {
    // The next value would pass 2^31: one value, then the end (no wrap-around).
    ov_obj_t r = call_type(&ov_type_range, {int_of("2147483646"), int_of("2147483647"), small(10)});
    EXPECT_EQ(list_repr_of_iter(r), "[2147483646]");
    // The same at the lower end: -2147483646 - 10 lies below -2^31, so one value comes out and
    // iteration stops.
    ov_obj_t down = call_type(&ov_type_range, {int_of("-2147483646"), int_of("-2147483647"), small(-10)});
    EXPECT_EQ(list_repr_of_iter(down), "[-2147483646]");
    // The values cross 2^30 in the middle, between 1073741823 and 1073741824, and must count on
    // without a gap or a change of sign.
    ov_obj_t big = call_type(&ov_type_range, {int_of("1073741822"), int_of("1073741826")});
    EXPECT_EQ(list_repr_of_iter(big), "[1073741822, 1073741823, 1073741824, 1073741825]");
    // The span is 4294967294, which does not fit a signed 32-bit word. Four steps of 1073741823
    // cover 4294967292 of it, and the 2 left over make room for a fifth value.
    EXPECT_EQ(repr(ov_obj_len(
                  call_type(&ov_type_range, {int_of("-2147483647"), int_of("2147483647"), int_of("1073741823")}))),
              "5");
}

TEST(Seq, RangeAndSliceForms) {
    // The printed form shows the start even when it was not given, and leaves out a step of 1.
    EXPECT_EQ(repr(call_type(&ov_type_range, {small(3)})), "range(0, 3)");
    EXPECT_EQ(repr(call_type(&ov_type_range, {small(1), small(9), small(2)})), "range(1, 9, 2)");
    // A slice stores whatever objects it is given; even a str as step is accepted here, since
    // nothing has used it as a number yet.
    EXPECT_EQ(repr(ov_obj_new_slice(small(1), ov_const_none, str_of("x"))), "slice(1, None, 'x')");
    // A range refuses a zero step when it is constructed. A slice can be built with one and raises
    // only when indices is called, as the next check shows.
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_range, {small(1), small(2), small(0)});
              }),
              "ValueError: range step cannot be zero");
    EXPECT_EQ(
        raises([] { call_method(ov_obj_new_slice(ov_const_none, ov_const_none, small(0)), "indices", {small(3)}); }),
        "ValueError: slice step cannot be zero");
    // A slice cannot be hashed, so it cannot serve as a dict key.
    EXPECT_EQ(
        raises([] { ov_unary_op(OV_UNARY_OP_HASH, ov_obj_new_slice(ov_const_none, ov_const_none, ov_const_none)); }),
        "TypeError: unsupported type for __hash__: 'slice'");
    // Index 3 is the first one past the values 0, 1, 2.
    EXPECT_EQ(raises([] { ov_obj_subscr(call_type(&ov_type_range, {small(3)}), small(3), OV_OBJ_SENTINEL); }),
              "IndexError: index out of range");
    // This range holds 2, 5 and 8. Its stop attribute must still read 9 as given, not the last
    // value or a rounded bound.
    ov_obj_t r = call_type(&ov_type_range, {small(2), small(9), small(3)});
    EXPECT_EQ(ov_load_attr(r, OV_QSTR_start), small(2));
    EXPECT_EQ(ov_load_attr(r, OV_QSTR_stop), small(9));
    EXPECT_EQ(ov_load_attr(r, OV_QSTR_step), small(3));
    // The start is already past the stop for a positive step, so the range is empty and therefore
    // false.
    EXPECT_FALSE(ov_obj_is_true(call_type(&ov_type_range, {small(5), small(1)})));
    // range has no == of its own: identity.
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, r, call_type(&ov_type_range, {small(2), small(9), small(3)})), ov_const_false);
    // 5 is reached from 2 in one step of 3, while 6 lies between the bounds but is not on a step.
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(5), r), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(6), r), ov_const_false);
}

// Tuples compare element by element and the first difference decides. If one tuple runs out first,
// the shorter one is the smaller.
TEST(Tuple, ComparisonRules) {
    struct Case {
        ov_binary_op_t op;
        std::vector<int> a, b;
        bool expected;
    };
    // In the third row 3 against 2 at index 1 settles the result, so the longer right side does
    // not matter. In the first row the shared part is equal and the lengths decide.
    const Case cases[] = {
        {OV_BINARY_OP_LESS, {1, 2}, {1, 2, 0}, true},
        {OV_BINARY_OP_LESS_EQUAL, {1, 2}, {1, 2}, true},
        {OV_BINARY_OP_MORE, {1, 3}, {1, 2, 9}, true},
        {OV_BINARY_OP_MORE, {1, 2}, {1, 2}, false},
        {OV_BINARY_OP_MORE_EQUAL, {1, 2}, {1, 2}, true},
        {OV_BINARY_OP_LESS, {}, {}, false},
        {OV_BINARY_OP_LESS, {}, {0}, true},
        {OV_BINARY_OP_EQUAL, {1, 2}, {1, 2}, true},
        {OV_BINARY_OP_EQUAL, {1, 2}, {1, 2, 3}, false},
        {OV_BINARY_OP_NOT_EQUAL, {1, 2}, {1, 3}, true},
        {OV_BINARY_OP_LESS, {2}, {1, 9}, false},
    };
    for (const Case &c : cases) {
        // Both operands start as the same empty tuple. The loops rebind a and b to new tuples and
        // do not change the shared one, so each row exercises + as well.
        ov_obj_t a = ov_obj_new_tuple(0, nullptr), b = a;
        for (int v : c.a) {
            a = binop(OV_BINARY_OP_ADD, a, tuple_of({small(v)}));
        }
        for (int v : c.b) {
            b = binop(OV_BINARY_OP_ADD, b, tuple_of({small(v)}));
        }
        // Comparison results are the two bool objects, so comparing the object words is enough.
        EXPECT_EQ(binop(c.op, a, b), ov_obj_new_bool(c.expected)) << repr(a) << " op " << c.op << " " << repr(b);
    }
    // Ordering a tuple against another type raises, whereas equality across types just answers
    // False, even for equal contents.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_LESS, tuple_of({}), list_of({})); }),
              "TypeError: unsupported types for __lt__: 'tuple', 'list'");
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, tuple_of({small(1)}), list_of({small(1)})), ov_const_false);
}

TEST(Tuple, HashPrintAndIdentityRules) {
    // The third element is far beyond a small int, so hashing, printing and slicing have to deal
    // with a heap integer inside the tuple.
    ov_obj_t t1 = tuple_of({small(1), str_of("a"), int_of("99999999999999999999")});
    ov_obj_t t2 = tuple_of({small(1), str_of("a"), int_of("99999999999999999999")});
    // The tuples are separate objects, so the equal hashes below must come from their contents and
    // not from their addresses.
    EXPECT_NE(t1, t2);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, t1), ov_unary_op(OV_UNARY_OP_HASH, t2));
    // The empty tuple is the exception: its hash is taken from the address of the one static
    // object that stands for it.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, ov_const_empty_tuple),
              small((ov_int_t)(uintptr_t)&ov_const_empty_tuple_obj));
    EXPECT_EQ(repr(tuple_of({small(1)})), "(1,)");
    EXPECT_EQ(repr(ov_const_empty_tuple), "()");
    EXPECT_EQ(repr(tuple_of({small(1), str_of("a")})), "(1, 'a')");
    EXPECT_EQ(json(tuple_of({small(1), str_of("a")}), ",", ":"), "[1,\"a\"]");
    // A tuple passed to the constructor comes back as the same object, and an empty iterable gives
    // the shared empty tuple. The checks compare object words, so an equal copy would fail.
    EXPECT_EQ(call_type(&ov_type_tuple, {ov_const_empty_tuple}), ov_const_empty_tuple);
    EXPECT_EQ(call_type(&ov_type_tuple, {t1}), t1);
    EXPECT_EQ(call_type(&ov_type_tuple, {list_of({})}), ov_const_empty_tuple);
    EXPECT_EQ(repr(call_type(&ov_type_tuple, {call_type(&ov_type_range, {small(9)})})), "(0, 1, 2, 3, 4, 5, 6, 7, 8)");
    // Repeating zero times must also end in the shared empty tuple, not in a new tuple of length
    // 0.
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, t1, small(0)), ov_const_empty_tuple);
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, tuple_of({small(1), small(2)}), small(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(repr(ov_obj_subscr(t1, ov_obj_new_slice(small(1), ov_const_none, ov_const_none), OV_OBJ_SENTINEL)),
              "('a', 99999999999999999999)");
    EXPECT_EQ(raises([] {
                  ov_obj_subscr(tuple_of({small(1), small(2), small(3)}),
                                ov_obj_new_slice(ov_const_none, ov_const_none, small(2)), OV_OBJ_SENTINEL);
              }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    // The third argument of ov_obj_subscr selects the operation: OV_OBJ_SENTINEL reads, while
    // another value, as here, asks for a store, which a tuple refuses.
    EXPECT_EQ(raises([] { ov_obj_subscr(tuple_of({small(1)}), small(0), small(2)); }),
              "TypeError: 'tuple' object doesn't support item assignment");
    EXPECT_EQ(raises([] { ov_obj_subscr(tuple_of({small(1)}), str_of("x"), OV_OBJ_SENTINEL); }),
              "TypeError: tuple indices must be integers, not str");
}

TEST(Tuple, IndexAndCount) {
    ov_obj_t t = tuple_of({small(1), small(2), small(1)});
    // The search starts at index 1, so the match at 0 is passed over and the one at 2 is found. A
    // start of -2 becomes 3 - 2 = 1 and gives the same answer.
    EXPECT_EQ(call_method(t, "index", {small(1), small(1)}), small(2));
    EXPECT_EQ(call_method(t, "index", {small(1), small(-2)}), small(2));
    EXPECT_EQ(call_method(t, "count", {small(1)}), small(2));
    EXPECT_EQ(raises([] {
                  call_method(tuple_of({small(1), small(2)}), "index", {small(3)});
              }),
              "ValueError: object not in sequence");
    // With start 1 and stop 2 only the element 2 is looked at. The 1 at index 0 is outside the
    // window, so the search fails.
    EXPECT_EQ(raises([] {
                  call_method(tuple_of({small(1), small(2)}), "index", {small(1), small(1), small(2)});
              }),
              "ValueError: object not in sequence");
}

TEST(Seq, RepetitionSizeIsCheckedBeforeAllocating) {
    // 1073741824 is 0x40000000, one more than the largest count used below, and is refused as a
    // count even for a single item.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_MULTIPLY, tuple_of({small(0)}), int_of("1073741824")); }),
              "OverflowError: small int overflow");
    // Two items times 0x20000000 is 0x40000000 items. At four bytes an item that is 2^32 bytes,
    // which would wrap to 0 in a 32-bit size.
    EXPECT_EQ(raises([] {
                  binop(OV_BINARY_OP_MULTIPLY, list_of({small(0), small(1)}), small(0x20000000));
              }),
              "OverflowError: small int overflow");
    // Here the product is 2 * 0x3FFFFFFF = 0x7FFFFFFE. It still fits a signed 32-bit word, yet it
    // is over the limit.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_MULTIPLY, bytes_of("ab"), small(0x3FFFFFFF)); }),
              "OverflowError: small int overflow");
    // Just inside and just past the limit of the size helper.
    EXPECT_EQ(raises([] { ov_seq_multiply_len(1, 0x7FFFFF00, 1); }), "");
    // The limit lies between 0x7FFFFF00, which passes with an empty result from raises, and this
    // value, so some room is kept below 0x7FFFFFFF.
    EXPECT_EQ(raises([] { ov_seq_multiply_len(1, 0x7FFFFFF0, 1); }), "OverflowError: small int overflow");
    // 4 * 0x10000000 * 2 is 0x80000000, just past a signed 32-bit word; the next check reaches the
    // same product with two factors.
    EXPECT_EQ(raises([] { ov_seq_multiply_len(4, 0x10000000, 2); }), "OverflowError: small int overflow");
    EXPECT_EQ(raises([] { ov_seq_checked_bytes(0x40000000, 2, 0); }), "OverflowError: small int overflow");
}

ov_obj_t negate(ov_obj_t x) { return ov_unary_op(OV_UNARY_OP_NEGATIVE, x); }
// The value is read straight from the object word without a type check, so the argument must be a
// small int.
ov_obj_t is_odd(ov_obj_t x) { return ov_obj_new_bool((OV_OBJ_SMALL_INT_VALUE(x) & 1) != 0); }

TEST(Seq, SmallIterators) {
    ov_obj_t ab = str_of("ab");
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_enumerate, {ab}, {{"start", small(5)}})), "[(5, 'a'), (6, 'b')]");
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_zip)), "[]");
    // zip stops with its shortest input: the str has no second character, so the 2 from the list
    // never appears.
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_zip, {list_of({small(1), small(2)}), str_of("a")})), "[(1, 'a')]");
    // One range object feeds both filter and map below. That works because iterating does not use
    // up the range itself.
    ov_obj_t r5 = call_type(&ov_type_range, {small(5)});
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_filter, {native_fun1(is_odd), r5})), "[1, 3]");
    // With None as the function, filter keeps items by their own truth value, so 0 and None drop
    // out.
    EXPECT_EQ(
        list_repr_of_iter(call_type(&ov_type_filter, {ov_const_none, list_of({small(0), small(2), ov_const_none})})),
        "[2]");
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_map, {native_fun1(negate), r5})), "[0, -1, -2, -3, -4]");
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_reversed, {list_of({small(1), small(2), small(3)})})), "[3, 2, 1]");
    EXPECT_EQ(list_repr_of_iter(call_type(&ov_type_reversed, {ab})), "['b', 'a']");
}

}  // namespace
