// Classes and instances: lookup order, native bases and the native-self rule, properties and
// descriptors, class and static methods, super, special methods and the error texts.
#include "harness.h"

using namespace rt;

namespace {

// Wraps a type object as an object word, so that a type can be passed as a base, an argument or a
// callee.
ov_obj_t T(const ov_obj_type_t *t) { return OV_OBJ_FROM_PTR(t); }

ov_obj_t Attr(ov_obj_t obj, const char *name) { return ov_load_attr(obj, Q(name)); }
// Storing OV_OBJ_NULL is the delete form; the tests below use it to reach a property's deleter and
// a descriptor's __delete__.
void SetAttr(ov_obj_t obj, const char *name, ov_obj_t v) { ov_store_attr(obj, Q(name), v); }

// Test functions (args[0] is self when bound).
ov_obj_t ret_A(size_t, size_t, const ov_obj_t *) { return Name("A"); }
ov_obj_t ret_C(size_t, size_t, const ov_obj_t *) { return Name("C"); }
// The tuple shows what binding did: it starts with the instance or class when one was bound, and
// holds the plain arguments when none was. Keyword pairs are ignored.
ov_obj_t ret_args(size_t n, size_t n_kw, const ov_obj_t *args) { return ov_obj_new_tuple(n, args); }
ov_obj_t ret_none(size_t, size_t, const ov_obj_t *) { return ov_const_none; }
ov_obj_t ret_one(size_t, size_t, const ov_obj_t *) { return Int(1); }
// Used as an __eq__ that declines to answer, so that the runtime has to fall back on its own rule.
ov_obj_t ret_not_implemented(size_t, size_t, const ov_obj_t *) { return ov_const_notimplemented; }

// Appends its arguments after self, as a tuple, to globals()['log'].
ov_obj_t log_call(size_t n, size_t, const ov_obj_t *args) {
    // Needs at least the self argument, because n - 1 is unsigned and would wrap at zero. A call
    // such as __set__(desc, o, 3) logs (o, 3). The list must already be in the globals, which the
    // fixture's SetUp sees to.
    ov_obj_list_append(ov_load_global(Q("log")), ov_obj_new_tuple(n - 1, args + 1));
    return ov_const_none;
}

std::string log_text() { return Repr(ov_load_global(Q("log"))); }

// A native type of the test whose method reaches its object through the native-self rule.
struct NativeObj {
    // The header comes first, so a pointer to the struct is also a pointer to the object's base.
    ov_obj_base_t base;
    ov_obj_t value;
};
// Declared ahead because the functions below take its address, while its own initializer further
// down names those functions.
extern ov_obj_type_t test_native;
ov_obj_t native_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Allocates with test_native whatever type was passed in, so the object made has the exact
    // type that ov_obj_native_self is asked for.
    NativeObj *o = ov_obj_malloc(NativeObj, &test_native);
    // Without arguments the value is 0, which lets a test tell a default-made native part from one
    // built with a given value.
    o->value = n_args ? args[0] : Int(0);
    return OV_OBJ_FROM_PTR(o);
}
ov_obj_t native_get(ov_obj_t self_in) {
    // A direct cast of self_in would be wrong for an instance of a Python subclass, which is not
    // laid out as a NativeObj. The call finds the native object behind the instance, and raises
    // when that part is not built yet or the argument is unrelated.
    NativeObj *self = (NativeObj *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &test_native));
    return self->value;
}
OV_DEFINE_CONST_FUN_OBJ_1(native_get_obj, native_get);
ov_obj_t native_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    NativeObj *self = (NativeObj *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &test_native));
    // The sentinel marks a load, the one operation answered; a store or delete gets OV_OBJ_NULL.
    // The index plays no part in the result.
    return value == OV_OBJ_SENTINEL ? self->value : OV_OBJ_NULL;
}
ov_obj_t eleven(ov_obj_t self_in) { return Int(11); }
OV_DEFINE_CONST_FUN_OBJ_1(eleven_obj, eleven);
// The key stays 0 until a test interns the name, since names get their ids at run time and cannot
// appear in a static initializer. NativeSelfRule fills it in before the first lookup.
ov_rom_map_elem_t native_locals_table[] = {{0, OV_ROM_PTR(&native_get_obj)}};
// Points at the table instead of copying it, so the key written later by the test is seen by
// lookups through this dict.
ov_obj_dict_t native_locals = {{&ov_type_dict}, {1, 1, 1, 1, 1, (ov_map_elem_t *)native_locals_table}};
// The name is 0 here for the same reason as the table key, and is set by NativeSelfRule before an
// error text has to print it.
ov_obj_type_t test_native =
    OV_TYPE_INITIALIZER(0, OV_TF_NONE, make_new, native_make_new, subscr, native_subscr, locals_dict, &native_locals);

}  // namespace

