// Calls with * and **, attribute lookup and conversion, iteration and delegate resumption.
#include "harness.h"

#include "py/ovstate.h"
#include "py/vm.h"

using namespace rt;

namespace {

// A test function that answers with its arguments as a tuple: positional words, then for each
// keyword pair the key and the value.
ov_obj_t echo(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t items[2] = {ov_obj_new_tuple(n_args, args), ov_obj_new_tuple(2 * n_kw, args + n_args)};
    return ov_obj_new_tuple(2, items);
}

ov_obj_t range(int n) { return Call(OV_OBJ_FROM_PTR(&ov_type_range), {Int(n)}); }

ov_obj_t item(ov_obj_t tuple, size_t i) {
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(tuple, &n, &items);
    return items[i];
}

// ov_call_method_n_kw_var over [fun, args..., pairs..., star bits].
ov_obj_t call_var(ov_obj_t fun, Objs pos, uint32_t star_bits,
                  std::initializer_list<std::pair<ov_obj_t, ov_obj_t>> kw = {}) {
    ov_obj_t a[32];
    size_t n = 0;
    a[n++] = fun;
    for (ov_obj_t o : pos) {
        a[n++] = o;
    }
    for (auto &kv : kw) {
        a[n++] = kv.first;
        a[n++] = kv.second;
    }
    a[n++] = OV_OBJ_NEW_SMALL_INT((ov_int_t)star_bits);
    return ov_call_method_n_kw_var(false, pos.size() | (kw.size() << 8), a);
}

// An object iterated through __getitem__ only, with a __len__ that reports 1 whatever it holds,
// and whose every step appends one item to the list in globals()['victim'].
ov_obj_t liar_getitem(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_int_t i = OV_OBJ_SMALL_INT_VALUE(args[1]);
    if (i >= 40) {
        ov_raise_IndexError(nullptr);
    }
    ov_obj_list_append(ov_load_global(Q("victim")), Int(100 + i));
    return Int(i);
}
ov_obj_t liar_len(size_t, size_t, const ov_obj_t *) { return Int(1); }

ov_obj_t keys_of_mapping(size_t, size_t, const ov_obj_t *) { return List({Name("x"), Name("y")}); }
ov_obj_t getitem_of_mapping(size_t, size_t, const ov_obj_t *args) { return args[1]; }

}  // namespace

class Calls : public RuntimeTest {};

TEST_F(Calls, NotCallable) {
    EXPECT_EQ(Raises([] { return Call(Int(5), {}); }), "TypeError: 'int' object isn't callable");
}

TEST_F(Calls, StarAndDoubleStar) {
    ov_obj_t f = Fun(echo);
    // f(*range(3), **{'a': 1})
    EXPECT_EQ(Repr(call_var(f, {range(3)}, 1, {{OV_OBJ_NULL, Dict({{"a", Int(1)}})}})), "((0, 1, 2), ('a', 1))");
    // f(1, *[2, 3], 4, *(5,), k=6)
    EXPECT_EQ(
        Repr(call_var(f, {Int(1), List({Int(2), Int(3)}), Int(4), Tuple({Int(5)})}, 0b1010, {{Name("k"), Int(6)}})),
        "((1, 2, 3, 4, 5), ('k', 6))");
    // Empty expansions.
    EXPECT_EQ(Repr(call_var(f, {List({})}, 1, {{OV_OBJ_NULL, Dict({})}})), "((), ())");
    // A mapping that is not a dict: keys() then __getitem__.
    ov_obj_t M = Class("M", {}, {{"keys", Fun(keys_of_mapping)}, {"__getitem__", Fun(getitem_of_mapping)}});
    EXPECT_EQ(Repr(call_var(f, {}, 0, {{OV_OBJ_NULL, Call(M, {})}})), "((), ('x', 'x', 'y', 'y'))");
    // Keys must be strings.
    ov_obj_t bad = ov_obj_new_dict(1);
    ov_obj_dict_store(bad, Int(1), Int(2));
    EXPECT_EQ(Raises([&] {
                  return call_var(f, {}, 0, {{OV_OBJ_NULL, bad}});
              }).rfind("TypeError: can't convert", 0),
              0u);
}

TEST_F(Calls, StarExpansionGrowsPastEveryEstimate) {
    ov_obj_t f = Fun(echo);
    ov_obj_t Liar = Class("Liar", {}, {{"__getitem__", Fun(liar_getitem)}, {"__len__", Fun(liar_len)}});
    ov_obj_t victim = List({Int(-1)});
    ov_store_global(Q("victim"), victim);
    // f(*liar, *victim): the liar reports 1 item but yields 40, and while it runs the list that is
    // expanded after it grows from 1 to 41 items, far beyond the room sized from the estimates.
    ov_obj_t r = call_var(f, {Call(Liar, {}), victim}, 0b11);
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(item(r, 0), &n, &items);
    ASSERT_EQ(n, 81u);
    for (size_t i = 0; i < 40; i++) {
        EXPECT_EQ(items[i], Int((int64_t)i));
    }
    EXPECT_EQ(items[40], Int(-1));
    EXPECT_EQ(items[80], Int(139));
    // A 100-item iterable of unknown length starts from no room at all.
    ov_obj_t G = Class("G", {}, {{"__getitem__", Fun([](size_t, size_t, const ov_obj_t *args) {
                                      if (OV_OBJ_SMALL_INT_VALUE(args[1]) >= 100) {
                                          ov_raise_IndexError(nullptr);
                                      }
                                      return args[1];
                                  })}});
    r = call_var(f, {Call(G, {})}, 1);
    ov_obj_tuple_get(item(r, 0), &n, &items);
    ASSERT_EQ(n, 100u);
    EXPECT_EQ(items[99], Int(99));
    EXPECT_EQ(ov_pystack_usage(), 0u);  // the flat array was released
}

