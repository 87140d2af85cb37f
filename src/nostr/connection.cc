#include "nostr/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/duration.h"
#include "base/format.h"
#include "net/coro.h"
#include "net/dial.h"
#include "net/read_budget.h"
#include "net/server_url.h"
#include "net/tls_connect.h"
#include "nostr/text_frames_as_binary.h"
#include "nostr/traffic.h"

namespace quorvel::nostr {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using boost::system::error_code;

namespace {

template <typename WebSocket>
class Conn final : public Connection {
 public:
  template <typename... Args>
  Conn(asio::any_io_executor ex, std::shared_ptr<net::TlsContext> tls, Args&&... args)
      : Connection(std::move(ex), std::move(tls)), ws(std::forward<Args>(args)...) {
    // The stream is a member: the callback cannot outlive the connection.
    ws.control_callback([this](websocket::frame_type, beast::string_view) { controlFrame(); });
  }

  WebSocket ws;

  // The read budget under the WebSocket layer.
  auto& budget() { return ws.next_layer().next_layer(); }

  // The stream's own awaitables, returned as they are: no coroutine frame of
  // their own stays allocated while a read waits.
  asio::awaitable<std::tuple<error_code, size_t>> Read(beast::flat_buffer& buf) override {
    return ws.async_read(buf, net::kTupleAwaitable);
  }
  asio::awaitable<std::tuple<error_code, size_t>> ReadSome(asio::mutable_buffer buf) override {
    return ws.async_read_some(buf, net::kTupleAwaitable);
  }
  bool MessageDone() const override { return ws.is_message_done(); }

 protected:
  asio::awaitable<error_code> writeText(std::string_view text) override {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), net::kTupleAwaitable);
    CountBytesOut(n);
    co_return ec;
  }
  asio::awaitable<error_code> closeFrame() override {
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, net::kTupleAwaitable);
    co_return ec;
  }
  websocket::close_reason closeReason() const override { return ws.reason(); }
  void closeSocket() override {
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

// Text frames are relabelled binary below the WebSocket layer, so a frame that
// is not UTF-8 costs only itself (text_frames_as_binary.h). Below that, every
// byte the WebSocket layer reads (the upgrade answer, control frames and
// messages) counts against the connection's read budget (read_budget.h):
// Beast's own limits bound a message, but not the upgrade answer's chunk
// framing and trailers (read into a buffer that grows as they do), nor the
// pings it answers on its own.
using PlainWebSocket = websocket::stream<TextFramesAsBinary<net::ReadBudget<beast::tcp_stream>>>;
using TlsWebSocket =
    websocket::stream<TextFramesAsBinary<net::ReadBudget<beast::ssl_stream<beast::tcp_stream>>>>;

// Gives the WebSocket the handshake deadline (and no idle limit yet),
// refuses compression and sets the message limit.
template <typename WebSocket>
void configureWebSocket(WebSocket& ws, std::chrono::steady_clock::duration handshakeLeft, const DialOptions& o) {
  websocket::stream_base::timeout t;
  t.handshake_timeout = handshakeLeft;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  websocket::permessage_deflate pmd;
  pmd.client_enable = false;
  ws.set_option(pmd);
  ws.read_message_max(o.maxMessage);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(std::max<size_t>(o.writeBuffer, 16));
}

// After the handshake: the handshake limit becomes the closing handshake's,
// and a relay that stops sending, between messages or inside one, is pinged
// after half the idle limit and dropped after the whole of it: a quiet but
// live relay answers the ping, a stalled one cannot hold the connection.
template <typename WebSocket>
void setRunningLimits(WebSocket& ws, std::chrono::steady_clock::duration closeLimit,
                      std::chrono::steady_clock::duration idleLimit) {
  websocket::stream_base::timeout t;
  t.handshake_timeout = closeLimit;
  t.idle_timeout = idleLimit > std::chrono::steady_clock::duration::zero() ? idleLimit
                                                                            : websocket::stream_base::none();
  t.keep_alive_pings = idleLimit > std::chrono::steady_clock::duration::zero();
  ws.set_option(t);
}

}  // namespace

void Connection::Abort() {
  closeSocket();
  writeLock_.Clear();
}

base::RunSignal::Registration Connection::AbortOn(const base::RunSignal& signal) {
  return signal.OnFire([self = shared_from_this()] { asio::post(self->ex_, [self] { self->Abort(); }); });
}

