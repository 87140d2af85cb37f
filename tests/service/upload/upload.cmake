# The upload of the executable against the loopback Blossom server
# (tests/peers/blossom_server.mjs), and the choice of the cited download URL.
quorvel_test(service_blossom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blossom_test.cc ${CMAKE_CURRENT_LIST_DIR}/download_url_test.cc
  DEPS quorvel_service_upload)
