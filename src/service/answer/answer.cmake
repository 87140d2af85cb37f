# Verdicts on request: parsing requests, their limits, fetching the
# asked-about note and answering under the operator's key.
quorvel_library(service_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request.cc ${CMAKE_CURRENT_LIST_DIR}/answer_limits.cc
          ${CMAKE_CURRENT_LIST_DIR}/fetch_note.cc ${CMAKE_CURRENT_LIST_DIR}/answerer.cc
  DEPS quorvel_service_counters quorvel_service_pool quorvel_nostr_client quorvel_grammar quorvel_base)
