# Runs PROGRAM with --gtest_filter=FILTER and fails unless it exits with EXPECTED.
execute_process(COMMAND "${PROGRAM}" "--gtest_filter=${FILTER}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out TIMEOUT 60)
if(NOT "${_rc}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} --gtest_filter=${FILTER} exited with ${_rc}, expected ${EXPECTED}:\n${_out}")
endif()
message(STATUS "--gtest_filter=${FILTER} exited with ${_rc}")