TEST_F(Calls, MethodFormAndCheckedFunctions) {
    ov_obj_t f = Fun(echo);
    ov_obj_t args[4] = {f, Int(1), Int(2), Int(3)};
    EXPECT_EQ(Repr(ov_call_method_n_kw(2, 0, args)), "((1, 2, 3), ())");
    args[1] = OV_OBJ_NULL;
    EXPECT_EQ(Repr(ov_call_method_n_kw(2, 0, args)), "((2, 3), ())");

    // A built-in method loaded from its type checks the type of its first argument.
    ov_obj_t append = ov_load_attr(OV_OBJ_FROM_PTR(&ov_type_list), OV_QSTR_append);
    EXPECT_TRUE(ov_obj_is_exact_type(append, &ov_type_checked_fun));
    EXPECT_EQ(Raises([&] { return Call(append, {Int(5), Int(1)}); }), "TypeError: self must be of type list, not int");
    ov_obj_t l = List({});
    Call(append, {l, Int(1)});
    EXPECT_EQ(Repr(l), "[1]");
}

TEST_F(Calls, AttributeErrors) {
    EXPECT_EQ(Raises([] { return ov_load_attr(Int(5), Q("x")); }), "AttributeError: 'int' object has no attribute 'x'");
    EXPECT_EQ(Raises([] { return ov_load_attr(OV_OBJ_FROM_PTR(&ov_type_int), Q("x")); }),
              "AttributeError: type object 'int' has no attribute 'x'");
    EXPECT_EQ(Raises([] {
                  ov_store_attr(Int(5), Q("x"), Int(1));
                  return ov_const_none;
              }),
              "AttributeError: can't set attribute 'x'");
    ov_obj_t dest[2];
    ov_load_method_protected(Int(5), Q("x"), dest, false);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    EXPECT_EQ(ov_load_attr(Int(5), OV_QSTR___class__), OV_OBJ_FROM_PTR(&ov_type_int));
}

TEST_F(Calls, Iteration) {
    EXPECT_EQ(Raises([] { return ov_getiter(Int(5), nullptr); }), "TypeError: 'int' object isn't iterable");
    EXPECT_EQ(Raises([] { return ov_iternext(List({})); }), "TypeError: 'list' object isn't an iterator");

    // __getitem__ alone iterates until IndexError.
    ov_obj_t Seq = Class("Seq", {}, {{"__getitem__", Fun([](size_t, size_t, const ov_obj_t *args) {
                                          if (OV_OBJ_SMALL_INT_VALUE(args[1]) >= 3) {
                                              ov_raise_IndexError(nullptr);
                                          }
                                          return args[1];
                                      })}});
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(Call(Seq, {}), &buf);
    EXPECT_EQ(it, OV_OBJ_FROM_PTR(&buf));  // built in the caller's buffer
    std::string seen;
    for (ov_obj_t x; (x = ov_iternext(it)) != OV_OBJ_STOP_ITERATION;) {
        seen += Repr(x);
    }
    EXPECT_EQ(seen, "012");

    // A Python-level __next__ ending with StopIteration(7) leaves 7 for yield from.
    ov_obj_t It = Class(
        "It", {},
        {{"__next__", Fun([](size_t, size_t, const ov_obj_t *) -> ov_obj_t { ov_raise_StopIteration(Int(7)); })}});
    ov_obj_t i = Call(It, {});
    EXPECT_EQ(ov_iternext(i), OV_OBJ_STOP_ITERATION);
    EXPECT_EQ(ov_stop_iteration_arg_get(), Int(7));
    EXPECT_EQ(Raises([&] { return ov_iternext_allow_raise(i); }), "StopIteration: 7");
}

TEST_F(Calls, ResumeADelegate) {
    // yield from over a list: its items, then a normal end with None.
    ov_obj_t it = ov_getiter(List({Int(1), Int(2)}), nullptr);
    ov_obj_t ret;
    EXPECT_EQ(ov_resume(it, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ret, Int(1));
    EXPECT_EQ(ov_resume(it, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ov_resume(it, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, ov_const_none);
    // Throwing into a delegate without throw(): the thrown exception comes back to be raised.
    ov_obj_t exc = ov_obj_new_exception(&ov_type_ValueError);
    EXPECT_EQ(ov_resume(it, OV_OBJ_NULL, exc, &ret), OV_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ret, exc);
    EXPECT_EQ(ov_resume(it, OV_OBJ_NULL, ov_obj_new_exception(&ov_type_StopIteration), &ret), OV_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ExceptionText(ret), "RuntimeError: generator raised StopIteration");
    // Sending a value to an object without send() is an AttributeError.
    std::string err = Raises([&] { return (ov_obj_t)ov_resume(it, Int(1), OV_OBJ_NULL, &ret); });
    EXPECT_EQ(err.rfind("AttributeError: '", 0), 0u) << err;
    EXPECT_NE(err.find("' object has no attribute 'send'"), std::string::npos) << err;
}
