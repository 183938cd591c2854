// Containers through the C API; expected texts are CPython's where the two agree.
#include <gtest/gtest.h>

#include "py/binary.h"
#include "py/objarray.h"
#include "py/objdeque.h"
#include "py/objexcept.h"
#include "py/objnamedtuple.h"
#include "py/objset.h"
#include "py/runtime.h"
#include "py_env.h"

namespace {

// Goes through the type's own constructor with one list argument, as set(iterable) does in Python,
// so duplicates in items collapse.
ov_obj_t set_of(std::initializer_list<ov_obj_t> items) { return call_type(&ov_type_set, {list_of(items)}); }
ov_obj_t fset_of(std::initializer_list<ov_obj_t> items) { return call_type(&ov_type_frozenset, {list_of(items)}); }
// Sorted repr of a set's items, so results do not depend on slot order.
std::string sorted(ov_obj_t s) {
    // Copies the items into a fresh list, so s itself is not disturbed. The type name in front
    // makes each comparison check the result's type too: "set:[1]" and "frozenset:[1]" differ.
    // Sorting needs items that can be ordered against each other, which holds for the small ints
    // used here.
    ov_obj_t l = ov_obj_new_list(0, nullptr);
    call_method(l, "extend", {s});
    call_method(l, "sort");
    return ov_obj_get_type_str(s) + std::string(":") + repr(l);
}

TEST(Set, AlgebraAndComparisons) {
    ov_obj_t a = set_of({small(1), small(2), small(3)});
    ov_obj_t b = set_of({small(2), small(3), small(4)});
    // The operators have to build new sets, since a and b are used again by the lines that follow.
    // A change to either operand would show up there as a wrong result.
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_OR, a, b)), "set:[1, 2, 3, 4]");
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_AND, a, b)), "set:[2, 3]");
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_SUBTRACT, a, b)), "set:[1]");
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_XOR, a, b)), "set:[1, 4]");
    ov_obj_t sub = set_of({small(2)});
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, sub, a), ov_const_true);
    // Strict subset needs a size difference as well as containment, so a < a is false while a <= a
    // is true.
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, a, a), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_LESS_EQUAL, a, a), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_MORE, a, sub), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_MORE_EQUAL, sub, a), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, a, set_of({small(3), small(2), small(1)})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(2), a), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_NOT_IN, small(9), a), ov_const_true);
    // set() == frozenset() both ways.
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, set_of({}), fset_of({})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, fset_of({}), set_of({})), ov_const_true);
    // Any iterable for the methods, only sets for the operators.
    EXPECT_EQ(call_method(set_of({small(1), small(2)}), "issubset", {list_of({small(1), small(2), small(3)})}),
              ov_const_true);
    // The first nine characters are exactly "TypeError", so the check fixes the exception type and
    // leaves the message open.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_LESS_EQUAL, set_of({small(1)}), list_of({small(1)})); }).substr(0, 9),
              "TypeError");
    EXPECT_EQ(raises([] { call_method(set_of({}), "union", {list_of({}), list_of({})}); }).substr(0, 9), "TypeError");
    // difference takes several iterables and removes them in turn: {1, 2, 3} loses 1, then 2, and
    // 3 remains. union accepts only one, as the check above shows.
    EXPECT_EQ(sorted(call_method(a, "difference", {list_of({small(1)}), list_of({small(2)})})), "set:[3]");
    EXPECT_EQ(call_method(a, "isdisjoint", {list_of({small(7)})}), ov_const_true);
}

