# The relay client against the loopback test relay (tests/peers/nostr_relay.mjs).
quorvel_test(nostr_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cc DEPS quorvel_nostr_client)
# Relay messages decoded without a connection, publish-only connections
# against the loopback test relay, honest and hostile, and the read limits of
# both kinds of connection against peers that answer the upgrade badly.
quorvel_test(nostr_publish_once_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_message_test.cc ${CMAKE_CURRENT_LIST_DIR}/publish_once_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/read_limits_test.cc
  DEPS quorvel_nostr_client)
