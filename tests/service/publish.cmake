# Verdict publication against the loopback test relay, the rate limiter with
# an injected clock, and the worker's decision rule.
quorvel_test(service_publish_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_test.cc ${CMAKE_CURRENT_LIST_DIR}/rate_limiter_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/verdict_rule_test.cc
  DEPS quorvel_service_publish simdjson::simdjson)
