// The flash block store over the simulated NOR chip: batching, write-back, failures and the
// scratch-page path, each checked against the chip's own contents.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/internal_flash.h"
#include "rtos/flash.h"
#include "supervisor/port.h"
#include "tw_flash_sim.h"
#include "tests/support/host_start.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr uint32_t BLOCKS_PER_PAGE = TW_FLASH_PAGE_SIZE / BLOCK;

std::vector<uint8_t> pattern(uint32_t seed) {
    std::vector<uint8_t> b(BLOCK);
    for (uint32_t i = 0; i < BLOCK; i++) b[i] = uint8_t((seed * 131 + i * 7) ^ (seed >> 3));
    return b;
}

std::vector<uint8_t> chip_block(uint32_t block) {
    std::vector<uint8_t> b(BLOCK);
    EXPECT_EQ(flash_read(board_external_flash(), off_t(block * BLOCK), b.data(), BLOCK), 0);
    return b;
}

class FlashStore : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tw_host_temp_path("tw-flash");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        tw_flash_reset_counters();
    }
    void TearDown() override {
        tw_flash_fail(TW_FLASH_OP_READ, 0, 0);
        tw_flash_fail(TW_FLASH_OP_PROGRAM, 0, 0);
        tw_flash_fail(TW_FLASH_OP_ERASE, 0, 0);
        tw_flash_power_cut_at(0);
        supervisor_flash_deinit_for_tests();
        EXPECT_EQ(tw_flash_program_faults(), 0u) << "a flash byte was programmed twice";
        tw_flash_close();
        unlink(path_.c_str());
    }
    uint32_t write(uint32_t block, const std::vector<uint8_t> &data) {
        return supervisor_flash_write_blocks(data.data(), block, uint32_t(data.size() / BLOCK));
    }
    std::vector<uint8_t> read(uint32_t block) {
        std::vector<uint8_t> b(BLOCK);
        EXPECT_EQ(supervisor_flash_read_blocks(b.data(), block, 1), 0u);
        return b;
    }
    // Fills a whole page with data, so later writes there need the cache.
    void fill_page(uint32_t first_block, uint32_t seed) {
        for (uint32_t i = 0; i < BLOCKS_PER_PAGE; i++) ASSERT_EQ(write(first_block + i, pattern(seed + i)), 0u);
    }
    std::string path_;
};

// The last page is the scratch page, the one before it the rewrite journal.
TEST_F(FlashStore, GeometryLeavesTheLastPageForScratch) {
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    EXPECT_EQ(supervisor_flash_get_block_count(), (TW_FLASH_SIZE - 2 * TW_FLASH_PAGE_SIZE) / BLOCK);
}

TEST_F(FlashStore, WritesIntoErasedFlashBypassTheCache) {
    fill_page(8, 1);
    EXPECT_EQ(tw_flash_total_erases(), 0u);
    EXPECT_EQ(port_internal_flash_flush(), 0);
    EXPECT_EQ(tw_flash_total_erases(), 0u);
    for (uint32_t i = 0; i < BLOCKS_PER_PAGE; i++) EXPECT_EQ(chip_block(8 + i), pattern(1 + i));
}

TEST_F(FlashStore, TwoWritesToOnePageCostOneErase) {
    fill_page(16, 100);
    tw_flash_reset_counters();
    ASSERT_EQ(write(17, pattern(7)), 0u);
    ASSERT_EQ(write(20, pattern(8)), 0u);
    // Readable at once, not yet on the chip.
    EXPECT_EQ(read(17), pattern(7));
    EXPECT_EQ(chip_block(17), pattern(101));
    EXPECT_EQ(supervisor_flash_release_cache(), 0);
    // The page once, and the journal's two pages (the copy erased before use, the record after).
    EXPECT_EQ(tw_flash_total_erases(), 3u);
    EXPECT_EQ(tw_flash_erase_count(16 / BLOCKS_PER_PAGE), 1u);
    for (uint32_t i = 0; i < BLOCKS_PER_PAGE; i++) {
        uint32_t b = 16 + i;
        EXPECT_EQ(chip_block(b), b == 17 ? pattern(7) : b == 20 ? pattern(8) : pattern(100 + i)) << b;
    }
}

TEST_F(FlashStore, PageSwitchKeepsEveryWrite) {
    fill_page(0, 10);
    fill_page(8, 20);
    ASSERT_EQ(write(1, pattern(1)), 0u);
    ASSERT_EQ(write(9, pattern(2)), 0u);  // switches pages: page 0 is written back
    EXPECT_EQ(chip_block(1), pattern(1));
    EXPECT_EQ(read(9), pattern(2));
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    EXPECT_EQ(chip_block(9), pattern(2));
    EXPECT_EQ(chip_block(8), pattern(20));
}

TEST_F(FlashStore, OutOfRangeBlocksFail) {
    uint32_t count = supervisor_flash_get_block_count();
    std::vector<uint8_t> two(2 * BLOCK, 0x5A);
    EXPECT_EQ(supervisor_flash_write_blocks(two.data(), count, 1), 1u);
    // A write running past the end stores what fits and fails.
    EXPECT_EQ(supervisor_flash_write_blocks(two.data(), count - 1, 2), 1u);
    EXPECT_EQ(chip_block(count - 1)[0], 0x5A);
    EXPECT_EQ(chip_block(count)[0], 0xFF);  // the scratch page is untouched
    std::vector<uint8_t> buf(BLOCK);
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), count, 1), 1u);
    EXPECT_EQ(supervisor_flash_read_blocks(buf.data(), 0xFFFFFFFFu, 1), 1u);
}

