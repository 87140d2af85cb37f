# Verdict publication: the broadcaster, the rate limiter and the worker's
# decision rule that uses both.
quorvel_library(service_publish
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast.cc ${CMAKE_CURRENT_LIST_DIR}/publication.cc
          ${CMAKE_CURRENT_LIST_DIR}/connection_budget.cc
          ${CMAKE_CURRENT_LIST_DIR}/rate_limiter.cc
          ${CMAKE_CURRENT_LIST_DIR}/verdict_rule.cc
          ${CMAKE_CURRENT_LIST_DIR}/label_event.cc ${CMAKE_CURRENT_LIST_DIR}/label_key.cc
  DEPS quorvel_service_counters quorvel_service_pool quorvel_nostr_client quorvel_detect quorvel_grammar quorvel_base)