asio::awaitable<base::Result<void>> Connection::WriteMessage(const base::RunSignal& signal, std::string_view text) {
  if (signal.Fired()) co_return base::Fail(net::CanceledError());
  auto self = shared_from_this();
  auto guard = AbortOn(signal);
  if (!co_await writeLock_.Acquire(std::chrono::steady_clock::time_point::max())) {
    co_return base::Fail(signal.Fired() ? net::CanceledError() : base::Error::New("use of closed connection"));
  }
  error_code ec = co_await writeText(text);
  writeLock_.Release();
  if (signal.Fired()) co_return base::Fail(net::CanceledError());
  if (ec) co_return base::Fail(base::Error::FromCode(ec));
  co_return base::Ok();
}

void Connection::controlFrame() {
  if (ControlRate* rate = controlRate_.get(); rate && !failure_) {
    auto now = std::chrono::steady_clock::now();
    if (now - rate->windowStart >= rate->window) {
      rate->windowStart = now;
      rate->frames = 0;
    }
    if (++rate->frames > rate->max) {
      failure_ = base::Error::New(base::Format("relay sent over %d control frames in %s", rate->max,
                                               base::FormatDuration(rate->window)));
      // Not from inside the read that called us: the read fails once it
      // resumes after the abort.
      asio::post(ex_, [self = shared_from_this()] { self->Abort(); });
    }
  }
  if (onControl_) onControl_();
}

base::Error Connection::ReadError(const error_code& ec) const {
  if (failure_) return *failure_;
  if (ec == asio::error::message_size) return base::Error::New(base::Format("relay sent over %d bytes", maxRead_));
  if (ec == websocket::error::closed) {
    auto reason = closeReason();
    if (reason.reason.empty()) return base::Error::FromCode(ec, base::Format("websocket: close %d", reason.code));
    return base::Error::FromCode(
        ec, base::Format("websocket: close %d %s", reason.code, std::string_view(reason.reason)));
  }
  return base::Error::FromCode(ec);
}

asio::awaitable<void> Connection::Close() {
  auto self = shared_from_this();
  if (closed_) co_return;
  closed_ = true;
  // A stalled peer cannot hold us: past the close limit the socket is closed,
  // which also ends a write we may be queued behind.
  auto closeLimit = std::make_shared<asio::steady_timer>(ex_);
  closeLimit->expires_after(closeTimeout_);
  // The timer's handler does not keep the connection: once closed, it is
  // freed as soon as its owner lets go, not when the cancelled wait has run.
  closeLimit->async_wait([weak = weak_from_this()](error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->Abort();
  });
  if (co_await writeLock_.Acquire(closeLimit->expiry())) {
    co_await closeFrame();
    writeLock_.Release();
  }
  closeLimit->cancel();
  closeSocket();
}