TEST_F(FlashStore, FailedEraseKeepsRowsDirtyAndFailsTheSync) {
    fill_page(24, 50);
    ASSERT_EQ(write(25, pattern(9)), 0u);
    tw_flash_fail(TW_FLASH_OP_ERASE, 0, 1);
    EXPECT_EQ(port_internal_flash_flush(), 1);
    EXPECT_EQ(chip_block(25), pattern(51));  // nothing was programmed over the old data
    EXPECT_EQ(read(25), pattern(9));
    EXPECT_EQ(supervisor_flash_release_cache(), 0);
    EXPECT_EQ(chip_block(25), pattern(9));
    EXPECT_EQ(chip_block(26), pattern(52));
}

TEST_F(FlashStore, FailedProgramAfterEraseIsRetried) {
    fill_page(32, 60);
    ASSERT_EQ(write(33, pattern(3)), 0u);
    tw_flash_fail(TW_FLASH_OP_PROGRAM, 2, 1);
    EXPECT_EQ(port_internal_flash_flush(), 1);
    EXPECT_EQ(supervisor_flash_release_cache(), 0);
    for (uint32_t i = 0; i < BLOCKS_PER_PAGE; i++)
        EXPECT_EQ(chip_block(32 + i), i == 1 ? pattern(3) : pattern(60 + i)) << i;
}

// A random workload against a model of the blocks, with write-backs and releases in between.
void random_workload(FlashStore *t, uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    const uint32_t span = 6 * BLOCKS_PER_PAGE;  // six pages, so the cache switches often
    std::vector<std::vector<uint8_t>> model(span, std::vector<uint8_t>(BLOCK, 0xFF));
    for (int step = 0; step < steps; step++) {
        uint32_t op = rng() % 10;
        uint32_t b = rng() % span;
        if (op < 6) {
            auto data = pattern(rng());
            ASSERT_EQ(supervisor_flash_write_blocks(data.data(), b, 1), 0u);
            model[b] = data;
        } else if (op < 8) {
            std::vector<uint8_t> got(BLOCK);
            ASSERT_EQ(supervisor_flash_read_blocks(got.data(), b, 1), 0u);
            ASSERT_EQ(got, model[b]) << "step " << step << " block " << b;
        } else if (op == 8) {
            ASSERT_EQ(port_internal_flash_flush(), 0);
        } else {
            ASSERT_EQ(supervisor_flash_release_cache(), 0);
        }
    }
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    for (uint32_t b = 0; b < span; b++) ASSERT_EQ(chip_block(b), model[b]) << b;
}

TEST_F(FlashStore, RandomWorkloadMatchesModel) { random_workload(this, 1234, 3000); }

TEST_F(FlashStore, TwoThreadsWritingAtOnce) {
    fill_page(0, 1);
    fill_page(8, 2);
    auto writer = [](uint32_t first, uint32_t seed) {
        for (int round = 0; round < 200; round++) {
            uint32_t b = first + uint32_t(round) % 8;
            auto data = pattern(seed + uint32_t(round));
            ASSERT_EQ(supervisor_flash_write_blocks(data.data(), b, 1), 0u);
        }
    };
    std::thread a(writer, 0, 1000), b(writer, 8, 5000);
    a.join();
    b.join();
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(chip_block(i), pattern(1000 + 192 + i));
        EXPECT_EQ(chip_block(8 + i), pattern(5000 + 192 + i));
    }
}

}  // namespace

namespace {

// Without RAM for the cache, rows collect in the scratch page; nothing is lost and no flash byte
// is programmed twice, also when one row is written again before the write-back.
TEST_F(FlashStore, ScratchPageWhenThePortHeapIsFull) {
    fill_page(40, 70);
    port_heap_fail_next_for_tests(1);  // the cache table cannot be had
    ASSERT_EQ(write(41, pattern(1)), 0u);
    ASSERT_EQ(write(42, pattern(2)), 0u);
    ASSERT_EQ(write(41, pattern(3)), 0u);  // a row already in the scratch page
    EXPECT_EQ(read(41), pattern(3));
    EXPECT_EQ(read(42), pattern(2));
    EXPECT_EQ(read(43), pattern(73));
    ASSERT_EQ(port_internal_flash_flush(), 0);
    for (uint32_t i = 0; i < BLOCKS_PER_PAGE; i++)
        EXPECT_EQ(chip_block(40 + i), i == 1 ? pattern(3) : i == 2 ? pattern(2) : pattern(70 + i)) << i;
    // The scratch page is erased again, ready for the next page.
    uint32_t scratch = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < BLOCKS_PER_PAGE; i++)
        EXPECT_EQ(chip_block(scratch + i), std::vector<uint8_t>(BLOCK, 0xFF));
}

TEST_F(FlashStore, RandomWorkloadThroughScratchPage) {
    port_heap_fail_next_for_tests(1000000);
    random_workload(this, 99, 1500);
    port_heap_fail_next_for_tests(0);
}

}  // namespace
