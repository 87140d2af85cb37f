# Self-publication of the executable to blob servers, with its HTTP PUT client.
quorvel_library(service_upload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blossom.cc ${CMAKE_CURRENT_LIST_DIR}/download_url.cc
          ${CMAKE_CURRENT_LIST_DIR}/http_put.cc
  DEPS quorvel_nostr quorvel_net quorvel_base)
