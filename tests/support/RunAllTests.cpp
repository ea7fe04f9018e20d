/*
 * After a run without failures, gtest's counters decide the exit code; a run with no tests gives
 * 0.
 */
#include "support/RunAllTests.h"

#include <gtest/gtest.h>

namespace TestRun {

int runAllTests() {
    const int result = RUN_ALL_TESTS();
    if (result != 0) return result;
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    return run.successful_test_count() == 0 && run.skipped_test_count() > 0 ? kSkippedExitCode : 0;
}

}  // namespace TestRun
