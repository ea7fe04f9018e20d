# The marker of an installed program folder: <prefix>/lib/ferrylark/program-folder.json
# names the release's version and build, which the software update checks before it
# replaces the folder. Both come from AppConstants.cpp, the one place that holds them.
# The marker is made in its own folder of the build tree, so that the build tree itself
# stays unmarked (a build never updates itself).
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/core/AppConstants.cpp _fl_build_line REGEX "^ *build = QStringLiteral")
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/core/AppConstants.cpp _fl_version_line REGEX "^ *version = QStringLiteral")
string(REGEX MATCH "\"([0-9]+)\"" _fl_m "${_fl_build_line}")
set(FERRYLARK_BUILD "${CMAKE_MATCH_1}")
string(REGEX MATCH "\"([0-9.]+)\"" _fl_m "${_fl_version_line}")
set(FERRYLARK_RELEASE "${CMAKE_MATCH_1}")
if(NOT FERRYLARK_BUILD OR NOT FERRYLARK_RELEASE)
  message(FATAL_ERROR "version or build not found in src/core/AppConstants.cpp")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json.in
  "{\n  \"version\": \"@FERRYLARK_RELEASE@\",\n  \"build\": \"@FERRYLARK_BUILD@\"\n}\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json.in
  ${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json DESTINATION ${FL_PROGRAM_DIR})
