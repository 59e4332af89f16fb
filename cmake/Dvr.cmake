# Helpers shared by every folder's CMakeLists.

# dvr_library(Name SOURCES ... [LINKS ...])
# A deliverable shared library lib<Name>.so. Only symbols marked DVR_EXPORT
# are visible; everything else, the platform layer included, stays inside.
function(dvr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE dvr_platform dvr_records ${ARG_LINKS})
  target_compile_definitions(${name} PRIVATE DVR_BUILDING_LIBRARY)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# dvr_program(Name SOURCES ... [LINKS ...])
function(dvr_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE dvr_platform dvr_records ${ARG_LINKS})
endfunction()

# dvr_test(name SOURCES ... [LINKS ...] [LABELS ...])
# A GoogleTest program registered with CTest. Each test gets its own
# program folder (DVR_HOME) under the build tree, so tests never share files.
function(dvr_test name)
  if(NOT DVR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE dvr_platform dvr_records dvr_testkit ${ARG_LINKS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DVR_BIN_DIR})
  include(GoogleTest)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${DVR_BIN_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
