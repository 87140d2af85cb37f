# One verdict published to 1,000 loopback relays (and 100 over TLS), beside the
# bare Asio/Beast floor and nostr-tools in the same run.
quorvel_bench(publish_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/publish_bench.cc DEPS quorvel_service_publish)
target_compile_definitions(publish_bench PRIVATE QUORVEL_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}")