class Classes : public RuntimeTest {
protected:
    void SetUp() override {
        // The base class must run first: it sets up the interpreter state that the list and the
        // global below are made in.
        RuntimeTest::SetUp();
        // A new list for each test, so the expected log texts contain just that test's own calls.
        ov_store_global(Q("log"), List({}));
    }
};

TEST_F(Classes, DepthFirstLookup) {
    ov_obj_t A = Class("A", {}, {{"f", Fun(ret_A)}});
    ov_obj_t B = Class("B", {A}, {});
    ov_obj_t C = Class("C", {A}, {{"f", Fun(ret_C)}});
    // D(B, C) is searched as D, B, A, C, so A's f is found by way of B before C is looked at. C3
    // order would be D, B, C, A and give 'C'. Swapping the bases, as E does, puts C first.
    ov_obj_t D = Class("D", {B, C}, {});
    EXPECT_EQ(Repr(CallMethod(Call(B, {}), "f")), "'A'");
    EXPECT_EQ(Repr(CallMethod(Call(C, {}), "f")), "'C'");
    EXPECT_EQ(Repr(CallMethod(Call(D, {}), "f")), "'A'");  // left path first, not C3
    ov_obj_t E = Class("E", {C, B}, {});
    EXPECT_EQ(Repr(CallMethod(Call(E, {}), "f")), "'C'");
    // Methods bind the instance; looked up on the class they stay plain functions.
    ov_obj_t d = Call(D, {});
    ov_obj_t g = Class("G", {}, {{"g", Fun(ret_args)}});
    ov_obj_t gi = Call(g, {});
    size_t n;
    ov_obj_t *items;
    // The instance is compared by identity below rather than by text, because its repr contains an
    // address.
    ov_obj_tuple_get(CallMethod(gi, "g", {Int(1)}), &n, &items);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(items[0], gi);
    EXPECT_EQ(Repr(Call(Attr(g, "g"), {Int(1)})), "(1,)");
    EXPECT_EQ(ov_builtin_isinstance(d, A), ov_const_true);
    // One match within the tuple is enough: d is not an int, but it is an instance of C.
    EXPECT_EQ(ov_builtin_isinstance(d, Tuple({T(&ov_type_int), C})), ov_const_true);
    EXPECT_EQ(ov_builtin_issubclass(A, D), ov_const_false);
    EXPECT_EQ(ov_builtin_issubclass(A, T(&ov_type_object)), ov_const_true);
    EXPECT_EQ(Repr(Attr(D, "__bases__")), "(<class 'B'>, <class 'C'>)");
    // A was made with an empty bases tuple, yet it reports object as its base.
    EXPECT_EQ(Repr(Attr(A, "__bases__")), "(<class 'object'>,)");
    EXPECT_EQ(Repr(Attr(B, "__name__")), "'B'");
    EXPECT_EQ(Repr(Call(T(&ov_type_type), {d})), "<class 'D'>");
    EXPECT_EQ(Repr(Attr(d, "__class__")), "<class 'D'>");
}

