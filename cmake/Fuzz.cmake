# The fuzz targets (clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer).
# Configure a separate build folder with:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFERRYLARK_FUZZ=ON -DFERRYLARK_BENCH=OFF
#   cmake --build build-fuzz --target fuzz_itunesdb
# The top CMakeLists.txt includes this file before it declares the libraries (so the whole
# program is built with the sanitizers) and calls ferrylark_fuzz_targets() after them; the
# call does nothing unless FERRYLARK_FUZZ is on. Run a target with its seed corpus:
#   mkdir -p build-fuzz/corpus
#   ./build-fuzz/fuzz_itunesdb -max_total_time=600 build-fuzz/corpus tests/fuzz/itunesdb_corpus
option(FERRYLARK_FUZZ "Build the libFuzzer targets under tests/fuzz (clang only)" OFF)

set(_FL_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(FERRYLARK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FERRYLARK_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g
                      -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
endif()

# Each tests/fuzz/fuzz_*.cpp becomes one target linked with the logic library.
function(ferrylark_fuzz_targets)
  if(NOT FERRYLARK_FUZZ)
    return()
  endif()
  file(GLOB _fuzz_srcs CONFIGURE_DEPENDS ${_FL_FUZZ_ROOT}/tests/fuzz/fuzz_*.cpp)
  foreach(_f ${_fuzz_srcs})
    get_filename_component(_fn ${_f} NAME_WE)
    add_executable(${_fn} ${_f})
    target_include_directories(${_fn} PRIVATE ${_FL_FUZZ_ROOT}/src ${_FL_FUZZ_ROOT}/tests)
    target_link_libraries(${_fn} PRIVATE fl_logic fl_platform)
    target_link_options(${_fn} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
