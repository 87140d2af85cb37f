# One verdict published to 1,000 loopback relays (and 100 over TLS), beside the
# bare Asio/Beast floor and nostr-tools in the same run.
quorvel_bench(publish_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/publish_bench.cc DEPS quorvel_service_publish)
target_compile_definitions(publish_bench PRIVATE QUORVEL_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}")
# One verdict published to relays that answer the WebSocket upgrade badly
# (endless chunk header or trailer, a large refusal, a ping flood) and one
# honest relay: the publisher's peak memory and the honest relay's answer.
quorvel_bench(hostile_upgrade_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_upgrade_bench.cc
  DEPS quorvel_service_publish)
