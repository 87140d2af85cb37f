# The watch loop that feeds the relay pool and the workers' queue; the worker
# loop that consumes it.
quorvel_library(service_watch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_loop.cc ${CMAKE_CURRENT_LIST_DIR}/workers.cc
    ${CMAKE_CURRENT_LIST_DIR}/seen_notes.cc ${CMAKE_CURRENT_LIST_DIR}/watch_list.cc
    ${CMAKE_CURRENT_LIST_DIR}/opt_outs.cc
  DEPS quorvel_service_pool quorvel_service_counters quorvel_nostr_client quorvel_base)
