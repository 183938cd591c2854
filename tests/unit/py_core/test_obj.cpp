// Object words, type records and the generic object operations.
#include <math.h>
#include <string.h>

#include <vector>

#include "py/objexcept.h"
#include "py_core_fixture.h"

namespace {

uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
float float_of(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

TEST(ObjWord, ImmediateKindsHaveTheirTypes) {
    EXPECT_EQ(ov_obj_get_type(0x0E), &ov_type_NoneType);
    EXPECT_EQ(ov_obj_get_type(0x1E), &ov_type_bool);
    EXPECT_EQ(ov_obj_get_type(0x3E), &ov_type_bool);
    EXPECT_EQ(ov_obj_get_type(OV_OBJ_NEW_QSTR(OV_QSTR___abs__)), &ov_type_str);
    EXPECT_EQ(ov_obj_get_type(OV_OBJ_NEW_QSTR(OV_QSTR___dir__)), &ov_type_str);  // odd qstr: bit 4 set
    EXPECT_EQ(ov_obj_get_type(0x00400002), &ov_type_float);
    EXPECT_EQ(ov_obj_get_type(OV_OBJ_NEW_SMALL_INT(-5)), &ov_type_int);
    EXPECT_EQ(ov_const_none, 0x0Eu);
    EXPECT_EQ(ov_const_false, 0x1Eu);
    EXPECT_EQ(ov_const_true, 0x3Eu);
    EXPECT_TRUE(ov_obj_is_qstr(OV_OBJ_NEW_QSTR(1260)));
    EXPECT_FALSE(ov_obj_is_float(OV_OBJ_NEW_QSTR(7)));
    EXPECT_FALSE(ov_obj_is_float(ov_const_true));
}

TEST(ObjWord, SmallIntRange) {
    for (ov_int_t v : {0, 1, -1, OV_SMALL_INT_MAX, OV_SMALL_INT_MIN, 12345, -98765}) {
        ov_obj_t o = OV_OBJ_NEW_SMALL_INT(v);
        EXPECT_TRUE(ov_obj_is_small_int(o));
        EXPECT_EQ(OV_OBJ_SMALL_INT_VALUE(o), v);
    }
    EXPECT_EQ(OV_OBJ_NEW_SMALL_INT(0), 1u);
    EXPECT_EQ(OV_OBJ_NEW_SMALL_INT(-1), 0xFFFFFFFFu);
}

// Float word vectors: word = (bits & ~3) + 0x80800002; decoding restores the two dropped bits as
// copies of the next two.
TEST(ObjWord, FloatEncodeDecodeVectors) {
    struct {
        uint32_t bits;
        uint32_t word;
        uint32_t back;
    } cases[] = {
        {0x00000000, 0x80800002, 0x00000000},  // +0
        {0x80000000, 0x00800002, 0x80000000},  // -0
        {0x3F800000, 0xC0000002, 0x3F800000},  // 1.0
        {0xBF800000, 0x40000002, 0xBF800000},  // -1.0
        {0x7F800000, 0x00000002, 0x7F800000},  // +inf
        {0xFF800000, 0x80000002, 0xFF800000},  // -inf
        {0x00000001, 0x80800002, 0x00000000},  // smallest subnormal: low bits dropped
        {0x0000000F, 0x8080000E, 0x0000000F},  // subnormal: bits 2-3 = 11 restored into 0-1
        {0x007FFFFF, 0x80FFFFFE, 0x007FFFFF},  // largest subnormal
        {0x3F800005, 0xC0000006, 0x3F800005},  // bits 0-1 = 01 become copies of bits 2-3 = 01
        {0x7FC00000, 0x00400002, 0x7FC00000},  // quiet NaN
        {0x7F800001, 0x00400002, 0x7FC00000},  // signalling NaN payload
        {0xFFC00123, 0x00400002, 0x7FC00000},  // negative NaN with payload
        {0x7FFFFFFF, 0x00400002, 0x7FC00000},
    };
    for (auto &c : cases) {
        ov_obj_t w = ov_obj_new_float(float_of(c.bits));
        EXPECT_EQ(w, c.word) << std::hex << c.bits;
        EXPECT_TRUE(ov_obj_is_float(w));
        EXPECT_EQ(ov_obj_get_type(w), &ov_type_float);
        EXPECT_EQ(bits_of(ov_obj_float_get(w)), c.back) << std::hex << c.bits;
    }
}

// No float word, for any bit pattern, lands in the interned-string or immediate space.
TEST(ObjWord, NoFloatWordLooksLikeAnotherKind) {
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 0x10001) {
        ov_obj_t w = ov_float_bits_to_word((uint32_t)b);
        ASSERT_TRUE(ov_obj_is_float(w)) << std::hex << b;
        ASSERT_EQ(w & 3u, 2u);
    }
    for (uint32_t b = 0x7F800000; b < 0x7F800100; b++) {
        ASSERT_TRUE(ov_obj_is_float(ov_float_bits_to_word(b)));
    }
}

// A type built with the record builder: only the given slots take room, indices follow the order
// in which they were given.
static void test_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) { ov_print_str(print, "T"); }
static ov_obj_t test_unary(ov_unary_op_t op, ov_obj_t o) {
    return op == OV_UNARY_OP_LEN ? OV_OBJ_NEW_SMALL_INT(0) : OV_OBJ_NULL;
}
OV_DEFINE_CONST_OBJ_TYPE(test_type_two_slots, OV_QSTR_object, OV_TF_NONE, unary_op, test_unary, print, test_print);
static OV_DEFINE_CONST_OBJ_TYPE(test_type_no_slots, OV_QSTR_object, OV_TF_NONE);

