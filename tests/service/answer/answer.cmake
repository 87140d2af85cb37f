# Verdicts on request: the request rules and limits, and the whole service
# answering nostr-tools people.
quorvel_test(service_answer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_test.cc ${CMAKE_CURRENT_LIST_DIR}/answer_limits_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/answerer_test.cc
  DEPS quorvel_service_answer)
quorvel_test(service_answer_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/answer_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_answer_e2e_test quorvel)
quorvel_test(service_answer_flood_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/answer_flood_e2e_test.cc
  DEPS quorvel_memory quorvel_nostr_client simdjson::simdjson)
add_dependencies(service_answer_flood_e2e_test quorvel)
