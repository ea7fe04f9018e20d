# The marker of an installed program folder: <prefix>/lib/ferrylark/program-folder.json
# names the release's version and build, which the software update checks before it
# replaces the folder. Both are the project's (PROJECT_VERSION, FERRYLARK_BUILD_NUMBER),
# as the program's constants have them through FerrylarkVersion.h.
# The marker is made in its own folder of the build tree, so that the build tree itself
# stays unmarked (a build never updates itself).
set(FERRYLARK_RELEASE "${PROJECT_VERSION}")
set(FERRYLARK_BUILD "${FERRYLARK_BUILD_NUMBER}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json.in
  "{\n  \"version\": \"@FERRYLARK_RELEASE@\",\n  \"build\": \"@FERRYLARK_BUILD@\"\n}\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json.in
  ${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/marker/program-folder.json DESTINATION ${FL_PROGRAM_DIR})
