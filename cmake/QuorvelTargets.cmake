# quorvel_library(NAME SOURCES ... DEPS ...): the static library of one src/ folder.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorvel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# quorvel_test_env: linked into every test program, compiled once. Tests find
# the source tree (scripts, data) and the built executables through the paths
# it compiles in (tests/test_paths.h); no other test source carries them, so
# a test's objects do not depend on where the tree is checked out.
function(quorvel_test_env)
  add_library(quorvel_test_env OBJECT ${CMAKE_SOURCE_DIR}/tests/test_env.cc)
  target_compile_definitions(quorvel_test_env PRIVATE
    QUORVEL_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}" QUORVEL_BINARY_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
endfunction()

# quorvel_test(NAME SOURCES ... DEPS ...): one GoogleTest program under CTest.
# Tests are listed when ctest runs, not at build time, to keep builds short.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvel_test_env GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# quorvel_network_code(TARGETS...): marks code built on Asio's and Beast's
# coroutines. Optimising and instrumenting one such file takes minutes under
# the sanitizers (a relay connection: 9 min at -O1 -g with ASan + UBSan,
# 2 min at -O0 -g1), so in sanitizer builds it is compiled at -O0 with line
# tables only, which is all a sanitizer report needs. The computing code
# keeps its optimisation: that is where the tests spend their time.
function(quorvel_network_code)
  if(QUORVEL_SANITIZE)
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -O0 -g1)
    endforeach()
  endif()
endfunction()

# quorvel_network_folder(): quorvel_network_code for every target this folder
# has declared so far.
function(quorvel_network_folder)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  quorvel_network_code(${targets})
endfunction()
