// The main of a GoogleTest program whose tests may skip (a missing tool): CTest sees a run with a
// skipped test as skipped (exit 77, SKIP_RETURN_CODE), not as passed.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) return 1;
    return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}
