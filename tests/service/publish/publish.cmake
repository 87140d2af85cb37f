# Verdict publication against the loopback test relay, the rate limiter with
# an injected clock, and the worker's decision rule.
quorvel_test(service_publish_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_test.cc ${CMAKE_CURRENT_LIST_DIR}/rate_limiter_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/verdict_rule_test.cc ${CMAKE_CURRENT_LIST_DIR}/label_test.cc
  DEPS quorvel_service_publish quorvel_service_watch simdjson::simdjson)
# The executable end to end: upload, pool growth and verdicts over TLS, in a
# private mount namespace (root).
quorvel_test(service_publish_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publish_e2e_test.cc
  DEPS quorvel_nostr_client quorvel_memory simdjson::simdjson)
add_dependencies(service_publish_e2e_test quorvel)
