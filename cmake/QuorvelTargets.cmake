# quorvel_library(NAME SOURCES ... DEPS ...): the static library of one src/ folder.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorvel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# quorvel_test(NAME SOURCES ... DEPS ...): one GoogleTest program under CTest.
# Tests are listed when ctest runs, not at build time, to keep builds short.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/test_env.cc)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Tests find the source tree (scripts, data) and the built executables
  # through these compiled-in paths (tests/test_paths.h, tests/test_env.cc).
  target_compile_definitions(${name} PRIVATE
    QUORVEL_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}" QUORVEL_BINARY_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