TEST(Set, FrozensetResultsHashAndMessages) {
    ov_obj_t f = fset_of({small(1)});
    // The prefix carries part of the expectation: & gives a plain set even from two frozensets,
    // while | and |= give a frozenset, the type of the left operand.
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_AND, f, fset_of({small(1)}))), "set:[1]");
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_OR, f, set_of({small(2)}))), "frozenset:[1, 2]");
    EXPECT_EQ(sorted(binop(OV_BINARY_OP_INPLACE_OR, f, set_of({small(2)}))), "frozenset:[1, 2]");
    EXPECT_EQ(sorted(f), "frozenset:[1]");  // the in-place form made a new object
    // Both sets are equal but were filled in opposite orders, so the hash must not depend on
    // insertion or slot order. Otherwise equal frozensets could not serve as the same dictionary
    // key.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, fset_of({small(1), small(2)})),
              ov_unary_op(OV_UNARY_OP_HASH, fset_of({small(2), small(1)})));
    EXPECT_EQ(raises([] { ov_unary_op(OV_UNARY_OP_HASH, set_of({small(1)})); }).substr(0, 9), "TypeError");
    EXPECT_EQ(repr(fset_of({})), "frozenset()");
    EXPECT_EQ(repr(set_of({})), "set()");
    EXPECT_EQ(repr(set_of({small(5)})), "{5}");
    EXPECT_EQ(repr(fset_of({small(5)})), "frozenset({5})");
    EXPECT_EQ(raises([] { call_method(set_of({}), "pop"); }), "KeyError: pop from empty set");
    EXPECT_EQ(raises([] { call_method(set_of({}), "remove", {small(3)}); }), "KeyError: 3");
    EXPECT_EQ(raises([] { call_type(&ov_type_set, {list_of({}), list_of({})}); }).substr(0, 9), "TypeError");
    ov_obj_t s = set_of({small(1), small(2)});
    // Source and target are one object, so items disappear from the set that is being read. The
    // result is compared by identity: a mutable set is changed in place, unlike the frozenset
    // above.
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_SUBTRACT, s, s), s);
    EXPECT_EQ(repr(s), "set()");
    ov_obj_t t = set_of({small(1), small(2)});
    // {1, 2} meets [2, 5] in 2 alone: 1 is removed, and 5 must not be added just because the
    // argument has it.
    call_method(t, "intersection_update", {list_of({small(2), small(5)})});
    EXPECT_EQ(sorted(t), "set:[2]");
    // The same aliasing with symmetric difference: every item is in both operands, so {2} against
    // itself leaves nothing.
    call_method(t, "symmetric_difference_update", {t});
    EXPECT_EQ(repr(t), "set()");
}

ov_obj_t ba(const std::string &b) { return call_type(&ov_type_bytearray, {bytes_of(b)}); }
// init may be a list, whose items are converted one by one, or bytes, which are taken as the raw
// memory of the items.
ov_obj_t arr(const char *code, ov_obj_t init) { return call_type(&ov_type_array, {str_of(code), init}); }

TEST(Array, ConstructorsReprAndErrors) {
    EXPECT_EQ(repr(call_type(&ov_type_bytearray, {small(3)})), "bytearray(b'\\x00\\x00\\x00')");
    EXPECT_EQ(repr(ba("ab")), "bytearray(b'ab')");
    EXPECT_EQ(repr(arr("h", list_of({small(1), small(-2)}))), "array('h', [1, -2])");
    EXPECT_EQ(repr(call_type(&ov_type_array, {str_of("f")})), "array('f')");
    // Two raw bytes make one 'h' item in little-endian order: 'a' is 0x61 and 'b' is 0x62, so the
    // value is 0x6261, or 25185. Three bytes would leave half an item, hence the ValueError below.
    EXPECT_EQ(repr(arr("h", bytes_of("ab"))), "array('h', [25185])");
    EXPECT_EQ(raises([] { arr("h", bytes_of("abc")); }), "ValueError: bytes length not a multiple of item size");
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_bytearray, {small(3), small(1)});
              }),
              "TypeError: wrong number of arguments");
    EXPECT_EQ(raises([] { call_type(&ov_type_bytearray, {small(-1)}); }), "ValueError: negative count");
    EXPECT_EQ(raises([] { call_type(&ov_type_bytearray, {str_of("x")}); }),
              "TypeError: string argument without an encoding");
    EXPECT_EQ(repr(call_type(&ov_type_bytearray, {str_of("hi"), str_of("utf-8")})), "bytearray(b'hi')");
    EXPECT_EQ(raises([] { arr("x", list_of({})); }), "ValueError: bad typecode");
    // Two bytes repeated 0x3FFFFFFF times would need 0x7FFFFFFE bytes, so the size calculation has
    // to report the overflow. Only the exception type is compared.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_MULTIPLY, ba("ab"), small(0x40000000 - 1)); }).substr(0, 13),
              "OverflowError");
    // A negative repeat count is an error here, whereas CPython returns an empty bytearray.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_MULTIPLY, ba("ab"), small(-1)); }), "ValueError: negative count");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, ba("ab"), small(2))), "bytearray(b'abab')");
    // The right operand's bytes are read as items of the left operand's typecode, and the result
    // keeps that typecode.
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, arr("b", list_of({small(1)})), bytes_of("\x02"))), "array('b', [1, 2])");
}

