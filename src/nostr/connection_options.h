// What every connection to a relay is bounded and trusted by. The relay
// client's options, the publish-only connections' and the dial's own all
// start from these, so each limit is written once.
//
// Thread safety: a plain value.
#pragma once

#include <chrono>
#include <memory>

#include "net/address_rule.h"
#include "net/tls_context.h"

namespace quorvel::nostr {

struct ConnectionOptions {
  // Bounds name lookup, TCP connect, TLS and WebSocket handshakes together.
  std::chrono::nanoseconds handshakeTimeout = std::chrono::seconds(30);
  // Bounds the closing handshake; the socket is closed after it.
  std::chrono::nanoseconds closeTimeout = std::chrono::seconds(3);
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
