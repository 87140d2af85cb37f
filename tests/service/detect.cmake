quorvel_test(service_detect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_test.cc
  DEPS quorvel_detect)