TEST_F(Classes, NativeBase) {
    ov_obj_t L = Class("L", {T(&ov_type_list)}, {});
    // L has no __init__ of its own, so the argument goes to the list constructor and the native
    // part starts as [5]. The append, length, index, repr and membership checks below all act on
    // that one inner list.
    ov_obj_t l = Call(L, {List({Int(5)})});
    CallMethod(l, "append", {Int(6)});
    EXPECT_EQ(Repr(ov_obj_len(l)), "2");
    EXPECT_EQ(ov_obj_subscr(l, Int(1), OV_OBJ_SENTINEL), Int(6));
    EXPECT_EQ(Repr(l), "[5, 6]");
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, Int(5), l), ov_const_true);
    // The cast yields the list held inside the instance, which is a different object from the
    // instance itself.
    EXPECT_EQ(ov_obj_cast_to_native_base(l, T(&ov_type_list)) == l, false);
    EXPECT_EQ(ov_builtin_isinstance(l, T(&ov_type_list)), ov_const_true);

    // A list method reached before the native list exists is refused, never run on the marker.
    ov_obj_t early_append =
        Fun([](size_t, size_t, const ov_obj_t *args) { return CallMethod(args[0], "append", {Int(1)}); });
    ov_obj_t L2 = Class("L2", {T(&ov_type_list)}, {{"__init__", early_append}});
    EXPECT_EQ(Raises([&] { return Call(L2, {}); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
    // Only the absence of a raise is checked for a value that is no class instance; the word
    // returned is dropped.
    EXPECT_EQ(Raises([&] { return ov_obj_cast_to_native_base(Int(1), T(&ov_type_list)); }), "");

    ov_obj_t D = Class("D", {T(&ov_type_dict)}, {});
    EXPECT_EQ(Repr(ov_obj_len(Call(D, {}))), "0");
    EXPECT_EQ(Raises([&] {
                  return Class("C", {T(&ov_type_list), T(&ov_type_dict)}, {});
              }),
              "TypeError: multiple bases have instance lay-out conflict");
    // The conflict is also found through inheritance: L is a Python class, but the list base it
    // inherits from clashes with dict.
    EXPECT_EQ(Raises([&] {
                  return Class("C", {L, T(&ov_type_dict)}, {});
              }),
              "TypeError: multiple bases have instance lay-out conflict");
}

TEST_F(Classes, NativeSelfRule) {
    // Must come before the first lookup or error text, as both the type name and the method key
    // are still 0 in the static data.
    test_native.name = (uint16_t)Q("Native");
    native_locals_table[0].key = Name("get");
    ov_obj_t N = T(&test_native);
    // On a direct instance the native self is the object itself; the subclass cases below are the
    // ones with a separate native part.
    EXPECT_EQ(CallMethod(Call(N, {Int(3)}), "get"), Int(3));

    // A subclass whose __init__ uses the native part before super().__init__().
    ov_obj_t early = Fun([](size_t, size_t, const ov_obj_t *args) { return CallMethod(args[0], "get"); });
    // The call to get() happens inside __init__, while the native part does not exist yet, so
    // native_self refuses it.
    ov_obj_t S = Class("S", {N}, {{"__init__", early}});
    EXPECT_EQ(Raises([&] { return Call(S, {}); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
    ov_obj_t early_index =
        Fun([](size_t, size_t, const ov_obj_t *args) { return ov_obj_subscr(args[0], Int(0), OV_OBJ_SENTINEL); });
    // Indexing goes through the subscr slot instead of a method lookup, so the rule has to hold on
    // that path too.
    ov_obj_t S2 = Class("S2", {N}, {{"__init__", early_index}});
    EXPECT_EQ(Raises([&] { return Call(S2, {}); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");

    // super().__init__(7) makes the native part; without it, it is made after __init__.
    ov_obj_t with_super = Fun([](size_t, size_t, const ov_obj_t *args) {
        // On entry dest[1] holds the class to search after and dest[2] the instance. The call
        // leaves the method and its self in dest[0] and dest[1].
        ov_obj_t dest[3] = {OV_OBJ_NULL, ov_load_global(Q("S3")), args[0]};
        ov_load_super_method(OV_QSTR___init__, dest);
        // Built as a separate array because the call form expects the method and self to be
        // followed directly by the arguments.
        ov_obj_t call[3] = {dest[0], dest[1], Int(7)};
        ov_call_method_n_kw(1, 0, call);
        // A wrong value is reported by returning 1: __init__ may return only None, so the
        // construction would then raise a TypeError.
        return CallMethod(args[0], "get") == Int(7) ? ov_const_none : Int(1);
    });
    ov_obj_t S3 = Class("S3", {N}, {{"__init__", with_super}});
    // The callback is a plain function pointer and cannot capture the class, so it finds S3 by
    // name. The global must therefore be stored before the first S3 instance is made.
    ov_store_global(Q("S3"), S3);
    ov_obj_t s3 = Call(S3, {});
    // S3() passes no arguments, so a native part made afresh after __init__ would hold 0. Reading
    // 7 shows that the part built by super().__init__(7) was kept.
    EXPECT_EQ(CallMethod(s3, "get"), Int(7));
    EXPECT_EQ(ov_obj_subscr(s3, Int(0), OV_OBJ_SENTINEL), Int(7));
    ov_obj_t S4 = Class("S4", {N}, {{"__init__", Fun(ret_none)}});
    // This __init__ never builds the native part, so it is made afterwards from the arguments of
    // the class call, which gives 9.
    EXPECT_EQ(CallMethod(Call(S4, {Int(9)}), "get"), Int(9));

    // Anything else handed to the method is refused, not reinterpreted.
    EXPECT_EQ(Raises([] { return native_get(Int(5)); }), "TypeError: self must be of type Native, not int");
    ov_obj_t other = Call(Class("O", {}, {}), {});
    EXPECT_EQ(Raises([&] { return native_get(other); }), "TypeError: self must be of type Native, not O");
}

TEST_F(Classes, Properties) {
    ov_obj_t getter = Fun([](size_t, size_t, const ov_obj_t *args) { return Attr(args[0], "_x"); });
    ov_obj_t setter = Fun([](size_t, size_t, const ov_obj_t *args) {
        SetAttr(args[0], "_x", args[1]);
        return ov_const_none;
    });
    // The functions are given by position, getter then setter. With no deleter, deleting x below
    // fails with the same text as storing to a property that has no setter.
    ov_obj_t prop = Call(T(&ov_type_property), {getter, setter});
    ov_obj_t P = Class("P", {},
                       {{"x", prop},
                        {"ro", Call(T(&ov_type_property), {getter})},
                        {"wo", Call(T(&ov_type_property), {ov_const_none, setter})}});
    ov_obj_t p = Call(P, {});
    // The setter puts 5 in _x, the one attribute behind x and ro, which is why ro reads 5 without
    // having been stored to.
    SetAttr(p, "x", Int(5));
    EXPECT_EQ(Attr(p, "x"), Int(5));
    EXPECT_EQ(Attr(p, "ro"), Int(5));
    // Raises needs a callable that returns an object, so lambdas around a plain store return None
    // as a filler.
    EXPECT_EQ(Raises([&] {
                  SetAttr(p, "ro", Int(1));
                  return ov_const_none;
              }),
              "AttributeError: can't set attribute 'ro'");
    EXPECT_EQ(Raises([&] {
                  SetAttr(p, "x", OV_OBJ_NULL);
                  return ov_const_none;
              }),
              "AttributeError: can't set attribute 'x'");
    EXPECT_EQ(Raises([&] { return Attr(p, "wo"); }), "AttributeError: unreadable attribute");
    // getter/setter/deleter give new properties.
    ov_obj_t with_del = CallMethod(prop, "deleter", {Fun(log_call)});
    EXPECT_NE(with_del, prop);
    // Putting a property on a class after its creation works here because P has no subclass; the
    // Descriptors test covers the refused case.
    SetAttr(P, "y", with_del);
    SetAttr(p, "y", OV_OBJ_NULL);
    // The deleter receives only the instance, and log_call drops that first argument, so one empty
    // tuple is logged.
    EXPECT_EQ(log_text(), "[()]");
    // On the class itself the property is returned as it is.
    EXPECT_EQ(Attr(P, "x"), prop);
}

TEST_F(Classes, Descriptors) {
    // Drops the descriptor itself and returns the rest, so reading the attribute shows the
    // instance and the owner class that __get__ was given.
    ov_obj_t get = Fun([](size_t n, size_t, const ov_obj_t *args) { return ov_obj_new_tuple(n - 1, args + 1); });
    ov_obj_t Desc = Class(
        "Desc", {},
        {{"__get__", get}, {"__set__", Fun(log_call)}, {"__delete__", Fun(log_call)}, {"__set_name__", Fun(log_call)}});
    ov_obj_t d = Call(Desc, {});
    // Creating the class is enough to run __set_name__ on d, which makes the first log entry
    // before any instance exists.
    ov_obj_t O = Class("O", {}, {{"d", d}});
    EXPECT_EQ(log_text(), "[(<class 'O'>, 'd')]");  // __set_name__(owner, name)
    ov_obj_t o = Call(O, {});
    ov_obj_t got = Attr(o, "d");
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(got, &n, &items);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(items[0], o);
    EXPECT_EQ(items[1], O);
    // The store logs (o, 3) and the delete logs (o,). With the __set_name__ entry that makes
    // three, and the tuple lengths 2 and 1 tell the two calls apart.
    SetAttr(o, "d", Int(3));
    SetAttr(o, "d", OV_OBJ_NULL);
    ov_obj_t log = ov_load_global(Q("log"));
    ov_obj_t *entries;
    ov_obj_list_get(log, &n, &entries);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(Repr(ov_obj_new_int(ov_obj_get_int(ov_obj_len(entries[1])))), "2");  // __set__(obj, value)
    EXPECT_EQ(Repr(ov_obj_len(entries[2])), "1");                                  // __delete__(obj)
    // Adding a descriptor to a class that has been subclassed is refused; before, it marks it.
    ov_obj_t A = Class("A", {}, {});
    SetAttr(A, "p", Call(T(&ov_type_property), {Fun(ret_one)}));
    EXPECT_EQ(Attr(Call(A, {}), "p"), Int(1));
    ov_obj_t A2 = Class("A2", {}, {});
    // The result is not needed: merely creating B makes A2 a subclassed class, and that is what
    // causes the refusal below.
    Class("B", {A2}, {});
    EXPECT_EQ(Raises([&] {
                  SetAttr(A2, "q", Call(T(&ov_type_property), {Fun(ret_one)}));
                  return ov_const_none;
              }),
              "AttributeError: can't add special method to already-subclassed class");
}

TEST_F(Classes, ClassAndStaticMethods) {
    ov_obj_t C = Class("C", {},
                       {{"cm", Call(T(&ov_type_classmethod), {Fun(ret_args)})},
                        {"sm", Call(T(&ov_type_staticmethod), {Fun(ret_args)})}});
    ov_obj_t c = Call(C, {});
    // A class method receives the class even when called through an instance, and a static method
    // receives nothing extra; ret_args makes both visible.
    EXPECT_EQ(Repr(CallMethod(c, "cm", {Int(1)})), "(<class 'C'>, 1)");
    EXPECT_EQ(Repr(CallMethod(C, "cm")), "(<class 'C'>,)");
    EXPECT_EQ(Repr(CallMethod(c, "sm", {Int(1)})), "(1,)");
    EXPECT_EQ(Repr(CallMethod(C, "sm")), "()");
    // A function __new__ is made static; its result skips __init__ unless it is of the class.
    ov_obj_t N = Class(
        "N", {},
        {{"__new__", Fun([](size_t, size_t, const ov_obj_t *) { return Int(42); })}, {"__init__", Fun(log_call)}});
    // 42 is not an instance of N, so it is returned as it is and __init__ does not run, which the
    // empty log confirms.
    EXPECT_EQ(Call(N, {}), Int(42));
    EXPECT_EQ(log_text(), "[]");
}

TEST_F(Classes, Super) {
    ov_obj_t A = Class("A", {}, {{"f", Fun(ret_A)}, {"__init__", Fun(log_call)}});
    ov_obj_t B = Class("B", {A}, {{"f", Fun(ret_C)}});
    // B has no __init__, so A's is inherited and logs the argument. log_call can serve as __init__
    // because it returns None.
    ov_obj_t b = Call(B, {Int(1)});
    EXPECT_EQ(log_text(), "[(1,)]");
    // The search starts after B, so the f found is A's, while b itself still finds the f defined
    // in B.
    ov_obj_t sup = Call(T(&ov_type_super), {B, b});
    EXPECT_EQ(Repr(CallMethod(sup, "f")), "'A'");
    EXPECT_EQ(Repr(CallMethod(b, "f")), "'C'");
    // Finding the text at position 0 makes this a prefix test; the rest of the repr is an address
    // that varies.
    EXPECT_EQ(Repr(sup).rfind("<super: <class 'B'>, <B object at 0x", 0), 0u);
    // object's __init__ and __new__ are found last.
    ov_obj_t O = Class("O", {}, {});
    ov_obj_t o = Call(O, {});
    EXPECT_EQ(CallMethod(Call(T(&ov_type_super), {O, o}), "__init__"), ov_const_none);
    // With a class as the second argument __new__ is reached unbound, so the class to create has
    // to be passed explicitly.
    ov_obj_t made = CallMethod(Call(T(&ov_type_super), {O, O}), "__new__", {O});
    EXPECT_EQ(ov_obj_get_type(made), (const ov_obj_type_t *)OV_OBJ_TO_PTR(O));
    EXPECT_EQ(Raises([&] {
                  return Call(T(&ov_type_super), {Int(5), o});
              }),
              "TypeError: first argument to super() must be type");
    // o is not an instance of B, and the error for that carries no message.
    EXPECT_EQ(Raises([&] { return Call(T(&ov_type_super), {B, o}); }), "TypeError: ");
    EXPECT_EQ(Raises([&] {
                  SetAttr(sup, "f", Int(1));
                  return ov_const_none;
              }),
              "AttributeError: can't set attribute 'f'");
}

TEST_F(Classes, SpecialMethods) {
    ov_obj_t add = Fun([](size_t, size_t, const ov_obj_t *args) { return Tuple({Name("add"), args[1]}); });
    ov_obj_t radd = Fun([](size_t, size_t, const ov_obj_t *args) { return Tuple({Name("radd"), args[1]}); });
    ov_obj_t V = Class("V", {},
                       {{"__add__", add},
                        {"__radd__", radd},
                        {"__eq__", Fun(ret_not_implemented)},
                        {"__repr__", Fun([](size_t, size_t, const ov_obj_t *) { return Str("V!"); })},
                        {"__contains__", Fun(ret_one)},
                        {"__call__", Fun(ret_args)}});
    ov_obj_t v = Call(V, {});
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_ADD, v, Int(1))), "('add', 1)");
    // V has no __iadd__, so the in-place form falls back on __add__.
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_INPLACE_ADD, v, Int(1))), "('add', 1)");
    // The int on the left cannot add a V, so the reflected method runs with v as self and 1 as its
    // argument.
    EXPECT_EQ(Repr(ov_binary_op(OV_BINARY_OP_ADD, Int(1), v)), "('radd', 1)");
    // __contains__ returns the int 1, but the operator turns the answer into a real bool.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, Int(1), v), ov_const_true);
    EXPECT_EQ(ov_obj_equal(v, v), true);  // NotImplemented: identity decides
    EXPECT_EQ(ov_obj_equal(v, Call(V, {})), false);
    // The text returned by __repr__ is used as it stands, so no quotes appear around it.
    EXPECT_EQ(Repr(v), "V!");
    EXPECT_EQ(StrOf(v), "V!");  // __str__ falls back to __repr__
    EXPECT_EQ(Repr(Call(v, {Int(2)})), "(V!, 2)");
    EXPECT_TRUE(ov_obj_instance_is_callable(v));
    // __eq__ without __hash__: unhashable; neither: the address.
    EXPECT_EQ(Raises([&] { return ov_unary_op(OV_UNARY_OP_HASH, v); }),
              "TypeError: unsupported type for __hash__: 'V'");
    ov_obj_t plain = Call(Class("W", {}, {}), {});
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, plain), OV_OBJ_NEW_SMALL_INT((ov_int_t)(plain >> 1)));
    EXPECT_EQ(Raises([&] { return Call(plain, {}); }), "TypeError: 'W' object isn't callable");
    EXPECT_EQ(Repr(plain).rfind("<W object at 0x", 0), 0u);
    EXPECT_EQ(Raises([&] { return ov_binary_op(OV_BINARY_OP_SUBTRACT, v, Int(1)); }),
              "TypeError: unsupported types for __sub__: 'V', 'int'");
}

