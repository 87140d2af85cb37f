# Self-publication of the executable to blob servers (its HTTP PUT client is
# net/http_put.h).
quorvel_library(service_upload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blossom.cc ${CMAKE_CURRENT_LIST_DIR}/download_url.cc
  DEPS quorvel_nostr quorvel_net quorvel_base)
