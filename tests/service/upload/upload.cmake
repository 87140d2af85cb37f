# The upload of the executable against the loopback Blossom server (tests/peers/blossom_server.mjs).
quorvel_test(service_blossom_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/blossom_test.cc DEPS quorvel_service_blossom)