TEST_F(Classes, LenMustBeANonNegativeInt) {
    // Each row pairs a __len__ callback with either the repr of the length or the whole error
    // text. The callbacks capture nothing, which lets them convert to TestFn. The last row returns
    // a value expected not to fit the machine word.
    struct Case {
        TestFn len;
        const char *expected;
    } cases[] = {
        {[](size_t, size_t, const ov_obj_t *) { return Int(3); }, "3"},
        {[](size_t, size_t, const ov_obj_t *) { return Int(-1); }, "ValueError: __len__() should return >= 0"},
        {[](size_t, size_t, const ov_obj_t *) { return Name("a"); },
         "TypeError: 'str' object cannot be interpreted as an integer"},
        {[](size_t, size_t, const ov_obj_t *) { return Int(1LL << 40); },
         "OverflowError: overflow converting long int to machine word"},
    };
    for (const Case &c : cases) {
        ov_obj_t K = Class("K", {}, {{"__len__", Fun(c.len)}});
        ov_obj_t r = OV_OBJ_NULL;
        std::string err = Raises([&] { return ov_obj_len(Call(K, {})); }, &r);
        // An empty err means that nothing was raised and r holds the length; otherwise r was not
        // set and the error text is compared instead.
        EXPECT_EQ(err.empty() ? Repr(r) : err, c.expected);
    }
    // __bool__ answers by the truth of what it returns.
    ov_obj_t Tr = Class("Tr", {}, {{"__bool__", Fun(ret_one)}});
    EXPECT_TRUE(ov_obj_is_true(Call(Tr, {})));
    // A __len__ of 0 makes the instance false.
    ov_obj_t Z = Class("Z", {}, {{"__len__", Fun([](size_t, size_t, const ov_obj_t *) { return Int(0); })}});
    EXPECT_FALSE(ov_obj_is_true(Call(Z, {})));
}

