# The relay pool's shares and limits, and its history: the order a verdict
# tries the relays in, eviction and readmission.
quorvel_test(service_pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_pool_test.cc ${CMAKE_CURRENT_LIST_DIR}/relay_history_test.cc
  DEPS quorvel_service_pool)
