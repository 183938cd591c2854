// dict and OrderedDict: update rules, methods, views and their printing, equality rules, JSON
// printing of keys, constant dicts, and loops that survive user code changing the dict.
#include "py/objdict.h"
#include "py/runtime.h"
#include "py_env.h"

namespace {

ov_obj_t od_type() { return OV_OBJ_FROM_PTR(&ov_type_ordereddict); }

// The keywords are passed on in the order written, so the literal also fixes the insertion order
// that the tests compare through repr.
ov_obj_t ordered(ov_kwargs_t kw) { return call_type(&ov_type_ordereddict, {}, kw); }

TEST(Dict, ConstructionAndUpdateRules) {
    // Two pairs come from the positional list and one from the keyword, so the length is 3.
    ov_obj_t d = call_type(&ov_type_dict, {list_of({tuple_of({small(1), small(2)}), tuple_of({small(3), small(4)})})},
                           {{"a", small(5)}});
    EXPECT_EQ(ov_obj_len(d), small(3));
    EXPECT_EQ(ov_obj_dict_get(d, small(3)), small(4));
    EXPECT_EQ(ov_obj_dict_get(d, str_of("a")), small(5));
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_dict, {list_of({tuple_of({small(1), small(2), small(3)})})});
              }),
              "ValueError: dict update sequence has wrong length");
    // An item that is too short fails with the same message as one that is too long.
    EXPECT_EQ(raises([] { call_type(&ov_type_dict, {list_of({tuple_of({small(1)})})}); }),
              "ValueError: dict update sequence has wrong length");
    EXPECT_EQ(raises([] {
                  call_type(&ov_type_dict, {list_of({}), list_of({})});
              }),
              "TypeError: function expected at most 1 arguments, got 2");
    // A dict source is copied in its iteration order; the dict itself adds nothing.
    ov_obj_t src = ordered({{"x", small(1)}, {"y", small(2)}});
    ov_obj_t dst = ordered({{"y", small(0)}});
    // 'y' is already in dst, so it keeps its first place and only its value goes from 0 to 2. 'x'
    // is new and is appended, and the keyword 'z' is applied after the positional source.
    call_method(dst, "update", {src}, {{"z", small(3)}});
    EXPECT_EQ(repr(dst), "OrderedDict({'y': 2, 'x': 1, 'z': 3})");
    call_method(dst, "update", {dst});
    EXPECT_EQ(ov_obj_len(dst), small(3));
    // Pairs may be any iterable of two items.
    ov_obj_t from_str = call_type(&ov_type_dict, {list_of({str_of("ab"), str_of("cd")})});
    // The string "cd" counts as a pair: its first character is the key and its second the value.
    EXPECT_EQ(repr(ov_obj_dict_get(from_str, str_of("c"))), "'d'");
}