TEST(TypeRecord, BuilderPlacesOnlyGivenSlots) {
    const ov_obj_type_t *t = &test_type_two_slots;
    EXPECT_EQ(t->slot_index_unary_op, 1);
    EXPECT_EQ(t->slot_index_print, 2);
    EXPECT_EQ(t->slot_index_make_new, 0);
    EXPECT_EQ(t->slot_index_locals_dict, 0);
    EXPECT_EQ(OV_OBJ_TYPE_GET_SLOT(t, print), test_print);
    EXPECT_EQ(OV_OBJ_TYPE_GET_SLOT(t, unary_op), test_unary);
    EXPECT_EQ(OV_OBJ_TYPE_GET_SLOT_OR_NULL(t, call), nullptr);
    EXPECT_EQ(sizeof(test_type_two_slots), sizeof(ov_obj_type_t));  // slots are the flexible tail
    EXPECT_EQ(test_type_no_slots.slot_index_print, 0);
    EXPECT_EQ(ov_type_BaseException.slot_index_make_new, 1);
    EXPECT_EQ(OV_OBJ_TYPE_GET_SLOT(&ov_type_ValueError, parent), &ov_type_Exception);
}

struct Obj : PyCore {};

ov_obj_t make_obj(const ov_obj_type_t *type) {
    return OV_OBJ_FROM_PTR(ov_obj_malloc_helper(sizeof(ov_obj_base_t), type));
}

TEST_F(Obj, EqualityCases) {
    ov_obj_t nan = ov_obj_new_float(NAN);
    EXPECT_FALSE(ov_obj_equal(nan, nan));  // same word, but float is not reflexive
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, nan, nan), ov_const_true);
    // 1 == 1.0: the int word is swapped behind the float, which answers
    EXPECT_TRUE(ov_obj_equal(OV_OBJ_NEW_SMALL_INT(1), ov_obj_new_float(1.0f)));
    EXPECT_TRUE(ov_obj_equal(ov_obj_new_float(1.0f), OV_OBJ_NEW_SMALL_INT(1)));
    EXPECT_FALSE(ov_obj_equal(OV_OBJ_NEW_SMALL_INT(1), OV_OBJ_NEW_SMALL_INT(2)));
    // interned and heap strings compare by text
    ov_obj_t heap_a = ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)"append", 6);
    EXPECT_TRUE(ov_obj_is_exact_type(heap_a, &ov_type_str));
    EXPECT_TRUE(ov_obj_equal(heap_a, OV_OBJ_NEW_QSTR(OV_QSTR_append)));
    EXPECT_FALSE(ov_obj_equal(OV_OBJ_NEW_QSTR(OV_QSTR_append), OV_OBJ_NEW_QSTR(OV_QSTR_extend)));
    // 'a' == 1 is decided without any slot of str
    EXPECT_FALSE(ov_obj_equal(OV_OBJ_NEW_QSTR(OV_QSTR_append), OV_OBJ_NEW_SMALL_INT(1)));
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, OV_OBJ_NEW_SMALL_INT(1), OV_OBJ_NEW_QSTR(OV_QSTR_append)),
              ov_const_true);
    // an object whose type answers nothing equals only itself
    ov_obj_t a = make_obj(&test_type_no_slots);
    ov_obj_t b = make_obj(&test_type_no_slots);
    EXPECT_TRUE(ov_obj_equal(a, a));
    EXPECT_FALSE(ov_obj_equal(a, b));
}

