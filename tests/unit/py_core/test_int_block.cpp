// Ints past the small-int range of up to eight digits live in one block with their digits; larger
// ones keep a separate digit block. Either way the values print, compare and survive collections.
#include <string>

#include "py/mpz.h"
#include "py/objint.h"
#include "py_core_fixture.h"

namespace {

using IntBlock = PyCore;

const ov_obj_int_t *as_int(ov_obj_t o) { return (const ov_obj_int_t *)OV_OBJ_TO_PTR(o); }

// The digits sit right after the header, in the object's own block of 32 bytes.
bool in_one_block(ov_obj_t o) {
    const ov_obj_int_t *i = as_int(o);
    return i->mpz.fixed_dig && i->mpz.dig == (const mpz_dig_t *)(i + 1) && gc_nbytes(i) == 32;
}

TEST_F(IntBlock, MachineValuesTakeOneBlock) {
    struct Case {
        ov_obj_t value;
        const char *text;
    };
    const Case cases[] = {
        {ov_obj_new_int(1 << 30), "1073741824"},
        {ov_obj_new_int(INT32_MIN), "-2147483648"},
        {ov_obj_new_int_from_uint(0xFFFFFFFFu), "4294967295"},
        {ov_obj_new_int_from_ll(1LL << 40), "1099511627776"},
        {ov_obj_new_int_from_ll(INT64_MIN), "-9223372036854775808"},
        {ov_obj_new_int_from_ull(~0ULL), "18446744073709551615"},
        {ov_binary_op(OV_BINARY_OP_MULTIPLY, OV_OBJ_NEW_SMALL_INT(1 << 29), OV_OBJ_NEW_SMALL_INT(12345)),
         "6627671408640"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(ov_obj_is_int(c.value) && !ov_obj_is_small_int(c.value));
        EXPECT_TRUE(in_one_block(c.value));
        EXPECT_EQ(print_to_string(c.value, PRINT_STR), c.text);
    }
}

TEST_F(IntBlock, ResultsUpToEightDigitsTakeOneBlock) {
    const char *two64 = "18446744073709551616";  // 2^64: five digits
    const char *p = two64;
    ov_obj_t big = ov_obj_new_int_from_str_len(&p, strlen(two64), false, 10);
    EXPECT_TRUE(in_one_block(big));
    ov_obj_t sq = ov_binary_op(OV_BINARY_OP_MULTIPLY, big, big);  // 2^128: nine digits
    EXPECT_EQ(print_to_string(sq, PRINT_STR), "340282366920938463463374607431768211456");
    EXPECT_EQ(as_int(sq)->mpz.len, 9u);
    EXPECT_FALSE(as_int(sq)->mpz.fixed_dig);  // its own digit block
    ov_obj_t back = ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, sq, big);
    EXPECT_TRUE(in_one_block(back));
    EXPECT_TRUE(ov_obj_equal(back, big));
    ov_obj_t rem =
        ov_binary_op(OV_BINARY_OP_MODULO, ov_binary_op(OV_BINARY_OP_SUBTRACT, sq, OV_OBJ_NEW_SMALL_INT(1)), big);
    EXPECT_TRUE(in_one_block(rem));
    EXPECT_EQ(print_to_string(rem, PRINT_STR), "18446744073709551615");
}

// Only a list holds the ints while the collector runs many times (the stress build collects
// before every allocation as well); their values stay, and the heap gets them back once dropped.
TEST_F(IntBlock, SurviveCollections) {
    gc_collect();
    gc_info_t before;
    gc_info(&before);
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    for (int i = 0; i < 200; i++) {
        ov_obj_t v = ov_obj_new_int_from_ll((1LL << 50) + i);
        ov_obj_list_append(list, ov_binary_op(OV_BINARY_OP_MULTIPLY, v, OV_OBJ_NEW_SMALL_INT(3)));
        if (i % 16 == 0) {
            gc_collect();
        }
    }
    gc_collect();
    size_t n;
    ov_obj_t *items;
    ov_obj_list_get(list, &n, &items);
    ASSERT_EQ(n, 200u);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(print_to_string(items[i], PRINT_STR), std::to_string(((1LL << 50) + i) * 3));
    }
    list = OV_OBJ_NULL;
    items = nullptr;
    gc_collect();
    gc_info_t after;
    gc_info(&after);
    EXPECT_LE(after.used, before.used + 256);
}

}  // namespace
