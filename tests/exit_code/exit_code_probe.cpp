// Tests that pass, skip or fail on purpose, and the main every test program has: ctest runs
// this with a filter per mix (cmake/Tests.cmake) and checks the exit code of each.
#include <gtest/gtest.h>

#include "support/RunAllTests.h"

TEST(Skips, First) { GTEST_SKIP() << "skipped on purpose"; }
TEST(Skips, Second) { GTEST_SKIP() << "skipped on purpose"; }
TEST(Passes, One) { SUCCEED(); }
// A table that fails a row and leaves the others out ends failed, not skipped.
TEST(FailsThenSkips, One) {
    ADD_FAILURE() << "failed on purpose";
    GTEST_SKIP() << "the other rows left out";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return TestRun::runAllTests();
}