TEST(Dict, Methods) {
    ov_obj_t d = call_type(&ov_type_dict, {}, {{"a", small(1)}});
    EXPECT_EQ(call_method(d, "get", {str_of("a")}), small(1));
    EXPECT_EQ(call_method(d, "get", {str_of("b")}), ov_const_none);
    EXPECT_EQ(call_method(d, "get", {str_of("b"), small(9)}), small(9));
    EXPECT_EQ(call_method(d, "setdefault", {str_of("b"), small(2)}), small(2));
    // The key was stored by the call before, so the new default 3 is ignored and the stored 2
    // comes back.
    EXPECT_EQ(call_method(d, "setdefault", {str_of("b"), small(3)}), small(2));
    EXPECT_EQ(call_method(d, "setdefault", {str_of("c")}), ov_const_none);
    // This None is the value that setdefault stored when it was given no default, not a sign of a
    // missing key. Removing 'c' leaves 'a' and 'b', which the lengths below rely on.
    EXPECT_EQ(call_method(d, "pop", {str_of("c")}), ov_const_none);
    EXPECT_EQ(call_method(d, "pop", {str_of("x"), small(0)}), small(0));
    EXPECT_EQ(raises([] { call_method(call_type(&ov_type_dict), "pop", {str_of("x")}); }), "KeyError: x");
    EXPECT_EQ(raises([] { call_method(call_type(&ov_type_dict), "popitem"); }), "KeyError: pop from empty dict");
    // The copy has its own table: popitem shrinks c to one entry while d stays at two.
    ov_obj_t c = call_method(d, "copy");
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, c, d), ov_const_true);
    ov_obj_t item = call_method(c, "popitem");
    EXPECT_EQ(ov_obj_len(c), small(1));
    EXPECT_EQ(ov_obj_len(d), small(2));
    EXPECT_EQ(ov_obj_len(item), small(2));
    call_method(d, "clear");
    EXPECT_EQ(repr(d), "{}");
    // fromkeys is called on the type, not on an instance. The string is iterated, so "ab" gives
    // the keys 'a' and 'b', both with the value 0.
    ov_obj_t fk = call_method(OV_OBJ_FROM_PTR(&ov_type_dict), "fromkeys", {str_of("ab"), small(0)});
    EXPECT_EQ(ov_obj_dict_get(fk, str_of("b")), small(0));
    // Without a value argument the entries hold None, and an OrderedDict keeps the order of the
    // source list, 3, 1, 2.
    ov_obj_t fko = call_method(od_type(), "fromkeys", {list_of({small(3), small(1), small(2)})});
    EXPECT_EQ(repr(fko), "OrderedDict({3: None, 1: None, 2: None})");
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(1), fko), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, small(4), fko), ov_const_false);
    // The third argument selects the operation: OV_OBJ_SENTINEL loads, OV_OBJ_NULL deletes and
    // another value stores. Loading and deleting a missing key raise the same KeyError.
    EXPECT_EQ(raises([] { ov_obj_subscr(call_type(&ov_type_dict), small(4), OV_OBJ_SENTINEL); }), "KeyError: 4");
    EXPECT_EQ(raises([] { ov_obj_subscr(call_type(&ov_type_dict), small(4), OV_OBJ_NULL); }), "KeyError: 4");
    EXPECT_EQ(raises([] { ov_unary_op(OV_UNARY_OP_HASH, call_type(&ov_type_dict)); }),
              "TypeError: unsupported type for __hash__: 'dict'");
}

TEST(Dict, OrderedDictPopitemAndMoveToEnd) {
    ov_obj_t od = ordered({{"a", small(1)}, {"b", small(2)}, {"c", small(3)}});
    call_method(od, "move_to_end", {str_of("a")});
    EXPECT_EQ(repr(od), "OrderedDict({'b': 2, 'c': 3, 'a': 1})");
    // With last=False the key goes to the front. The flag is given by keyword here and by position
    // in the next call, so both ways of passing it are covered.
    call_method(od, "move_to_end", {str_of("a")}, {{"last", ov_const_false}});
    EXPECT_EQ(repr(od), "OrderedDict({'a': 1, 'b': 2, 'c': 3})");
    call_method(od, "move_to_end", {str_of("c"), ov_const_false});
    EXPECT_EQ(repr(od), "OrderedDict({'c': 3, 'a': 1, 'b': 2})");
    // The failed move must leave the order c, a, b as it was, since the popitem calls below depend
    // on it.
    EXPECT_EQ(raises([&] { call_method(od, "move_to_end", {str_of("zz")}); }), "KeyError: zz");
    EXPECT_EQ(raises([] { call_method(call_type(&ov_type_dict), "move_to_end", {small(1)}); }),
              "TypeError: self must be of type OrderedDict, not dict");
    // Entries are taken from the end: first 'b', then 'a', which leaves only 'c'.
    EXPECT_EQ(repr(call_method(od, "popitem")), "('b', 2)");
    EXPECT_EQ(repr(call_method(od, "popitem")), "('a', 1)");
    call_type(&ov_type_dict);
    // A key stored after the pops goes behind the remaining 'c'.
    ov_obj_subscr(od, str_of("d"), small(4));
    EXPECT_EQ(repr(od), "OrderedDict({'c': 3, 'd': 4})");
}