TEST_F(Obj, TruthAndLength) {
    EXPECT_FALSE(ov_obj_is_true(ov_const_none));
    EXPECT_FALSE(ov_obj_is_true(OV_OBJ_NEW_SMALL_INT(0)));
    EXPECT_TRUE(ov_obj_is_true(OV_OBJ_NEW_SMALL_INT(-3)));
    EXPECT_FALSE(ov_obj_is_true(make_obj(&test_type_two_slots)));  // no BOOL answer, length 0
    EXPECT_TRUE(ov_obj_is_true(make_obj(&test_type_no_slots)));    // neither BOOL nor LEN
    ov_obj_t exc = catch_exc([] { ov_obj_len(make_obj(&test_type_no_slots)); });
    EXPECT_EQ(exc_text(exc), "TypeError: object of type 'object' has no len()");
}

TEST_F(Obj, SubscriptAndIndexErrors) {
    ov_obj_t o = make_obj(&test_type_no_slots);
    EXPECT_EQ(exc_text(catch_exc([&] { ov_obj_subscr(o, OV_OBJ_NEW_SMALL_INT(0), OV_OBJ_SENTINEL); })),
              "TypeError: 'object' object isn't subscriptable");
    EXPECT_EQ(exc_text(catch_exc([&] { ov_obj_subscr(o, OV_OBJ_NEW_SMALL_INT(0), OV_OBJ_NULL); })),
              "TypeError: 'object' object doesn't support item deletion");
    EXPECT_EQ(exc_text(catch_exc([&] { ov_obj_subscr(o, OV_OBJ_NEW_SMALL_INT(0), ov_const_none); })),
              "TypeError: 'object' object doesn't support item assignment");
    EXPECT_EQ(exc_text(catch_exc([] { ov_get_index(&ov_type_list, 0, OV_OBJ_NEW_SMALL_INT(-1), false); })),
              "IndexError: index out of range");
    EXPECT_EQ(ov_get_index(&ov_type_list, 0, OV_OBJ_NEW_SMALL_INT(-1), true), 0u);
    EXPECT_EQ(ov_get_index(&ov_type_list, 5, OV_OBJ_NEW_SMALL_INT(-2), false), 3u);
    EXPECT_EQ(ov_get_index(&ov_type_list, 5, OV_OBJ_NEW_SMALL_INT(9), true), 5u);
    EXPECT_EQ(exc_text(catch_exc([] { ov_get_index(&ov_type_list, 3, ov_const_none, false); })),
              "TypeError: list indices must be integers, not NoneType");
}

TEST_F(Obj, PrintingRules) {
    EXPECT_EQ(print_to_string(ov_const_none, PRINT_REPR), "None");
    EXPECT_EQ(print_to_string(ov_const_none, PRINT_JSON), "null");
    EXPECT_EQ(print_to_string(OV_OBJ_NULL, PRINT_REPR), "(nil)");
    EXPECT_EQ(print_to_string(ov_const_ellipsis, PRINT_REPR), "Ellipsis");
    EXPECT_EQ(print_to_string(ov_const_notimplemented, PRINT_REPR), "NotImplemented");
    EXPECT_EQ(print_to_string(make_obj(&test_type_no_slots), PRINT_REPR), "<object>");
    EXPECT_EQ(print_to_string(make_obj(&test_type_two_slots), PRINT_JSON),
              "<raised TypeError: can't convert object to json>");
    // nothing is printed while an exception is pending
    ov_sched_keyboard_interrupt();
    EXPECT_EQ(print_to_string(ov_const_none, PRINT_REPR), "");
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_EQ(print_to_string(ov_const_none, PRINT_REPR), "None");
}

