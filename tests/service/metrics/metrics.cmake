# The operator's figures: the metric families checked by promtool, the
# status line, and the Prometheus endpoint on loopback (plain and hostile
# scrapers); the executable end to end with -metrics, -status-interval and
# a hostile scraper while it judges.
quorvel_test(service_metrics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_test.cc ${CMAKE_CURRENT_LIST_DIR}/status_parts_test.cc
  DEPS quorvel_service_metrics)
quorvel_test(service_metrics_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_metrics_e2e_test quorvel)