TEST_F(Classes, ErrorTexts) {
    ov_obj_t type = T(&ov_type_type);
    EXPECT_EQ(Raises([&] {
                  return Call(Class("I", {}, {{"__init__", Fun(ret_one)}}), {});
              }),
              "TypeError: __init__() should return None, not 'int'");
    EXPECT_EQ(Raises([&] { return Call(type, {Int(1), Int(2)}); }), "TypeError: type takes 1 or 3 arguments");
    // The bases must come as a tuple, and the next line adds that each item must be a type. Both
    // errors have an empty message.
    EXPECT_EQ(Raises([&] { return Call(type, {Name("X"), Int(5), Dict({})}); }), "TypeError: ");
    EXPECT_EQ(Raises([&] { return Call(type, {Name("X"), Tuple({Int(5)}), Dict({})}); }), "TypeError: ");
    EXPECT_EQ(Raises([&] { return Class("X", {T(&ov_type_checked_fun)}, {}); }),
              "TypeError: type 'function' isn't an acceptable base type");
    EXPECT_EQ(Raises([&] { return Call(T(&ov_type_checked_fun), {}); }),
              "TypeError: can't create 'function' instances");
    EXPECT_EQ(Raises([&] { return ov_builtin_issubclass(Int(5), T(&ov_type_int)); }),
              "TypeError: issubclass() arg 1 must be a class");
    EXPECT_EQ(Raises([&] { return ov_builtin_issubclass(T(&ov_type_int), Int(5)); }),
              "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    ov_obj_t object_new = Attr(T(&ov_type_object), "__new__");
    // object's __new__ makes instances of Python-made classes only, so a native type such as int
    // is turned away.
    EXPECT_EQ(Raises([&] { return Call(object_new, {T(&ov_type_int)}); }),
              "TypeError: __new__ arg must be a user-type");
    EXPECT_EQ(Raises([&] { return Call(T(&ov_type_object), {Int(1)}); }).rfind("TypeError", 0), 0u);
    // A class's __dict__ is a read-only copy.
    ov_obj_t A = Class("A", {}, {{"v", Int(1)}});
    ov_obj_t d = Attr(A, "__dict__");
    // The store into the copy must raise, and the check that follows shows that the class still
    // holds 1.
    EXPECT_EQ(Raises([&] { return ov_obj_subscr(d, Name("v"), Int(2)); }).rfind("TypeError", 0), 0u);
    EXPECT_EQ(Attr(A, "v"), Int(1));
    // The instance's own dict is empty: v lives on the class and is not listed here.
    EXPECT_EQ(Repr(Attr(Call(A, {}), "__dict__")), "{}");
}

TEST_F(Classes, ExceptionSubclassPrintsItsName) {
    ov_obj_t E = Class("MyErr", {T(&ov_type_ValueError)}, {});
    ov_obj_t e = Call(E, {Str("bad")});
    EXPECT_EQ(ExceptionText(e), "MyErr: bad");
    // The arguments print as a tuple, so a single one keeps its trailing comma.
    EXPECT_EQ(Repr(e), "MyErr('bad',)");
    EXPECT_EQ(StrOf(e), "bad");
    EXPECT_TRUE(ov_obj_is_exception_instance(e));
    EXPECT_TRUE(ov_obj_exception_match(e, T(&ov_type_ValueError)));
}

TEST_F(Classes, GetattrIterAndNativeProperties) {
    // __getattr__ answers names found nowhere else, but never the descriptor protocol's names.
    ov_obj_t G = Class(
        "G", {}, {{"__getattr__", Fun([](size_t, size_t, const ov_obj_t *args) { return args[1]; })}, {"k", Int(1)}});
    ov_obj_t g = Call(G, {});
    // k is found on the class, so __getattr__ is not asked; it would have answered with the name
    // 'k' instead of 1.
    EXPECT_EQ(Attr(g, "k"), Int(1));
    EXPECT_EQ(Repr(Attr(g, "zz")), "'zz'");
    ov_obj_t dest[2];
    // If __getattr__ answered here, a G instance stored in another class would look like a
    // descriptor. An empty dest[0] means that the name was not found.
    ov_load_method_maybe(g, OV_QSTR___get__, dest);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    SetAttr(g, "m", Int(2));
    // Only m is listed, because the store went into the instance while k belongs to the class.
    EXPECT_EQ(Repr(Attr(g, "__dict__")), "{'m': 2}");

    // `in` on an object with only __iter__ iterates what __iter__ returns.
    ov_obj_t It = Class("It", {}, {{"__iter__", Fun([](size_t, size_t, const ov_obj_t *) {
                                        return ov_getiter(List({Int(4), Int(5)}), nullptr);
                                    })}});
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, Int(5), Call(It, {})), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, Int(6), Call(It, {})), ov_const_false);

    // A property in a native type's locals counts only when the type is flagged for it.
    static const ov_obj_property_t prop = {{&ov_type_property},
                                           {OV_ROM_PTR(&eleven_obj), ov_const_none, ov_const_none}};
    // As with native_locals_table, the key is interned at run time and must be filled in before
    // the lookup.
    static ov_rom_map_elem_t table[] = {{0, OV_ROM_PTR(&prop)}};
    table[0].key = Name("value");
    static ov_obj_dict_t locals = {{&ov_type_dict}, {1, 1, 1, 1, 1, (ov_map_elem_t *)table}};
    // The two types share one locals dict and one name and differ in the flag alone, so a
    // different result can come only from the flag.
    static ov_obj_type_t plain = OV_TYPE_INITIALIZER(0, OV_TF_NONE, locals_dict, &locals);
    static ov_obj_type_t flagged = OV_TYPE_INITIALIZER(0, OV_TF_SPECIAL_ACCESSORS, locals_dict, &locals);
    plain.name = flagged.name = (uint16_t)Q("Native");
    ov_obj_base_t *o = ov_obj_malloc(ov_obj_base_t, &flagged);
    EXPECT_EQ(Attr(OV_OBJ_FROM_PTR(o), "value"), Int(11));
    // Switches the same object to the unflagged type. The entry is still in the locals, but the
    // lookup now reports the attribute as missing instead of calling the getter.
    o->type = &plain;
    EXPECT_EQ(Raises([&] { return Attr(OV_OBJ_FROM_PTR(o), "value"); }),
              "AttributeError: 'Native' object has no attribute 'value'");
}
