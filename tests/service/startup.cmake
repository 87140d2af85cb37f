quorvel_test(service_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flags_test.cc ${CMAKE_CURRENT_LIST_DIR}/startup_test.cc
  DEPS quorvel_service_core quorvel_memory)
add_dependencies(service_startup_test quorvel)
quorvel_test(service_watch_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_watch_e2e_test quorvel)