TEST(Array, ComparisonsAndContains) {
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, ba("ab"), bytes_of("ab")), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, ba("ab"), bytes_of("ac")), ov_const_true);
    // Equality with an unrelated type answers False and does not raise.
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, ba("ab"), small(1)), ov_const_false);
    // Both arrays are empty, so the refusal comes from the typecode and not from any element. The
    // 'h' ordering check below works the same way.
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_EQUAL, arr("f", list_of({})), arr("f", list_of({}))); }),
              "NotImplementedError");
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_LESS, arr("h", list_of({})), arr("h", list_of({}))); }),
              "NotImplementedError");
    // Membership is a search for a run of bytes. An integer on the left is refused below, even
    // though the byte 1 is present in that array.
    EXPECT_EQ(binop(OV_BINARY_OP_IN, bytes_of("b"), ba("abc")), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, bytes_of("d"), ba("abc")), ov_const_false);
    EXPECT_EQ(raises([] { binop(OV_BINARY_OP_IN, small(1), ba("\x01")); }), "NotImplementedError");
}

TEST(Array, SlicesViewsAndCast) {
    ov_obj_t b = call_type(&ov_type_bytearray, {small(6)});
    ov_obj_t m = call_type(&ov_type_memoryview, {b});
    ov_obj_t part = ov_obj_subscr(m, ov_obj_new_slice(small(2), small(4), ov_const_none), OV_OBJ_SENTINEL);
    EXPECT_EQ(ov_obj_len(part), small(2));
    // part starts at byte 2 of b and shares its storage, so its indexes 0 and 1 write bytes 2 and
    // 3 of b.
    ov_obj_subscr(part, small(0), small(7));
    ov_obj_subscr(part, small(1), small(8));
    EXPECT_EQ(repr(b), "bytearray(b'\\x00\\x00\\x07\\x08\\x00\\x00')");
    EXPECT_EQ(repr(call_method(part, "hex")), "'0708'");
    EXPECT_EQ(repr(call_method(call_method(m, "cast", {str_of("H")}), "hex")), "'000007080000'");
    // As 'H' the six bytes form three items. Item 1 covers bytes 2 and 3, which hold 07 08, and
    // little-endian order reads them as 0x0807. The cast itself moves no bytes, as the hex text
    // above shows.
    EXPECT_EQ(ov_obj_subscr(call_method(m, "cast", {str_of("H")}), small(1), OV_OBJ_SENTINEL), small(0x0807));
    EXPECT_EQ(raises([] {
                  call_method(call_type(&ov_type_memoryview, {call_type(&ov_type_bytearray, {small(3)})}), "cast",
                              {str_of("H")});
              }),
              "TypeError: memoryview: length is not a multiple of itemsize");
    ov_obj_t ro = call_type(&ov_type_memoryview, {bytes_of("abc")});
    EXPECT_EQ(raises([&] { ov_obj_subscr(ro, small(0), small(1)); }).substr(0, 9), "TypeError");
    EXPECT_EQ(raises([&] { ov_obj_subscr(b, ov_obj_new_slice(small(0), small(4), small(2)), OV_OBJ_SENTINEL); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raises([&] { ov_obj_subscr(b, ov_obj_new_slice(small(0), small(1), ov_const_none), list_of({})); }),
              "NotImplementedError: array/bytes required on right side");
    // The right side is empty, yet the store is still refused: the item types are compared
    // regardless of how many items there are to copy.
    EXPECT_EQ(
        raises([&] { ov_obj_subscr(b, ov_obj_new_slice(small(0), small(1), ov_const_none), arr("h", list_of({}))); }),
        "ValueError: lhs and rhs should be compatible");
    // The offset limit applies to the view's offset plus the slice start (no element is read).
    static uint8_t none[1];
    // Each slice start of 0x800000 is accepted alone, but together they reach 0x1000000. The extra
    // 0x10 in the length leaves half with 0x800010 items, so the second start lies inside the view
    // and is not clamped before the offset is checked.
    ov_obj_t big = ov_obj_new_memoryview('B', 0x1000010, none);
    ov_obj_t half =
        ov_obj_subscr(big, ov_obj_new_slice(small(0x800000), ov_const_none, ov_const_none), OV_OBJ_SENTINEL);
    EXPECT_EQ(raises([&] {
                  ov_obj_subscr(half, ov_obj_new_slice(small(0x800000), ov_const_none, ov_const_none), OV_OBJ_SENTINEL);
              }),
              "OverflowError: memoryview offset too large");
    // Iteration from a view's offset.
    EXPECT_EQ(repr(call_type(&ov_type_list, {part})), "[7, 8]");
}

TEST(Array, ResizeUnderAViewAndOverlappingStores) {
    ov_obj_t b = call_type(&ov_type_bytearray, {small(4)});
    // The view is used again after a forced collection, so it goes through keep_alive. Adding 64
    // bytes to an array of 4 makes b outgrow its first block, and the view is then what still
    // refers to that block.
    ov_obj_t m = keep_alive(call_type(&ov_type_memoryview, {b}));
    call_method(b, "extend", {bytes_of(std::string(64, 'x'))});
    collect_garbage();
    ov_obj_subscr(m, small(0), small(1));  // writes into the block the view holds, still live
    EXPECT_EQ(ov_obj_subscr(m, small(0), OV_OBJ_SENTINEL), small(1));
    EXPECT_EQ(ov_obj_len(b), small(68));
    // b[1:2] = b copies the source first.
    ov_obj_t c = ba("abc");
    // One byte is replaced by three: 'a', then the old "abc", then 'c'. Reading the source while
    // the tail moves would pick up bytes already shifted.
    ov_obj_subscr(c, ov_obj_new_slice(small(1), small(2), ov_const_none), c);
    EXPECT_EQ(repr(c), "bytearray(b'aabcc')");
    ov_obj_t d = ba("abcdef");
    ov_obj_t dv = call_type(&ov_type_memoryview, {d});
    // Here the overlap is hidden behind a view: the source "cde" lies in d's own storage.
    // Replacing one byte with three shifts "bcdef" right by two, over part of the source, so
    // checking only for the same object would miss this case.
    ov_obj_subscr(d, ov_obj_new_slice(small(0), small(1), ov_const_none),
                  ov_obj_subscr(dv, ov_obj_new_slice(small(2), small(5), ov_const_none), OV_OBJ_SENTINEL));
    EXPECT_EQ(repr(d), "bytearray(b'cdebcdef')");
    // Shrinking keeps the tail.
    ov_obj_subscr(d, ov_obj_new_slice(small(0), small(4), ov_const_none), bytes_of(""));
    EXPECT_EQ(repr(d), "bytearray(b'cdef')");
    // Growth by append: 9 appends.
    ov_obj_t a = call_type(&ov_type_array, {str_of("i")});
    for (int i = 0; i < 9; i++) {
        call_method(a, "append", {small(i)});
    }
    EXPECT_EQ(repr(a), "array('i', [0, 1, 2, 3, 4, 5, 6, 7, 8])");
    // The array is its own source: the number of items to add must be taken before it grows,
    // giving 9 + 9 = 18, and the items must be read from wherever the storage is after growth.
    binop(OV_BINARY_OP_INPLACE_ADD, a, a);
    EXPECT_EQ(ov_obj_len(a), small(18));
    binop(OV_BINARY_OP_INPLACE_MULTIPLY, a, small(0));
    EXPECT_EQ(repr(a), "array('i')");
}

ov_obj_t deque(ov_obj_t it, int maxlen, int flags = -1) {
    // A negative flags value means the third argument is left out, which selects the default of
    // dropping an item when full. The tests pass 1 to get IndexError instead.
    if (flags < 0) {
        return call_type(&ov_type_deque, {it, small(maxlen)});
    }
    return call_type(&ov_type_deque, {it, small(maxlen), small(flags)});
}
// Iterates from the left end to the right and removes nothing, so a deque can be inspected between
// operations.
std::string items(ov_obj_t d) { return repr(call_type(&ov_type_list, {d})); }

TEST(Deque, BoundedOperationsAndIteration) {
    ov_obj_t d = deque(tuple_of({}), 2);
    for (int i = 1; i <= 3; i++) {
        call_method(d, "append", {small(i)});
    }
    EXPECT_EQ(items(d), "[2, 3]");
    call_method(d, "appendleft", {small(9)});
    // A full deque drops from the end opposite the insertion: append dropped 1 from the left, and
    // appendleft of 9 drops 3 from the right.
    EXPECT_EQ(items(d), "[9, 2]");
    ov_obj_t f = deque(tuple_of({}), 2, 1);
    call_method(f, "append", {small(1)});
    call_method(f, "append", {small(2)});
    EXPECT_EQ(raises([&] { call_method(f, "append", {small(3)}); }), "IndexError: full");
    EXPECT_EQ(raises([&] { call_method(f, "appendleft", {small(3)}); }), "IndexError: full");
    EXPECT_EQ(items(f), "[1, 2]");
    // The constructor follows the same bound as append, so of three initial items the last two
    // stay.
    EXPECT_EQ(items(deque(list_of({small(1), small(2), small(3)}), 2)), "[2, 3]");
    ov_obj_t z = deque(tuple_of({}), 0);
    call_method(z, "append", {small(1)});
    EXPECT_EQ(ov_obj_len(z), small(0));
    EXPECT_EQ(raises([] {
                  deque(tuple_of({}), 0, 1);
                  call_method(deque(tuple_of({}), 0, 1), "append", {small(1)});
              }),
              "IndexError: full");
    EXPECT_EQ(raises([] { deque(tuple_of({}), -1); }), "ValueError");
    // Any exception will do for a length this large; the empty string would mean that none was
    // raised.
    EXPECT_NE(raises([] { deque(tuple_of({}), 0x3FFFFFFF); }), "");
    ov_obj_t g = deque(list_of({small(1), small(2), small(3)}), 5);
    EXPECT_EQ(ov_obj_subscr(g, small(-1), OV_OBJ_SENTINEL), small(3));
    ov_obj_subscr(g, small(0), small(7));
    EXPECT_EQ(call_method(g, "popleft"), small(7));
    EXPECT_EQ(call_method(g, "pop"), small(3));
    // After 7 and 3 are popped only the item 2 is left, so index 1 is just past the end.
    EXPECT_EQ(raises([&] { ov_obj_subscr(g, small(1), OV_OBJ_SENTINEL); }), "IndexError: index out of range");
    call_method(g, "pop");
    EXPECT_EQ(raises([&] { call_method(g, "pop"); }), "IndexError: empty");
    EXPECT_EQ(raises([&] { call_method(g, "popleft"); }), "IndexError: empty");
    // Live iteration sees items appended meanwhile.
    ov_obj_t h = deque(list_of({small(1)}), 5);
    // The iterator may be built inside this buffer, so buf has to stay in scope as long as it is
    // used.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(h, &buf);
    EXPECT_EQ(ov_iternext(it), small(1));
    call_method(h, "append", {small(2)});
    EXPECT_EQ(ov_iternext(it), small(2));
    EXPECT_EQ(ov_iternext(it), OV_OBJ_STOP_ITERATION);
    // A full ring that drops an item clears its slot.
    ov_obj_t r = deque(list_of({small(1), small(2)}), 2);
    call_method(r, "append", {small(3)});
    ov_obj_deque_t *rd = (ov_obj_deque_t *)OV_OBJ_TO_PTR(r);
    size_t filled = 0;
    // Looks at every allocated slot, not just the occupied range. A leftover reference to the
    // dropped item would be counted here, and it would also keep that object reachable for the
    // collector.
    for (size_t i = 0; i < rd->alloc; i++) {
        filled += rd->items[i] != OV_OBJ_NULL;
    }
    EXPECT_EQ(filled, 2u);
}

TEST(Namedtuple, ConstructionAccessAndPrinting) {
    // The new type is an object made at run time, and pt below is a plain pointer to it, so the
    // type must stay alive through all the calls that use pt.
    ov_obj_t P = keep_alive(call_fun(&ov_namedtuple_obj, {str_of("P"), str_of("x y")}));
    const ov_obj_type_t *pt = (const ov_obj_type_t *)OV_OBJ_TO_PTR(P);
    ov_obj_t p = call_type(pt, {small(1)}, {{"y", small(2)}});
    EXPECT_EQ(repr(p), "P(x=1, y=2)");
    EXPECT_EQ(ov_load_attr(p, qstr_from_str("y")), small(2));
    EXPECT_EQ(ov_obj_subscr(p, small(0), OV_OBJ_SENTINEL), small(1));
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, p, tuple_of({small(1), small(2)})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, tuple_of({small(1), small(2)}), p), ov_const_true);
    EXPECT_EQ(raises([&] { call_type(pt, {small(1)}); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(raises([&] {
                  // The positional 1 already fills x, so the keyword names a field that is taken.
                  // In the next case the argument count is right but z is no field at all.
                  call_type(pt, {small(1)}, {{"x", small(2)}});
              }),
              "TypeError: function got multiple values for argument 'x'");
    EXPECT_EQ(raises([&] {
                  call_type(pt, {small(1)}, {{"z", small(2)}});
              }),
              "TypeError: unexpected keyword argument 'z'");
    EXPECT_EQ(raises([&] { ov_store_attr(p, qstr_from_str("x"), small(3)); }), "AttributeError: can't set attribute");
    // Field names are split at whitespace only, so "x,y" is one field with a comma in its name.
    // That is why a single argument is enough to build the tuple.
    ov_obj_t Q = call_fun(&ov_namedtuple_obj, {str_of("Q"), str_of("x,y")});
    EXPECT_EQ(repr(call_type((const ov_obj_type_t *)OV_OBJ_TO_PTR(Q), {small(1)})), "Q(x,y=1)");
    EXPECT_EQ(raises([] {
                  call_fun(&ov_namedtuple_obj, {str_of("R"), small(1)});
              }),
              "TypeError: object 'int' isn't a tuple or list");
    ov_obj_t E = call_fun(&ov_namedtuple_obj, {str_of("E"), list_of({})});
    EXPECT_EQ(repr(call_type((const ov_obj_type_t *)OV_OBJ_TO_PTR(E), {})), "E()");
}

TEST(Attrtuple, PrintsFieldsWithoutName) {
    static qstr_short_t fields[2];
    fields[0] = (qstr_short_t)qstr_from_str("name");
    fields[1] = (qstr_short_t)qstr_from_str("version");
    ov_obj_t items[] = {str_of("tarnwick"), tuple_of({small(1), small(0)})};
    ov_obj_t t = ov_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(repr(t), "(name='tarnwick', version=(1, 0))");
    // Compares the object words, so lookup by name must return the very object stored in that
    // position, as the index lookup below does.
    EXPECT_EQ(ov_load_attr(t, fields[0]), items[0]);
    EXPECT_EQ(ov_obj_subscr(t, small(1), OV_OBJ_SENTINEL), items[1]);
}

// OSError's errno text: the readable text when the buffer holds it, else the errorcode name; no
// text for numbers errorcode does not name.
TEST(Errno, CommonTexts) {
    char buf[64];
    struct Case {
        // An object and not an int, so that the string "2" can be tried too: it gets no text
        // although the number 2 has one. The numbers are literals because they need not match the
        // host's: ENOTCONN is 128 here but 107 on Linux.
        ov_obj_t num;
        size_t len;
        const char *text;
    } cases[] = {
        {small(2), sizeof buf, "No such file/directory"},
        {small(2), 8, "ENOENT"},  // the text does not fit
        {small(30), sizeof buf, "Read-only filesystem"},
        {small(9), sizeof buf, "EBADF"},
        {small(128), sizeof buf, "ENOTCONN"},
        {small(27), sizeof buf, nullptr},  // EFBIG: not in errorcode
        {small(999), sizeof buf, nullptr},
        {str_of("2"), sizeof buf, nullptr},
    };
    for (const Case &c : cases) {
        // c.len can be smaller than the real buffer. "No such file/directory" takes 22 characters
        // plus the terminator, so a length of 8 falls back to "ENOENT". EBADF and ENOTCONN come
        // back as names even with the full 64 bytes, since they have no readable text.
        const char *got = ov_common_errno_to_str(c.num, buf, c.len);
        if (c.text == nullptr) {
            EXPECT_EQ(got, nullptr) << repr(c.num);
        } else {
            ASSERT_NE(got, nullptr) << repr(c.num);
            EXPECT_STREQ(got, c.text) << repr(c.num) << " len " << c.len;
        }
    }
}

}  // namespace