TEST(Dict, EqualityRules) {
    ov_obj_t od = ordered({{"a", small(1)}});
    ov_obj_t d = call_type(&ov_type_dict, {}, {{"a", small(1)}});
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, od, d), ov_const_true);
    // The answer depends on the side. An OrderedDict on the left of a plain dict is compared by
    // its entries, while the same pair with the OrderedDict on the right gives False.
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, d, od), ov_const_false);
    ov_obj_t ab = ordered({{"a", small(1)}, {"b", small(2)}});
    ov_obj_t ba = ordered({{"b", small(2)}, {"a", small(1)}});
    // Between two OrderedDicts the order counts too, so the same entries in another order are not
    // equal.
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, ab, ba), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, ab, call_method(ab, "copy")), ov_const_true);
    ov_obj_t d2 = call_type(&ov_type_dict, {}, {{"a", small(2)}});
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, d, d2), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_NOT_EQUAL, d, d2), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, d, small(1)), ov_const_false);
    // The | operator builds a new dict and accepts a list of pairs on its right. d must still have
    // one entry afterwards.
    ov_obj_t merged = binop(OV_BINARY_OP_OR, d, list_of({tuple_of({small(1), small(2)})}));
    EXPECT_EQ(ov_obj_len(merged), small(2));
    EXPECT_EQ(ov_obj_len(d), small(1));
    ov_obj_t same = binop(OV_BINARY_OP_INPLACE_OR, d, d2);
    // The in-place form returns the very same object, checked by comparing the object words, and
    // the value from the right side replaces 1 with 2.
    EXPECT_EQ(same, d);
    EXPECT_EQ(ov_obj_dict_get(d, str_of("a")), small(2));
}

TEST(Dict, ViewsAndTheirPrinting) {
    ov_obj_t od = ordered({{"a", small(1)}, {"b", small(2)}});
    // The three views are taken before 'c' is stored further down; keys is printed again after
    // that store.
    ov_obj_t keys = call_method(od, "keys");
    ov_obj_t values = call_method(od, "values");
    ov_obj_t items = call_method(od, "items");
    EXPECT_EQ(repr(keys), "dict_keys(['a', 'b'])");
    EXPECT_EQ(repr(values), "dict_values([1, 2])");
    EXPECT_EQ(repr(items), "dict_items([('a', 1), ('b', 2)])");
    EXPECT_EQ(ov_obj_len(items), small(2));
    EXPECT_TRUE(ov_obj_is_true(values));
    EXPECT_EQ(binop(OV_BINARY_OP_IN, str_of("a"), keys), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, str_of("z"), keys), ov_const_false);
    // A values view has a hash that repeats from call to call, while a keys view refuses. The
    // error names the type 'dict_view', although the printed form says dict_keys.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, values), ov_unary_op(OV_UNARY_OP_HASH, values));
    EXPECT_EQ(raises([&] { ov_unary_op(OV_UNARY_OP_HASH, keys); }),
              "TypeError: unsupported type for __hash__: 'dict_view'");
    // Iterating a dict gives its keys, so list() on it holds no values.
    EXPECT_EQ(repr(call_type(&ov_type_list, {od})), "['a', 'b']");
    // Views see later changes to their dict.
    ov_obj_subscr(od, str_of("c"), small(3));
    EXPECT_EQ(repr(keys), "dict_keys(['a', 'b', 'c'])");
}

