# The relay pool, the watch loop against the loopback test relay, and the worker loop.
quorvel_test(service_relays_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/relays_test.cc DEPS quorvel_service_watch)
quorvel_test(service_relay_history_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_history_test.cc
  DEPS quorvel_service_watch)
quorvel_test(service_watch_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_watch_e2e_test quorvel)
