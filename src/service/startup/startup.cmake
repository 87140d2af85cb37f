# Flags, process preparation and the start-up sequence.
quorvel_library(service_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flags.cc ${CMAKE_CURRENT_LIST_DIR}/options.cc
          ${CMAKE_CURRENT_LIST_DIR}/process.cc ${CMAKE_CURRENT_LIST_DIR}/startup.cc
          ${CMAKE_CURRENT_LIST_DIR}/judge_mode.cc
  DEPS quorvel_base quorvel_detect quorvel_service_relays quorvel_service_blossom quorvel_service_publish quorvel_service_metrics)