TEST(Dict, JsonPrinting) {
    // One entry with a nested list shows that the item separator is also used inside the inner
    // value: "," gives [1,true].
    ov_obj_t d = ordered({{"k", list_of({small(1), ov_const_true})}});
    EXPECT_EQ(json(d, ",", ":"), "{\"k\":[1,true]}");
    EXPECT_EQ(json(d), "{\"k\": [1, true]}");
    // JSON keys must be strings, so the numbers, None and False come out in quotes. The entries
    // are stored one at a time because keyword arguments can only give string keys, and the
    // OrderedDict fixes the output order.
    ov_obj_t numeric = call_type(&ov_type_ordereddict);
    ov_obj_subscr(numeric, small(1), small(2));
    ov_obj_subscr(numeric, ov_const_none, small(3));
    ov_obj_subscr(numeric, ov_const_false, small(4));
    ov_obj_subscr(numeric, int_of("99999999999999999999"), small(5));
    EXPECT_EQ(json(numeric), "{\"1\": 2, \"null\": 3, \"false\": 4, \"99999999999999999999\": 5}");
    // A key that is neither a string nor a number has no JSON form.
    ov_obj_t bad = call_type(&ov_type_dict);
    // The tuple is a valid dict key, so the store succeeds and the error comes only when the dict
    // is printed.
    ov_obj_subscr(bad, tuple_of({small(1), str_of("a")}), small(2));
    EXPECT_EQ(raises([&] { json(bad); }), "TypeError: can't convert tuple to json");
}

// A module's constant globals: a fixed table in read-only memory.
const ov_rom_map_elem_t test_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_json)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_INT(3)},
};
// Wraps the two rows above in a dict object that the test can use like an ordinary dict for
// reading.
OV_DEFINE_CONST_DICT(test_module_globals, test_module_globals_table);

TEST(Dict, ModuleGlobalsRefuseStores) {
    ov_obj_t globals = OV_OBJ_FROM_PTR(&test_module_globals);
    ov_obj_t count = OV_OBJ_NEW_QSTR(OV_QSTR_count);
    EXPECT_EQ(ov_obj_subscr(globals, count, OV_OBJ_SENTINEL), small(3));
    // The exception carries no message, so raises() gives the bare type name without a colon.
    EXPECT_EQ(raises([&] { ov_obj_subscr(globals, count, small(4)); }), "TypeError");
    EXPECT_EQ(raises([&] { ov_obj_subscr(globals, count, OV_OBJ_NULL); }), "TypeError");
    // A key that is not in the table is refused as well, so the refusal does not hinge on finding
    // an entry.
    EXPECT_EQ(raises([&] { ov_obj_subscr(globals, small(1), small(4)); }), "TypeError");
    // Read again after the three refused changes to show that the entry still holds 3.
    EXPECT_EQ(ov_obj_subscr(globals, count, OV_OBJ_SENTINEL), small(3));
    EXPECT_EQ(repr(globals), "{'__name__': 'json', 'count': 3}");
    EXPECT_EQ(repr(call_type(&ov_type_list, {call_method(globals, "items")})), "[('__name__', 'json'), ('count', 3)]");
    EXPECT_EQ(binop(OV_BINARY_OP_IN, count, globals), ov_const_true);
}

TEST(Dict, ConstantDictsRefuseStores) {
    ov_obj_t fixed = OV_OBJ_FROM_PTR(&ov_const_empty_dict_obj);
    EXPECT_EQ(raises([&] { ov_obj_subscr(fixed, small(1), small(2)); }), "TypeError");
    // The C-level store is a separate entry point from the subscript above and has to refuse too.
    EXPECT_EQ(raises([&] { ov_obj_dict_store(fixed, small(1), small(2)); }), "TypeError");
    EXPECT_EQ(raises([&] { call_method(fixed, "update", {}, {{"a", small(1)}}); }), "TypeError");
    EXPECT_EQ(raises([&] { call_method(fixed, "clear"); }), "TypeError");
    EXPECT_EQ(raises([&] { call_method(fixed, "setdefault", {small(1)}); }), "TypeError");
    // The default would make this pop harmless on an ordinary dict. It is still refused, as is |=
    // with an empty dict below, so a call that would change nothing is no exception.
    EXPECT_EQ(raises([&] { call_method(fixed, "pop", {small(1), small(0)}); }), "TypeError");
    EXPECT_EQ(raises([&] { call_method(fixed, "popitem"); }), "TypeError");
    EXPECT_EQ(raises([&] { binop(OV_BINARY_OP_INPLACE_OR, fixed, call_type(&ov_type_dict)); }), "TypeError");
    // Lookups still work, and a copy is an ordinary dict.
    EXPECT_EQ(call_method(fixed, "get", {small(1), small(7)}), small(7));
    ov_obj_t copy = call_method(fixed, "copy");
    // The store into the copy must succeed, which shows that the read-only state is not copied
    // along.
    ov_obj_subscr(copy, small(1), small(2));
    EXPECT_EQ(repr(copy), "{1: 2}");
}

