# The relay pool and the watch loop; the worker loop that consumes its queue.
quorvel_library(service_watch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relays.cc ${CMAKE_CURRENT_LIST_DIR}/relay_pool.cc
          ${CMAKE_CURRENT_LIST_DIR}/relay_history.cc
          ${CMAKE_CURRENT_LIST_DIR}/workers.cc
  DEPS quorvel_service_counters quorvel_nostr_client quorvel_base)
