# The service run in a private mount namespace with its own hosts file and
# resolver configuration (needs root; skipped otherwise): relays reached by
# host names, and shutdown during a name lookup that never answers.
quorvel_test(service_names_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_e2e_test.cc
  DEPS quorvel_memory simdjson::simdjson)
add_dependencies(service_names_e2e_test quorvel)