TEST_F(Obj, ConversionsAndArrays) {
    ov_int_t i = 0;
    EXPECT_TRUE(ov_obj_get_int_maybe(ov_const_true, &i));
    EXPECT_EQ(i, 1);
    EXPECT_FALSE(ov_obj_get_int_maybe(ov_const_none, &i));
    EXPECT_EQ(exc_text(catch_exc([] { ov_obj_get_int(ov_const_none); })), "TypeError: can't convert NoneType to int");
    EXPECT_EQ(exc_text(catch_exc([] { ov_obj_get_float(ov_const_none); })),
              "TypeError: can't convert NoneType to float");
    EXPECT_FLOAT_EQ(ov_obj_get_float(OV_OBJ_NEW_SMALL_INT(3)), 3.0f);
    ov_obj_t items[2] = {OV_OBJ_NEW_SMALL_INT(1), OV_OBJ_NEW_SMALL_INT(2)};
    ov_obj_t tup = ov_obj_new_tuple(2, items);
    ov_obj_t *got;
    ov_obj_get_array_fixed_n(tup, 2, &got);
    EXPECT_EQ(got[1], items[1]);
    EXPECT_EQ(exc_text(catch_exc([&] { ov_obj_get_array_fixed_n(tup, 3, &got); })),
              "ValueError: requested length 3 but object has length 2");
    EXPECT_EQ(exc_text(catch_exc([&] {
                  size_t n;
                  ov_obj_get_array(ov_const_none, &n, &got);
              })),
              "TypeError: object 'NoneType' isn't a tuple or list");
}

TEST_F(Obj, BufferAndProtocolLookups) {
    ov_buffer_info_t info;
    ov_obj_t o = make_obj(&test_type_no_slots);
    EXPECT_FALSE(ov_get_buffer(o, &info, OV_BUFFER_READ));
    EXPECT_EQ(exc_text(catch_exc([&] { ov_get_buffer(o, &info, OV_BUFFER_READ | OV_BUFFER_RAISE_IF_UNSUPPORTED); })),
              "TypeError: object with buffer protocol required");
    EXPECT_EQ(ov_proto_get(0, o), nullptr);
    EXPECT_EQ(exc_text(catch_exc([&] { ov_proto_get_or_throw(OV_QSTR_read, o); })),
              "TypeError: 'object' object does not support 'read'");
}

}  // namespace

namespace {

// A sequence with length and subscript only, iterated by the generic subscript iterator.
static ov_obj_t seq_unary(ov_unary_op_t op, ov_obj_t o) {
    return op == OV_UNARY_OP_LEN ? OV_OBJ_NEW_SMALL_INT(3) : OV_OBJ_NULL;
}
static ov_obj_t seq_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    return value == OV_OBJ_SENTINEL ? OV_OBJ_NEW_SMALL_INT(10 * OV_OBJ_SMALL_INT_VALUE(index)) : OV_OBJ_NULL;
}
OV_DEFINE_CONST_OBJ_TYPE(test_type_seq, OV_QSTR_object, OV_TF_NONE, unary_op, seq_unary, subscr, seq_subscr, iter,
                         ov_obj_generic_subscript_getiter);

struct ObjOps : PyCore {};

TEST_F(ObjOps, GenericSubscriptIteration) {
    ov_obj_t seq = OV_OBJ_FROM_PTR(ov_obj_malloc_helper(sizeof(ov_obj_base_t), &test_type_seq));
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_obj_generic_subscript_getiter(seq, &buf);
    EXPECT_EQ(OV_OBJ_TO_PTR(it), (void *)&buf);  // built in the caller's room
    const ov_obj_type_t *t = ov_obj_get_type(it);
    ASSERT_TRUE(t->flags & OV_TF_ITER_NEXT);
    std::vector<ov_int_t> got;
    for (ov_obj_t x; (x = OV_OBJ_TYPE_GET_ITER_SLOT(t, iternext)(it)) != OV_OBJ_STOP_ITERATION;) {
        got.push_back(OV_OBJ_SMALL_INT_VALUE(x));
    }
    EXPECT_EQ(got, (std::vector<ov_int_t>{0, 10, 20}));
}

TEST_F(ObjOps, OperatorMethodsOfDict) {
    ov_obj_t d = ov_obj_new_dict(0);
    ov_obj_t key = OV_OBJ_NEW_QSTR(OV_QSTR_key);
    EXPECT_EQ(ov_op_setitem_obj.fun._3(d, key, OV_OBJ_NEW_SMALL_INT(5)), ov_const_none);
    EXPECT_EQ(ov_op_getitem_obj.fun._2(d, key), OV_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(ov_op_delitem_obj.fun._2(d, key), ov_const_none);
    ov_obj_t exc = catch_exc([&] { ov_op_getitem_obj.fun._2(d, key); });
    EXPECT_TRUE(ov_obj_exception_match(exc, OV_OBJ_FROM_PTR(&ov_type_KeyError)));
    EXPECT_EQ(ov_identity_obj.fun._1(key), key);
    EXPECT_EQ(ov_op_getitem_obj.base.type, &ov_type_fun_builtin_2);
    EXPECT_EQ(ov_op_setitem_obj.base.type, &ov_type_fun_builtin_3);
}

}  // namespace
