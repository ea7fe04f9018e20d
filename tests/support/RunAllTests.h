#pragma once
// What every test program's main returns: RUN_ALL_TESTS()'s result, except that a run in
// which every test that ran was skipped (none passed, none failed) ends with
// kSkippedExitCode. ctest's SKIP_RETURN_CODE then reports the entry "Skipped" rather than
// "Passed", so a table whose rows this machine cannot run is not counted as tested. A run
// with a failure ends with RUN_ALL_TESTS()'s own 1, never the skip code; a run with a test
// that passed ends with 0 even when others were skipped.

namespace TestRun {

// Set once in cmake/Tests.cmake, which gives it to every ctest entry as SKIP_RETURN_CODE.
constexpr int kSkippedExitCode = FL_TEST_SKIP_RETURN_CODE;

// Runs the tests InitGoogleTest chose; answers the exit code above.
int runAllTests();

}  // namespace TestRun
