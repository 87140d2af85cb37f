# The command line, the start-up sequence and the -judge mode.
quorvel_library(service_startup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options.cc
          ${CMAKE_CURRENT_LIST_DIR}/startup.cc ${CMAKE_CURRENT_LIST_DIR}/judge_pipeline.cc
          ${CMAKE_CURRENT_LIST_DIR}/judge_mode.cc
  DEPS quorvel_base quorvel_detect quorvel_service_watch quorvel_service_upload quorvel_service_publish
       quorvel_service_metrics quorvel_service_answer)
