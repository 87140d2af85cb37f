# Events received per second on one relay-client connection, beside the bare Valid rate.
quorvel_bench(relay_client_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_client_bench.cc DEPS quorvel_nostr_client)
