// One WebSocket connection to a relay (ws or wss), below the protocol: dialing
// with one deadline for lookup, TCP, TLS and WebSocket handshakes, whole
// text messages written one at a time, whole messages read, a bounded
// closing handshake, and an abort that a signal can trigger from any thread.
// The relay client (client.h) and publish-only connections (publish_once.h)
// are built on it.
//
// A connection is shared by the operations in flight, so that a posted abort
// or a late completion never touches freed memory.
//
// Thread safety: a Connection belongs to the executor it was dialled on,
// which must run its handlers one at a time. One reader at a time; any number
// of writers (whole messages are serialised). Signals may fire from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/run_signal.h"
#include "net/address_rule.h"
#include "net/answer_budget.h"
#include "net/lookup_pool.h"
#include "net/slots.h"
#include "net/tls_context.h"
#include "nostr/connection_options.h"

namespace quorvel::nostr {

struct DialOptions : ConnectionOptions {
  // When not zero, the name lookup has this long of its own, and
  // handshakeTimeout counts from its answer (connect to upgrade).
  std::chrono::nanoseconds lookupTimeout = std::chrono::nanoseconds::zero();
  // With no data for half this long the relay is pinged, with none by the
  // whole of it the connection fails. Zero: no pings, no limit.
  std::chrono::nanoseconds idleTimeout = std::chrono::minutes(2);
  // Whose name lookup it is: pool relays never hold up the operator's own.
  net::LookupLane lookupLane = net::LookupLane::Operator;
  // Within the pool's lane: whose share the lookup uses, and its priority.
  net::LookupHint lookupHint;
  // The largest message read; a larger one fails the read (status 1009).
  size_t maxMessage = kMaxMessageBytes;
  // The most bytes of the upgrade answer read (status line, headers, any
  // body): past it the dial fails with "upgrade answer over <n> bytes",
  // however the answer is shaped (an endless header, chunk header or
  // trailer, a large body of a refusal).
  size_t maxHandshakeRead = net::kMaxAnswerBytes;
  // The most bytes read over the whole connection, the upgrade answer,
  // control frames and messages included; past it a read fails (ReadError:
  // "relay sent over <n> bytes"). The largest value: no limit.
  size_t maxRead = std::numeric_limits<size_t>::max();
  // At most this many control frames (pings, pongs, close) within each
  // controlWindow; the next one ends the connection (ReadError: "relay sent
  // over <n> control frames in <window>"). Zero: no limit.
  size_t maxControlFrames = 0;
  std::chrono::nanoseconds controlWindow = std::chrono::seconds(10);
  // Written messages are masked through a buffer of this many bytes (at
  // least 16); a longer message goes out in several writes.
  size_t writeBuffer = 4096;
  // TLS buffers are freed while empty: for the many publish-only connections.
  bool lean = false;
  // TCP keep-alive; a connection that never lives a minute has no use for it.
  bool keepAlive = true;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;

  const boost::asio::any_io_executor& Executor() const { return ex_; }

  // Writes one text message; fails with "context canceled" when `signal`
  // fires (which also ends the connection), "use of closed connection" after
  // an abort, or the write's error. `text` is borrowed until it returns.
  boost::asio::awaitable<base::Result<void>> WriteMessage(const base::RunSignal& signal, std::string_view text);
  // Reads one whole message into `buf`.
  virtual boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> Read(
      boost::beast::flat_buffer& buf) = 0;
  // Reads the next bytes of the current message (at most the buffer's size)
  // into `buf`; MessageDone tells whether they ended it.
  virtual boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> ReadSome(
      boost::asio::mutable_buffer buf) = 0;
  virtual bool MessageDone() const = 0;
  // The error a failed read means, with the peer's close code and reason,
  // or the read limit or control-frame rate the peer went past.
  base::Error ReadError(const boost::system::error_code& ec) const;
  // Called for each control frame the peer sends (pings, pongs, close).
  void OnControlFrame(std::function<void()> callback) { onControl_ = std::move(callback); }
  // Closes with status 1000, waiting at most the close timeout for the peer,
  // then closes the socket. A second call does nothing.
  boost::asio::awaitable<void> Close();
  // Ends the connection at once: every operation in flight fails.
  void Abort();
  // Registers an Abort for when `signal` fires.
  base::RunSignal::Registration AbortOn(const base::RunSignal& signal);
  // True once Close or Abort has started.
  bool Closed() const { return closed_; }
  void MarkClosed() { closed_ = true; }

 protected:
  Connection(boost::asio::any_io_executor ex, std::shared_ptr<net::TlsContext> tls)
      : ex_(std::move(ex)), tlsContext_(std::move(tls)), writeLock_(ex_, 1) {}

  virtual boost::asio::awaitable<boost::system::error_code> writeText(std::string_view text) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> closeFrame() = 0;
  virtual boost::beast::websocket::close_reason closeReason() const = 0;
  virtual void closeSocket() = 0;
  // Counts a control frame against the rate, then tells OnControlFrame's callback.
  void controlFrame();

 private:
  friend boost::asio::awaitable<base::Result<std::shared_ptr<Connection>>> Dial(const base::RunSignal&,
                                                                                std::string_view, const DialOptions&);
  boost::asio::any_io_executor ex_;
  // Outlives the stream that uses it (members of the derived class go first).
  std::shared_ptr<net::TlsContext> tlsContext_;
  bool closed_ = false;
  std::chrono::steady_clock::duration closeTimeout_ = kCloseTimeout;
  // Whole messages are written one at a time; Abort ends every wait for it.
  net::Slots writeLock_;
  std::function<void()> onControl_;
  // The read limit (DialOptions::maxRead), named by ReadError.
  size_t maxRead_ = std::numeric_limits<size_t>::max();
  // The control-frame rate and the frames of the current window; only on
  // connections that limit it.
  struct ControlRate {
    size_t max;
    std::chrono::steady_clock::duration window;
    std::chrono::steady_clock::time_point windowStart;
    size_t frames = 0;
  };
  std::unique_ptr<ControlRate> controlRate_;
  // Why the connection was ended from inside (a control-frame flood).
  std::optional<base::Error> failure_;
};

// Dials a ws or wss URL on the calling coroutine's executor. Errors read
// "dial <url>: <cause>"; the cause is "context canceled" once the signal
// fires and "context deadline exceeded" past the handshake limit. `url` and
// `options` are borrowed until the coroutine returns.
boost::asio::awaitable<base::Result<std::shared_ptr<Connection>>> Dial(const base::RunSignal& signal,
                                                                       std::string_view url,
                                                                       const DialOptions& options);

// A connection with no peer, for the fuzz target's offline client.
std::shared_ptr<Connection> UnconnectedForFuzzing(const boost::asio::any_io_executor& ex);

}  // namespace quorvel::nostr
