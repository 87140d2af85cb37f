# The relay pool that verdicts go to, and what it remembers of each relay's
# answers; written by the watch loop, read by publication.
quorvel_library(service_pool
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_pool.cc ${CMAKE_CURRENT_LIST_DIR}/relay_history.cc
  DEPS quorvel_nostr quorvel_net quorvel_base)
