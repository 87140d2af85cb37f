// What every connection to a relay is bounded and trusted by. The relay
// client's options, the publish-only connections' and the dial's own all
// start from these, so each limit is written once.
//
// Thread safety: a plain value.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "net/address_rule.h"
#include "net/tls_context.h"

namespace quorvel::nostr {

// Name lookup, TCP connect, TLS and WebSocket handshakes together.
inline constexpr std::chrono::seconds kHandshakeTimeout{30};
// The closing handshake; the socket is closed after it.
inline constexpr std::chrono::seconds kCloseTimeout{3};
// The largest relay message read: 1 MiB.
inline constexpr size_t kMaxMessageBytes = 1 << 20;

struct ConnectionOptions {
  // Bounds name lookup, TCP connect, TLS and WebSocket handshakes together.
  std::chrono::nanoseconds handshakeTimeout = kHandshakeTimeout;
  // Bounds the closing handshake; the socket is closed after it.
  std::chrono::nanoseconds closeTimeout = kCloseTimeout;
  // The TLS client context of wss connections; null means the process-wide
  // one (net::SharedClientTlsContext). Building a context costs tens of
  // milliseconds, so connections share one instead of making their own.
  std::shared_ptr<net::TlsContext> tls;
  // The addresses the relay's name may resolve to and be dialled at; empty:
  // any (the watch relay is the operator's own choice). Pool relays get the
  // public-address rule (net::PublicAddress).
  net::AddressRule addressRule;
};

}  // namespace quorvel::nostr
