# The relay client against the loopback test relay (tests/peers/nostr_relay.mjs).
quorvel_test(nostr_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cc DEPS quorvel_nostr_client)
