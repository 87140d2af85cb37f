# The watch loop against the loopback test relay, and the worker loop.
quorvel_test(service_watch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_loop_test.cc ${CMAKE_CURRENT_LIST_DIR}/seen_notes_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/watch_list_test.cc ${CMAKE_CURRENT_LIST_DIR}/opt_outs_test.cc
  DEPS quorvel_service_watch)
quorvel_test(service_watch_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_watch_e2e_test quorvel)
# Several watch relays carrying the same notes, one of them frozen, then gone.
quorvel_test(service_watch_relays_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_relays_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_watch_relays_e2e_test quorvel)
# Opting out by muting the operator's key, with nostr-tools as the person.
quorvel_test(service_opt_out_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opt_out_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_opt_out_e2e_test quorvel)
