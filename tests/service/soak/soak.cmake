# The two-minute form of the soak (scripts/soak.sh 2): the optimised service
# against hostile pool relays and late honest ones, in a network namespace of
# its own. Sanitiser builds are too slow for its figures; without root or
# user namespaces it is skipped.
if(NOT QUORVEL_SANITIZE)
  add_test(NAME service_soak_short COMMAND ${PROJECT_SOURCE_DIR}/scripts/soak.sh 2)
  set_tests_properties(service_soak_short PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE LABELS soak
    ENVIRONMENT "QUORVEL=$<TARGET_FILE:quorvel>;QUORVEL_MODEL=$<TARGET_FILE:quorvel-model>")
endif()
