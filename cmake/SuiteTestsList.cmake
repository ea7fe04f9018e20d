# Writes CTEST_FILE: one add_test per suite that TEST_EXECUTABLE lists; a suite whose tests
# were all skipped ends with SKIP_RETURN_CODE and is reported skipped.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE _out RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${_rc}):\n${_out}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_content "")
foreach(_line IN LISTS _lines)
  # A suite line starts in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...").
  if(_line MATCHES "^([^ #]+)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    string(APPEND _content
      "add_test([=[${TEST_PROGRAM}:${_suite}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_suite}.*]=])\n"
      "set_tests_properties([=[${TEST_PROGRAM}:${_suite}]=] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen\n"
      "                    SKIP_RETURN_CODE ${SKIP_RETURN_CODE})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${_content}")
