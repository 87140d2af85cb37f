# The detector, and the judge subcommand of the model tool that runs it on
# texts (compiled in here so it is tested without the rest of the tool).
quorvel_test(service_detect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_test.cc ${CMAKE_SOURCE_DIR}/tools/quorvel_model/judge.cc
          ${CMAKE_SOURCE_DIR}/tools/quorvel_model/common.cc
  DEPS quorvel_detect quorvel_service_core)
target_include_directories(service_detect_test PRIVATE ${CMAKE_SOURCE_DIR}/tools)
# One test drives the built tool itself (import, then judge on standard input).
add_dependencies(service_detect_test quorvel-model)
