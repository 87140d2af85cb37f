// The client side of the NIP-01 relay protocol over one WebSocket connection
// (ws or wss): subscriptions ("REQ"), publication ("EVENT"), and a read loop
// that hands verified events, "OK" answers and notices to its users through
// three bounded queues.
//
// Everything a relay sends is untrusted. Listen verifies each event's id and
// signature before queueing it, ignores malformed and unknown messages, never
// waits on a full queue (the item is dropped), and refuses messages over
// 1 MiB by closing the connection with status 1009. A text message that is not
// valid UTF-8 is malformed like any other and ignored; reading goes on.
// A connection that completes no message and answers no ping for the idle
// limit is dropped: a silent relay and one that trickles a message byte by
// byte alike. When the relay closes ("CLOSED") a subscription this client opened,
// Listen ends, since that connection will deliver nothing more for it.
// Listen holds the client only weakly: releasing the client ends it, and it
// never touches the queues of a client that is gone. Connect bounds the whole
// handshake (TCP, TLS and WebSocket) and Disconnect bounds the closing
// handshake, so a stalled relay can hold up neither.
//
// Thread safety: a Client belongs to the executor it was connected on, which
// must run its handlers one at a time (a single-threaded io_context or a
// strand). Its coroutines must be awaited there, and its queues are received
// from there. Several coroutines may write at once: whole messages are
// serialised. Exactly one coroutine runs Listen. Disconnect may be awaited
// while Listen is reading. The RunSignal arguments may be fired from any
// thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"
#include "net/address_rule.h"
#include "net/tls_context.h"
#include "nostr/connection_options.h"
#include "nostr/event.h"
#include "nostr/filter.h"
#include "nostr/relay_message.h"

namespace quorvel::nostr {

class Connection;

// Limits and trust settings of a connection. The defaults are the service's;
// tests shorten the time limits and bring their own TLS context.
struct ClientOptions : ConnectionOptions {
  // A connection with no data for half this long is pinged; one that
  // completes no message and answers no ping for the full limit is dropped
  // (Listen fails with "no complete message for <limit>"), whether it was
  // silent or trickled bytes of a message that never ends.
  std::chrono::nanoseconds idleTimeout = std::chrono::minutes(2);
  // At most this many control frames (pings, pongs, close) within each
  // controlWindow: a relay that pings without pause would otherwise make the
  // client read and answer each ping for as long as it likes. The next one
  // ends the connection (Listen fails with "relay sent over <n> control
  // frames in <window>"). Zero: no limit. The upgrade answer is bounded
  // apart from this (64 KiB, "upgrade answer over <n> bytes").
  size_t maxControlFrames = 32;
  std::chrono::nanoseconds controlWindow = std::chrono::seconds(10);
  // Drops "EVENT" messages unread: for connections that only publish and
  // subscribe to nothing, where verifying a stray event would be wasted work.
  bool ignoreEvents = false;
};

// Queue capacities. (The largest message Listen accepts is kMaxMessageBytes,
// nostr/connection_options.h.)
inline constexpr size_t kEventsCapacity = 256;
inline constexpr size_t kNoticesCapacity = 16;
inline constexpr size_t kOKsCapacity = 16;

class Client : public std::enable_shared_from_this<Client> {
 public:
  using EventPtr = std::shared_ptr<const Event>;
  template <typename T>
  using Queue = boost::asio::experimental::channel<void(boost::system::error_code, T)>;

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The relay URL given to Connect.
  const std::string URL;

  // Verified events (256), notice texts (16) and OK answers (16). Listen offers
  // to them without waiting and drops what does not fit; they are never closed.
  Queue<EventPtr> Events;
  Queue<std::string> Notices;
  Queue<OKResponse> OKs;

  // Sends ["REQ",subID,filters...] as one text message. The write fails when
  // `signal` fires (which also ends the connection).
  boost::asio::awaitable<base::Result<void>> Subscribe(const base::RunSignal& signal, std::string subID,
                                                       std::vector<Filter> filters);
  // Sends ["CLOSE",subID] and forgets the subscription: a later "EOSE" or
  // "CLOSED" naming it no longer counts. Relays cap the subscriptions open on
  // one connection, so a client that pages through stored events with one
  // subscription per page closes each page's subscription when it is done.
  boost::asio::awaitable<base::Result<void>> Unsubscribe(const base::RunSignal& signal, std::string subID);
  // Sends ["EVENT",<event>] as one text message.
  boost::asio::awaitable<base::Result<void>> Publish(const base::RunSignal& signal, const Event& ev);
  // True once the relay has sent "EOSE" for `subID`: every stored event of
  // that subscription has been read (and offered to Events).
  bool EndOfStoredEvents(const std::string& subID) const { return storedEnded_.contains(subID); }
  // Reads until a read fails and returns that failure: the peer closed or
  // dropped the connection, a message was over 1 MiB, the connection was idle
  // too long, Disconnect was called, the client was released, the relay
  // closed one of this client's subscriptions ("subscription <id> closed by
  // relay: <message>"), or `signal` fired ("context canceled").
  boost::asio::awaitable<base::Error> Listen(const base::RunSignal& signal);
  // Closes with status 1000 and an empty reason, waiting at most the close
  // timeout for the peer's answer, then closes the socket. Failures are
  // ignored; a second call does nothing.
  boost::asio::awaitable<void> Disconnect();

 private:
  friend boost::asio::awaitable<base::Result<std::shared_ptr<Client>>> connectClient(const base::RunSignal&,
                                                                                    std::string, ClientOptions);
  friend void FuzzRelayMessage(std::string_view message);
  Client(std::string url, std::shared_ptr<Connection> conn, bool ignoreEvents,
         std::chrono::nanoseconds idleTimeout = std::chrono::minutes(2));
  // Hands one decoded message to the queues; the error that ends reading
  // when it is a "CLOSED" for one of this client's subscriptions.
  std::optional<base::Error> take(RelayMessage msg);
  std::shared_ptr<Connection> impl_;  // shared with the operations in flight
  bool ignoreEvents_ = false;
  std::chrono::nanoseconds idleTimeout_;
  // Subscription ids sent by Subscribe; a "CLOSED" naming one ends Listen.
  std::set<std::string> subscriptions_;
  // Subscriptions whose stored events have all arrived ("EOSE").
  std::set<std::string> storedEnded_;
};

// Opens a WebSocket connection to a ws or wss URL on the calling coroutine's
// executor. TLS verifies the certificate chain against the trust of
// options.tls (the system store by default) and the certificate's name against
// the URL's host, and sends the host name by SNI. Errors read "dial <url>: <cause>".
boost::asio::awaitable<base::Result<std::shared_ptr<Client>>> Connect(const base::RunSignal& signal,
                                                                     const std::string& url,
                                                                     const ClientOptions& options);
boost::asio::awaitable<base::Result<std::shared_ptr<Client>>> Connect(const base::RunSignal& signal,
                                                                     const std::string& url);

// One relay message through the read loop's handling, on a client with no
// connection; aborts when a queue receives an event that is not valid. For
// the fuzz target.
void FuzzRelayMessage(std::string_view message);

}  // namespace quorvel::nostr