// A value whose == removes every entry of the dict on the other side (and regrows it first, so
// the table moves).
ov_obj_t shrink_target;
ov_obj_t dict_evil_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // OV_OBJ_NULL tells the runtime that this type does not support the operation; only == has the
    // side effect.
    if (op != OV_BINARY_OP_EQUAL) {
        return OV_OBJ_NULL;
    }
    if (shrink_target != OV_OBJ_NULL) {
        // Fifty new keys, 1000 to 1049, are far more than a table of eight entries holds, so it
        // has to be reallocated. The clear and the collection then let the old memory go, and a
        // loop still holding a pointer into the former table would read stale data.
        for (int i = 0; i < 50; i++) {
            ov_obj_subscr(shrink_target, small(1000 + i), small(i));
        }
        call_method(shrink_target, "clear");
        collect_garbage();
    }
    // Answering True keeps the comparing loop going to its next entry; False would end it at the
    // first pair and test nothing.
    return ov_const_true;
}
OV_DEFINE_CONST_OBJ_TYPE(test_type_dict_evil, OV_QSTR_object, OV_TF_EQ_ANY_TYPE, binary_op, dict_evil_binary_op);
// Two of them: identical words compare equal without asking the type.
const ov_obj_base_t dict_evil_objs[2] = {{&test_type_dict_evil}, {&test_type_dict_evil}};

TEST(Dict, LoopsReReadTheTableAfterUserCode) {
    ov_obj_t evil = OV_OBJ_FROM_PTR(&dict_evil_objs[0]);
    ov_obj_t evil2 = OV_OBJ_FROM_PTR(&dict_evil_objs[1]);
    // A collection runs in the middle of the comparison and shrink_target is a plain global, so
    // the dicts are rooted first.
    ov_obj_t a = keep_alive(call_type(&ov_type_dict));
    ov_obj_t b = keep_alive(call_type(&ov_type_dict));
    // Both dicts get the same keys but different value objects, so comparing a pair of values
    // really calls the hook.
    for (int i = 0; i < 8; i++) {
        ov_obj_subscr(a, small(i), evil);
        ov_obj_subscr(b, small(i), evil2);
    }
    shrink_target = a;
    // The answer of the comparison is left open because a loses its entries on the way. What
    // counts is that it returns without an exception and that a ends up empty.
    EXPECT_EQ(raises([&] { binop(OV_BINARY_OP_EQUAL, a, b); }), "");
    EXPECT_EQ(ov_obj_len(a), small(0));
    // Ordered equality walks both tables.
    ov_obj_t oa = keep_alive(call_type(&ov_type_ordereddict)), ob = keep_alive(call_type(&ov_type_ordereddict));
    for (int i = 0; i < 8; i++) {
        ov_obj_subscr(oa, small(i), evil);
        ov_obj_subscr(ob, small(i), evil2);
    }
    // This time the right-hand dict is emptied. The first pair compares equal, then ob has nothing
    // left while oa still has seven entries to match, so the answer is False.
    shrink_target = ob;
    EXPECT_EQ(binop(OV_BINARY_OP_EQUAL, oa, ob), ov_const_false);
    // Switches the side effect off, so a later == on these objects does not touch a dict of this
    // test.
    shrink_target = OV_OBJ_NULL;
}

}  // namespace
