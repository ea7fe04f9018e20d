# The tests (one GoogleTest program per tests/ folder, the architecture check, the
# end-to-end tests), their helper programs, and the programs under bench/. Included by the
# top CMakeLists.txt when BUILD_TESTING is on; the paths are those of the top folder.
enable_testing()
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(GTest REQUIRED)
include(GoogleTest)
# The exit code of a test program whose tests that ran were all skipped
# (tests/support/RunAllTests.h); every ctest entry of a test program has it as
# SKIP_RETURN_CODE and is then reported "Skipped", not "Passed".
set(FL_TEST_SKIP_RETURN_CODE 77)

# Small helper programs used by tests (e.g. a second process for lock tests).
file(GLOB _helper_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/helpers/*.cpp)
list(FILTER _helper_srcs EXCLUDE REGEX ".*/fuse_folder\\.cpp$")
foreach(_h ${_helper_srcs})
  get_filename_component(_hn ${_h} NAME_WE)
  add_executable(${_hn} ${_h})
  target_link_libraries(${_hn} PRIVATE fl_app fl_system)
endforeach()
# A FUSE folder whose fsync can fail, for the tests of FUSE targets: built where libfuse3's
# headers are (scripts/setup installs them); the tests that need it skip without it.
pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
if(FUSE3_FOUND)
  add_executable(fuse_folder ${CMAKE_CURRENT_SOURCE_DIR}/tests/helpers/fuse_folder.cpp)
  target_link_libraries(fuse_folder PRIVATE PkgConfig::FUSE3)
endif()

include(cmake/SuiteTests.cmake)

# Shared test helpers (temporary HOME and XDG folders, loopback servers, fakes).
file(GLOB _support_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER _support_srcs EXCLUDE REGEX ".*/main_core\\.cpp$")
add_library(tests_support STATIC ${_support_srcs})
target_include_directories(tests_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tests_support PUBLIC fl_logic fl_system GTest::gtest Qt6::Core Qt6::Network)
target_compile_definitions(tests_support PUBLIC FL_TEST_SKIP_RETURN_CODE=${FL_TEST_SKIP_RETURN_CODE})

# One test program per tests/ folder, named after the folder.
function(ferrylark_tests name dir)
  file(GLOB_RECURSE _tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _tsrcs)
    return()
  endif()
  add_executable(${name} ${_tsrcs})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  # A folder with its own main.cpp (e.g. one that needs a QApplication) brings it;
  # the others get the shared one, which points HOME and XDG_* at a temporary folder.
  list(FILTER _tsrcs INCLUDE REGEX ".*/main\\.cpp$")
  if(NOT _tsrcs)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/main_core.cpp)
  endif()
  target_compile_definitions(${name} PRIVATE
    FL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    FL_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(FL_TESTS_BY_SUITE)
    ferrylark_discover_suites(${name})
  else()
    # A test's half that the test starts in a process of its own ("...ProgramHalf") is not a
    # test of its own: run alone it only skips.
    gtest_discover_tests(${name}
      TEST_FILTER "-*.*ProgramHalf"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" SKIP_RETURN_CODE ${FL_TEST_SKIP_RETURN_CODE}
                 ${FL_TEST_PROPERTIES}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# The unit and window suites run one process per suite; the program and end-to-end tests
# keep one process per test (their own HOME, mounts and running program).
set(FL_TESTS_BY_SUITE ON)

foreach(_t core settings model devices readers itunes transfer update)
  ferrylark_tests(${_t}_tests tests/${_t} fl_logic tests_support)
endforeach()
# Tests that open the settings' database or make release archives themselves.
target_link_libraries(settings_tests PRIVATE SQLite::SQLite3)
target_link_libraries(update_tests PRIVATE PkgConfig::LIBARCHIVE)
# Helper programs the tests run as processes: the single-instance probe, the relaunched
# program of an update.
add_dependencies(core_tests instance_guard_probe)
add_dependencies(update_tests update_relaunch_probe)
ferrylark_tests(platform_tests tests/platform fl_platform tests_support)
# The heap tuning's start is tried as a real process (heap_tuning_probe).
add_dependencies(platform_tests heap_tuning_probe)
ferrylark_tests(itunes_standin_tests tests/itunes_standin fl_itunes_standin tests_support)
if(TARGET itunes_standin_tests)
  add_dependencies(itunes_standin_tests ferrylark-itunes)
endif()
# The bridge's tests run the stand-in in-process (StandInEngine) and as its real program.
if(TARGET itunes_tests)
  target_link_libraries(itunes_tests PRIVATE fl_itunes_standin)
  add_dependencies(itunes_tests ferrylark-itunes)
endif()
ferrylark_tests(gui_tests tests/ui fl_gui tests_support Qt6::Test PkgConfig::LIBARCHIVE)
# The device-sync switch is also tried against the stand-in's own library (StandInEngine),
# and the tools window's library tests run the stand-in in-process. The window pictures'
# test runs their drawing program.
if(TARGET gui_tests)
  target_link_libraries(gui_tests PRIVATE fl_itunes_standin)
  add_dependencies(gui_tests ferrylark-itunes draw_window_pictures)
endif()
# The copy marks are tried on the tests' FUSE folder as well as on kernel drives, and the
# device scan on one whose daemon stopped.
if(TARGET fuse_folder)
  foreach(_t model_tests devices_tests gui_tests)
    if(TARGET ${_t})
      add_dependencies(${_t} fuse_folder)
    endif()
  endforeach()
endif()
set(FL_TESTS_BY_SUITE OFF)
ferrylark_tests(app_tests tests/app fl_app tests_support Qt6::Test)
# One transfer through the real window, device layer, copy queue and engine.
add_executable(gui_e2e_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui_e2e/TransferEndToEndTest.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests/ui/main.cpp)
target_include_directories(gui_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(gui_e2e_tests PRIVATE fl_gui tests_support Qt6::Test GTest::gtest)
target_compile_definitions(gui_e2e_tests PRIVATE FL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                                 FL_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_test(NAME gui_transfer_end_to_end COMMAND gui_e2e_tests)
set_tests_properties(gui_transfer_end_to_end PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
                                                     SKIP_RETURN_CODE ${FL_TEST_SKIP_RETURN_CODE})
# The exit code of the shared test mains: a probe whose tests pass, skip or fail on
# purpose is run with filters, and each mix must end with its code (all skipped: the
# skip code; a pass beside skips: 0; a failure among skips: 1).
add_executable(exit_code_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/exit_code/exit_code_probe.cpp)
target_link_libraries(exit_code_probe PRIVATE tests_support GTest::gtest)
foreach(_row "all_skipped|Skips.*|${FL_TEST_SKIP_RETURN_CODE}"
             "passed_and_skipped|Skips.*:Passes.*|0"
             "failed_among_skipped|Skips.*:FailsThenSkips.*|1")
  string(REPLACE "|" ";" _row "${_row}")
  list(GET _row 0 _name)
  list(GET _row 1 _filter)
  list(GET _row 2 _code)
  add_test(NAME test_exit_code_${_name}
           COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:exit_code_probe>" -D "FILTER=${_filter}"
                   -D "EXPECTED=${_code}" -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ExpectExitCode.cmake)
endforeach()
# The program tests run the built program and install it.
add_dependencies(app_tests ferrylark ferrylark-itunes)
# The folders of src/ stay an acyclic include graph, and Qt Widgets stay in src/ui and
# src/app. Plain C++: it reads the sources and Qt's Widgets header folder.
add_executable(architecture_layers tests/architecture/architecture_layers.cpp)
set(_fl_widgets_dir "")
foreach(_d ${Qt6Widgets_INCLUDE_DIRS})
  if(_d MATCHES "/QtWidgets$")
    set(_fl_widgets_dir "${_d}")
  endif()
endforeach()
if(NOT _fl_widgets_dir)
  message(FATAL_ERROR "No QtWidgets folder in Qt6Widgets_INCLUDE_DIRS (${Qt6Widgets_INCLUDE_DIRS})")
endif()
add_test(NAME architecture_layers COMMAND architecture_layers ${CMAKE_CURRENT_SOURCE_DIR}/src "${_fl_widgets_dir}")
# The checker itself: small trees it must refuse, each with the report that names the fault.
set(_fl_arch_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tests/architecture/fixtures)
add_test(NAME architecture_layers_refuses_cycle
         COMMAND architecture_layers ${_fl_arch_fixtures}/cycle "${_fl_widgets_dir}")
set_tests_properties(architecture_layers_refuses_cycle PROPERTIES
  PASS_REGULAR_EXPRESSION "Include cycle:.*core -> settings  \\(core/Clock.h:3\\).*settings -> core"
  FAIL_REGULAR_EXPRESSION "by layer")
add_test(NAME architecture_layers_refuses_widgets
         COMMAND architecture_layers ${_fl_arch_fixtures}/widgets "${_fl_widgets_dir}")
set_tests_properties(architecture_layers_refuses_widgets PROPERTIES
  PASS_REGULAR_EXPRESSION "Qt Widgets outside src/ui and src/app: core/View.h:3 includes <QWidget>"
  FAIL_REGULAR_EXPRESSION "ui/Window.h|by layer")
add_test(NAME architecture_layers_refuses_subfolder_cycle
         COMMAND architecture_layers ${_fl_arch_fixtures}/subcycle "${_fl_widgets_dir}")
set_tests_properties(architecture_layers_refuses_subfolder_cycle PROPERTIES
  PASS_REGULAR_EXPRESSION "Include cycle:.*ui/main -> ui/windows  \\(ui/main/Window.h:3\\).*ui/windows -> ui/main"
  FAIL_REGULAR_EXPRESSION "by layer")
# A 32-bit build stops at configure with one message, before any search for a package.
# The compiler's ABI is found from an object file, so no 32-bit C library is needed.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_test(NAME configure_refuses_32_bit
           COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_SOURCE_DIR} -B ${CMAKE_CURRENT_BINARY_DIR}/configure-32-bit
                   -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY)
  set_tests_properties(configure_refuses_32_bit PROPERTIES
    PASS_REGULAR_EXPRESSION "Ferrylark builds for 64-bit Linux only; this compiler makes 4-byte"
    FAIL_REGULAR_EXPRESSION "Qt6|SQLite3|Could not find")
endif()
# The whole program as processes. Two of them never run at once: a running ferrylark is
# another copy to the single-instance check of the next (scripts/setup runs those that
# start the program, and the program test of app_tests, after all others).
set(FL_TEST_PROPERTIES RESOURCE_LOCK ferrylark_program)
ferrylark_tests(e2e_tests tests/e2e fl_app fl_itunes_standin tests_support Qt6::Test)
unset(FL_TEST_PROPERTIES)
if(TARGET e2e_tests)
  add_dependencies(e2e_tests ferrylark ferrylark-itunes make_demo_device icon_pngs)
  if(TARGET fuse_folder)
    add_dependencies(e2e_tests fuse_folder)
  endif()
  target_include_directories(e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools)
endif()

# Programs under bench/: the benchmarks, the test-data generators and the command-line
# tools. The tools the tests run as processes are built with the tests even when the
# benchmarks are off, so a test never finds its tool missing.
set(FL_TEST_TOOLS read_device transfer_device read_library)
if(FERRYLARK_BENCH)
  find_package(benchmark QUIET)
  file(GLOB _bench_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
else()
  set(_bench_srcs)
  foreach(_t ${FL_TEST_TOOLS})
    list(APPEND _bench_srcs ${CMAKE_CURRENT_SOURCE_DIR}/bench/${_t}.cpp)
  endforeach()
endif()
set(FL_BENCH_PROGRAMS)
foreach(_b ${_bench_srcs})
  get_filename_component(_bn ${_b} NAME_WE)
  add_executable(${_bn} ${_b})
  target_link_libraries(${_bn} PRIVATE fl_app fl_itunes_standin fl_system)
  # Test-data generators find their SQL files in the source tree.
  target_compile_definitions(${_bn} PRIVATE FL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(benchmark_FOUND)
    target_link_libraries(${_bn} PRIVATE benchmark::benchmark)
  endif()
  list(APPEND FL_BENCH_PROGRAMS ${_bn})
endforeach()
# The bare join measures SQLite itself.
if(TARGET bare_join)
  target_link_libraries(bare_join PRIVATE SQLite::SQLite3)
endif()
# Benchmarks that talk to the stand-in start it from beside themselves.
foreach(_b itunes_standin_roundtrip read_library window_stall)
  if(TARGET ${_b})
    add_dependencies(${_b} ferrylark-itunes)
  endif()
endforeach()
# The argument checks of every tool are tried as processes (those of the benchmarks only
# when they are built); the copy-fault table and the drive tests run the transfer tool.
if(TARGET e2e_tests)
  add_dependencies(e2e_tests ${FL_BENCH_PROGRAMS})
  target_compile_definitions(e2e_tests PRIVATE FL_WITH_BENCHMARKS=$<BOOL:${FERRYLARK_BENCH}>)
endif()
# The bridge's tests run the library read tool against the stand-in.
if(TARGET itunes_tests)
  add_dependencies(itunes_tests read_library)
endif()
# The reader tests run the read tool as a process of its own.
if(TARGET readers_tests)
  add_dependencies(readers_tests read_device)
endif()
# The transfer tests run the transfer tool, which launches the stand-in beside it.
if(TARGET transfer_tests)
  add_dependencies(transfer_tests transfer_device ferrylark-itunes)
endif()

