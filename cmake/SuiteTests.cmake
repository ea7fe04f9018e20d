# One ctest test per GoogleTest suite of a test program: the fast unit suites share one
# process per suite instead of paying a program start for every test. The suites are
# listed after each build, as gtest_discover_tests lists tests.
set(_fl_suite_lister ${CMAKE_CURRENT_LIST_DIR}/SuiteTestsList.cmake)

function(ferrylark_discover_suites target)
  set(_ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(_include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "CTEST_FILE=${_ctest_file}"
            -D "TEST_PROGRAM=${target}"
            -D "SKIP_RETURN_CODE=${FL_TEST_SKIP_RETURN_CODE}"
            -P "${_fl_suite_lister}"
    BYPRODUCTS "${_ctest_file}"
    VERBATIM)
  file(WRITE "${_include_file}"
    "if(EXISTS \"${_ctest_file}\")\n"
    "  include(\"${_ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
endfunction()
