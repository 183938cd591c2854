// Interned strings: numbering of the constant pools, lookup, run-time pools.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "py_core_fixture.h"

namespace {

TEST(Qstr, HashVectors) {
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"", 0), 5u);
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"a", 1), 196u);
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"__abs__", 7), 149u);
    EXPECT_EQ(qstr_hash(OV_QSTR___abs__), 149u);
}

TEST(Qstr, FixedNumbering) {
    EXPECT_EQ(OV_QSTR_, 1u);
    EXPECT_EQ(OV_QSTR___dir__, 2u);
    EXPECT_EQ(OV_QSTR___abs__, 171u);
    EXPECT_EQ(OV_QSTR___xor__, 216u);
    EXPECT_EQ(OV_QSTR_FIRST_POOL_LEN, 217);
    EXPECT_EQ(ov_qstr_const_pool_static.len, 217u);
    EXPECT_EQ(ov_qstr_const_pool_static.alloc, 10u);
    EXPECT_EQ(ov_qstr_const_pool.alloc, 10u);
    EXPECT_EQ(ov_qstr_const_pool.total_prev_len, 217u);
    EXPECT_TRUE(ov_qstr_const_pool.is_sorted);
    // 171..216: the operator method names in alphabetical order
    for (qstr q = 172; q <= 216; q++) {
        EXPECT_LT(strcmp(qstr_str(q - 1), qstr_str(q)), 0) << qstr_str(q);
        EXPECT_EQ(strncmp(qstr_str(q), "__", 2), 0);
    }
    // escaped names
    EXPECT_STREQ(qstr_str(OV_QSTR__x3C_module_x3E_), "<module>");
    EXPECT_STREQ(qstr_str(OV_QSTR_pystack_x20_exhausted), "pystack exhausted");
    EXPECT_STREQ(qstr_str(OV_QSTR_utf_x2D_8), "utf-8");
    EXPECT_EQ(qstr_len(OV_QSTR_), 0u);
}

struct QstrRun : PyCore {};

TEST_F(QstrRun, EveryCompiledNameIsFoundAtItsNumber) {
    EXPECT_EQ(qstr_find_strn("", 0), 1u);
    for (qstr q = 2; q < OV_QSTR_NUMBER_OF; q++) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        ASSERT_EQ(qstr_find_strn((const char *)data, len), q) << (const char *)data;
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(data, len));
    }
    EXPECT_EQ(qstr_find_strn("no such name anywhere", 21), 0u);
    EXPECT_EQ(qstr_find_strn("__abs", 5), 0u);  // a prefix of a name is not the name
}

TEST_F(QstrRun, RunTimeNamesGetPoolsOfDoublingSize) {
    // The constant pools record a capacity of 10 while holding far more: the first run-time name
    // must open a pool, never be written into the constant one.
    qstr first = qstr_from_str("run_time_name_0");
    EXPECT_EQ(first, (qstr)OV_QSTR_NUMBER_OF);
    EXPECT_EQ(ov_qstr_const_pool.len, (size_t)OV_QSTR_CONST_POOL_LEN);
    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    ASSERT_NE(pool, &ov_qstr_const_pool);
    EXPECT_EQ(pool->alloc, 20u);
    EXPECT_EQ(pool->prev, &ov_qstr_const_pool);
    for (int i = 1; i < 20; i++) {
        qstr q = qstr_from_str(("run_time_name_" + std::to_string(i)).c_str());
        EXPECT_EQ(q, first + i);
    }
    EXPECT_EQ(OV_STATE_VM(last_pool), pool);
    qstr q21 = qstr_from_str("the_twenty_first");
    EXPECT_EQ(q21, first + 20);
    ASSERT_NE(OV_STATE_VM(last_pool), pool);
    EXPECT_EQ(OV_STATE_VM(last_pool)->alloc, 40u);
    EXPECT_EQ(OV_STATE_VM(last_pool)->total_prev_len, first + 20);
    // lookups see every pool, and names survive a collection (pools are roots, chunks held by them)
    gc_collect();
    EXPECT_EQ(qstr_find_strn("run_time_name_7", 15), first + 7);
    EXPECT_STREQ(qstr_str(first + 7), "run_time_name_7");
    EXPECT_STREQ(qstr_str(q21), "the_twenty_first");
}

TEST_F(QstrRun, InterningTwiceKeepsOneCopy) {
    qstr a = qstr_from_strn("twice", 5);
    size_t used = OV_STATE_CTX(qstr_last_used);
    qstr b = qstr_from_strn("twice", 5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(OV_STATE_CTX(qstr_last_used), used);
    EXPECT_EQ(qstr_from_strn("append", 6), (qstr)OV_QSTR_append);
}

TEST_F(QstrRun, NameLengthLimit) {
    std::string ok(255, 'x');
    qstr q = qstr_from_strn(ok.data(), ok.size());
    EXPECT_EQ(qstr_len(q), 255u);
    size_t total = qstr_total();
    size_t used = OV_STATE_CTX(qstr_last_used);
    std::string too_long(256, 'y');
    ov_obj_t exc = catch_exc([&] { qstr_from_strn(too_long.data(), too_long.size()); });
    EXPECT_EQ(exc_text(exc), "RuntimeError: name too long");
    EXPECT_EQ(qstr_total(), total);
    EXPECT_EQ(OV_STATE_CTX(qstr_last_used), used);
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), 0u);
}

TEST_F(QstrRun, NumberingRestartsAfterReset) {
    qstr a = qstr_from_str("from_the_last_run");
    qstr_from_str("another_one");
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("from_the_last_run", 17), 0u);
    qstr b = qstr_from_str("another_one");
    EXPECT_EQ(b, (qstr)OV_QSTR_NUMBER_OF);
    EXPECT_EQ(a, (qstr)OV_QSTR_NUMBER_OF);
}

TEST_F(QstrRun, ManyNamesAcrossChunksAndPools) {
    std::vector<qstr> nums;
    for (int i = 0; i < 700; i++) {
        nums.push_back(qstr_from_str(("name_number_" + std::to_string(i) + std::string(i % 40, 'z')).c_str()));
    }
    gc_collect();
    for (int i = 0; i < 700; i++) {
        std::string s = "name_number_" + std::to_string(i) + std::string(i % 40, 'z');
        ASSERT_EQ(qstr_find_strn(s.data(), s.size()), nums[i]);
        ASSERT_STREQ(qstr_str(nums[i]), s.c_str());
    }
}

// Texts of one length and one hash: only those interned are found, each at its own number.
TEST_F(QstrRun, NamesSharingAHashStayApart) {
    std::vector<std::string> same;
    for (int i = 0; i < 10000 && same.size() < 60; i++) {
        char buf[8];
        snprintf(buf, sizeof(buf), "c%04d", i);
        if (qstr_compute_hash((const uint8_t *)buf, 5) == 77) {
            same.push_back(buf);
        }
    }
    ASSERT_EQ(same.size(), 60u);
    std::vector<qstr> nums;
    for (size_t i = 0; i < same.size(); i += 2) {
        nums.push_back(qstr_from_str(same[i].c_str()));
        qstr_from_str(("filler_" + std::to_string(i)).c_str());  // spreads them over pools
    }
    for (size_t i = 0; i < same.size(); i++) {
        qstr q = qstr_find_strn(same[i].data(), same[i].size());
        if (i % 2 == 0) {
            EXPECT_EQ(q, nums[i / 2]) << same[i];
        } else {
            EXPECT_EQ(q, 0u) << same[i];
        }
    }
}

}  // namespace
