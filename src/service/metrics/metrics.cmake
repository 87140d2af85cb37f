# What the service counts about itself (plain atomics, linked by every part
# that counts), and the operator's views of it: the Prometheus endpoint
# (prometheus-cpp's pull exposer) and the periodic status line.
quorvel_library(service_counters
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_counters.cc
  DEPS quorvel_base)
quorvel_library(service_metrics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/metric_families.cc ${CMAKE_CURRENT_LIST_DIR}/metrics_endpoint.cc
          ${CMAKE_CURRENT_LIST_DIR}/status_line.cc
  DEPS quorvel_service_counters quorvel_service_pool quorvel_nostr_client quorvel_base
       prometheus-cpp::core prometheus-cpp::pull)
