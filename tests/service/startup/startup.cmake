quorvel_test(service_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flags_test.cc ${CMAKE_CURRENT_LIST_DIR}/startup_test.cc
  DEPS quorvel_service_startup quorvel_memory)
add_dependencies(service_startup_test quorvel)
