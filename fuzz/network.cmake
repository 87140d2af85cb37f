# Fuzz targets of the network side: what a relay sends (one message as the
# client handles it, and event decoding), the relay URLs strangers' relay
# lists bring, and the command line.
quorvel_fuzz_target(relay_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_message.cc DEPS quorvel_nostr_client)
quorvel_fuzz_target(event SOURCES ${CMAKE_CURRENT_LIST_DIR}/event.cc DEPS quorvel_nostr)
# The URL rules are compiled in directly, with Asio's address type header-only,
# so this target does not build the network library.
quorvel_fuzz_target(relay_url
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_url.cc ${CMAKE_SOURCE_DIR}/src/net/relay_url.cc
          ${CMAKE_SOURCE_DIR}/src/net/relay_host.cc ${CMAKE_SOURCE_DIR}/src/net/address_rule.cc
          ${CMAKE_SOURCE_DIR}/src/net/server_url.cc
  DEPS quorvel_base)
quorvel_fuzz_target(flags
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flags.cc ${CMAKE_SOURCE_DIR}/src/service/startup/options.cc
  DEPS quorvel_base)