asio::awaitable<base::Result<std::shared_ptr<Connection>>> Dial(const base::RunSignal& signal, std::string_view url,
                                                                const DialOptions& options) {
  auto fail = [&](const base::Error& cause) { return base::Fail(base::Errorf("dial %s: %w", url, cause)); };
  auto addr = net::ParseServerURL(url, "ws", "wss", "malformed ws or wss URL");
  if (!addr) co_return fail(addr.error());
  if (signal.Fired()) co_return fail(net::CanceledError());
  auto ex = co_await asio::this_coro::executor;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.handshakeTimeout);
  const bool ownLookupLimit = options.lookupTimeout > std::chrono::nanoseconds::zero();
  const auto lookupDeadline =
      ownLookupLimit ? std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.lookupTimeout)
                     : deadline;

  // A numeric address (every loopback test relay, and pool relays named by
  // address) needs no lookup, and so no coroutine of its own.
  // (An if, not a conditional expression: GCC 12 mishandles the lifetime of
  // a co_await's result inside one.)
  base::Result<net::Endpoints> endpoints = base::Fail(base::Error::New("no lookup"));
  if (net::IsAddressLiteral(addr->host)) {
    endpoints = net::LiteralEndpoints(addr->host, addr->port, options.addressRule);
  } else {
    endpoints = co_await net::Resolve(signal, addr->host, addr->port, lookupDeadline, options.addressRule,
                                      options.lookupLane, options.lookupHint);
  }
  if (!endpoints) co_return fail(endpoints.error());
  if (ownLookupLimit) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.handshakeTimeout);
  }

  std::shared_ptr<Connection> conn;
  beast::tcp_stream* tcpStream = nullptr;
  TlsWebSocket* tlsWs = nullptr;
  PlainWebSocket* plainWs = nullptr;
  net::ReadBudget<beast::ssl_stream<beast::tcp_stream>>* tlsBudget = nullptr;
  net::ReadBudget<beast::tcp_stream>* plainBudget = nullptr;
  if (addr->tls) {
    auto tlsContext = options.tls ? options.tls : net::SharedClientTlsContext();
    auto c = std::make_shared<Conn<TlsWebSocket>>(ex, tlsContext, ex, *tlsContext);
    tcpStream = &beast::get_lowest_layer(c->ws);
    tlsWs = &c->ws;
    tlsBudget = &c->budget();
    conn = c;
  } else {
    auto c = std::make_shared<Conn<PlainWebSocket>>(ex, nullptr, ex);
    tcpStream = &beast::get_lowest_layer(c->ws);
    plainWs = &c->ws;
    plainBudget = &c->budget();
    conn = c;
  }
  conn->maxRead_ = options.maxRead;
  if (options.maxControlFrames > 0) {
    conn->controlRate_ = std::make_unique<Connection::ControlRate>(Connection::ControlRate{
        options.maxControlFrames,
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.controlWindow),
        std::chrono::steady_clock::now()});
  }

  // From here every step ends early when the signal fires (the socket is
  // closed under it) or the deadline passes (the stream's own expiry).
  auto reg = conn->AbortOn(signal);
  // The upgrade answer gets the smaller of its own limit and the
  // connection's; the connection's is what is left of it afterwards.
  auto budgetLeft = [&] { return tlsWs ? tlsBudget->Left() : plainBudget->Left(); };
  auto setBudget = [&](size_t left) { tlsWs ? tlsBudget->SetLeft(left) : plainBudget->SetLeft(left); };
  const size_t handshakeRead = std::min(options.maxHandshakeRead, options.maxRead);
  setBudget(handshakeRead);
  auto stepError = [&](const error_code& ec) {
    if (signal.Fired()) return fail(net::CanceledError());
    if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline) return fail(net::DeadlineError());
    return fail(base::Error::FromCode(ec));
  };

  tcpStream->expires_at(deadline);
  {
    auto [ec, ep] = co_await tcpStream->async_connect(*endpoints, net::kTupleAwaitable);
    if (ec || signal.Fired()) co_return stepError(ec);
  }
  // A relay that vanished without closing is noticed within minutes.
  if (options.keepAlive) net::SetKeepAlive(tcpStream->socket());

  if (tlsWs) {
    error_code ec = co_await net::TlsClientHandshake(tlsBudget->next_layer(), addr->host, deadline, options.lean);
    if (ec || signal.Fired()) co_return stepError(ec);
  }
  tcpStream->expires_never();

  // The stream's own awaitable, with no coroutine frame of its own beside
  // Dial's while the handshake waits.
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) co_return stepError(beast::error::timeout);
  auto handshake = [&](auto& ws) {
    configureWebSocket(ws, left, options);
    return ws.async_handshake(addr->hostHeader, addr->target, net::kTupleAwaitable);
  };
  error_code ec;
  if (tlsWs) std::tie(ec) = co_await handshake(*tlsWs);
  else std::tie(ec) = co_await handshake(*plainWs);
  if (ec == asio::error::message_size && !signal.Fired()) {
    co_return fail(base::Error::New(base::Format("upgrade answer over %d bytes", handshakeRead)));
  }
  if (ec || signal.Fired()) co_return stepError(ec);
  // What the upgrade answer (and any frame bytes read with it) left of the
  // connection's budget; an unlimited connection stays unlimited.
  const bool unlimited = options.maxRead == std::numeric_limits<size_t>::max();
  setBudget(unlimited ? options.maxRead : options.maxRead - (handshakeRead - budgetLeft()));

  auto closeLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.closeTimeout);
  auto idleLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.idleTimeout);
  conn->closeTimeout_ = closeLimit;
  if (tlsWs) setRunningLimits(*tlsWs, closeLimit, idleLimit);
  else setRunningLimits(*plainWs, closeLimit, idleLimit);
  co_return conn;
}

std::shared_ptr<Connection> UnconnectedForFuzzing(const asio::any_io_executor& ex) {
  return std::make_shared<Conn<PlainWebSocket>>(ex, nullptr, ex);
}

}  // namespace quorvel::nostr
