#include "nostr/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/json_decode.h"
#include "base/json_write.h"
#include "net/dial.h"
#include "net/server_url.h"
#include "nostr/text_frames_as_binary.h"

namespace quorvel::nostr {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTupleAwaitable = asio::as_tuple(asio::use_awaitable);

base::Error canceledError() { return base::Error::New(base::kCanceledText); }
base::Error deadlineError() { return base::Error::New(base::kDeadlineText); }

// The parts of a ws or wss URL that dialing needs.
using RelayAddress = net::ServerAddress;

base::Result<RelayAddress> parseRelayURL(std::string_view url) {
  return net::ParseServerURL(url, "ws", "wss", "malformed ws or wss URL");
}

// A waiter in the write lock's line.
struct LockWaiter {
  explicit LockWaiter(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool granted = false;
};

}  // namespace

// The connection behind a Client, shared by the operations in flight so that
// a posted abort or a late completion never touches freed memory.
struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  Impl(asio::any_io_executor executor, std::shared_ptr<ssl::context> tls)
      : ex(std::move(executor)), tlsContext(std::move(tls)) {}
  virtual ~Impl() = default;

  asio::any_io_executor ex;
  // Outlives the stream that uses it (members of the derived class go first).
  std::shared_ptr<ssl::context> tlsContext;
  bool closed = false;    // Disconnect has started
  bool ignoreEvents = false;  // "EVENT" messages are dropped unread
  std::chrono::steady_clock::duration closeTimeout = std::chrono::seconds(3);
  bool writing = false;   // the write lock is held
  std::deque<std::shared_ptr<LockWaiter>> waiters;

  virtual asio::awaitable<error_code> writeText(std::string_view text) = 0;
  virtual asio::awaitable<std::tuple<error_code, size_t>> read(beast::flat_buffer& buf) = 0;
  virtual asio::awaitable<error_code> closeFrame() = 0;
  virtual websocket::close_reason closeReason() const = 0;
  // Closes the TCP socket: every operation in flight ends with an error.
  virtual void closeSocket() = 0;

  // Ends the connection at once: used when a caller's signal fires.
  void abort() {
    closeSocket();
    for (auto& w : waiters) w->timer.cancel();
  }

  // Registers an abort of this connection for when `signal` fires.
  base::RunSignal::Registration abortOn(const base::RunSignal& signal) {
    return signal.OnFire([self = shared_from_this()] { asio::post(self->ex, [self] { self->abort(); }); });
  }

  // Takes the write lock, waiting at most until `deadline`; false when the
  // wait ended without it (deadline, or an abort).
  asio::awaitable<bool> lock(std::chrono::steady_clock::time_point deadline) {
    if (!writing) {
      writing = true;
      co_return true;
    }
    auto w = std::make_shared<LockWaiter>(ex);
    w->timer.expires_at(deadline);
    waiters.push_back(w);
    co_await w->timer.async_wait(kTupleAwaitable);
    if (w->granted) co_return true;
    std::erase(waiters, w);
    co_return false;
  }

  // Hands the write lock to the first waiter, or frees it.
  void unlock() {
    if (!waiters.empty()) {
      auto w = waiters.front();
      waiters.pop_front();
      w->granted = true;
      w->timer.cancel();
      return;
    }
    writing = false;
  }

  asio::awaitable<base::Result<void>> writeMessage(const base::RunSignal& signal, std::string text) {
    if (signal.Fired()) co_return base::Fail(canceledError());
    auto self = shared_from_this();
    auto guard = abortOn(signal);
    if (!co_await lock(std::chrono::steady_clock::time_point::max())) {
      co_return base::Fail(signal.Fired() ? canceledError() : base::Error::New("use of closed connection"));
    }
    error_code ec = co_await writeText(text);
    unlock();
    if (signal.Fired()) co_return base::Fail(canceledError());
    if (ec) co_return base::Fail(base::Error::FromCode(ec));
    co_return base::Ok();
  }
};

namespace {

template <typename WebSocket>
struct Conn final : Client::Impl {
  template <typename... Args>
  Conn(asio::any_io_executor ex, std::shared_ptr<ssl::context> tls, Args&&... args)
      : Impl(std::move(ex), std::move(tls)), ws(std::forward<Args>(args)...) {}

  WebSocket ws;

  asio::awaitable<error_code> writeText(std::string_view text) override {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), kTupleAwaitable);
    co_return ec;
  }
  asio::awaitable<std::tuple<error_code, size_t>> read(beast::flat_buffer& buf) override {
    co_return co_await ws.async_read(buf, kTupleAwaitable);
  }
  asio::awaitable<error_code> closeFrame() override {
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, kTupleAwaitable);
    co_return ec;
  }
  websocket::close_reason closeReason() const override { return ws.reason(); }
  void closeSocket() override {
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

// Text frames are relabelled binary below the WebSocket layer, so a frame that
// is not UTF-8 costs only itself (text_frames_as_binary.h).
using PlainWebSocket = websocket::stream<TextFramesAsBinary<beast::tcp_stream>>;
using TlsWebSocket = websocket::stream<TextFramesAsBinary<beast::ssl_stream<beast::tcp_stream>>>;

// What one dial step reports: a socket error, or the end of the step by the
// caller's signal or the handshake deadline.
struct DialState {
  bool canceled = false;
  bool expired = false;
};

base::Error dialCause(const DialState& st, const error_code& ec) {
  if (st.canceled) return canceledError();
  if (st.expired) return deadlineError();
  return base::Error::FromCode(ec);
}

// Gives the WebSocket the handshake deadline (and no idle limit: a quiet relay
// is not a dead one; TCP keep-alive finds dead ones), refuses compression and
// sets the message limit.
template <typename WebSocket>
void configureWebSocket(WebSocket& ws, std::chrono::steady_clock::duration handshakeLeft) {
  websocket::stream_base::timeout t;
  t.handshake_timeout = handshakeLeft;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  websocket::permessage_deflate pmd;
  pmd.client_enable = false;
  ws.set_option(pmd);
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
}

}  // namespace

std::string EncodeFilter(const Filter& f) {
  std::string out = "{";
  bool first = true;
  auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    base::AppendWireJsonString(out, k);
    out += ':';
  };
  auto strings = [&](const std::vector<std::string>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      base::AppendWireJsonString(out, list[i]);
    }
    out += ']';
  };
  // std::map iterates its keys in byte order, and every "#" key sorts before
  // the plain keys, which follow in their own byte order.
  for (const auto& [letter, values] : f.Tags) {
    key("#" + letter);
    strings(values);
  }
  if (!f.Authors.empty()) {
    key("authors");
    strings(f.Authors);
  }
  if (!f.IDs.empty()) {
    key("ids");
    strings(f.IDs);
  }
  if (!f.Kinds.empty()) {
    key("kinds");
    out += '[';
    for (size_t i = 0; i < f.Kinds.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(f.Kinds[i]);
    }
    out += ']';
  }
  if (f.Limit) {
    key("limit");
    out += std::to_string(*f.Limit);
  }
  if (f.Since) {
    key("since");
    out += std::to_string(*f.Since);
  }
  if (f.Until) {
    key("until");
    out += std::to_string(*f.Until);
  }
  out += '}';
  return out;
}

Client::Client(std::string url, std::shared_ptr<Impl> impl)
    : URL(std::move(url)),
      Events(impl->ex, kEventsCapacity),
      Notices(impl->ex, kNoticesCapacity),
      OKs(impl->ex, kOKsCapacity),
      impl_(std::move(impl)) {}

Client::~Client() {
  // Whatever is still in flight holds the connection itself; the socket goes
  // with the client.
  impl_->closed = true;
  impl_->abort();
}

// The connecting coroutine. Connect is a plain function in front of it that
// copies its arguments in: g++ 12 mishandles default arguments of coroutines.
asio::awaitable<base::Result<std::shared_ptr<Client>>> connectClient(const base::RunSignal& signal, std::string url,
                                                                    ClientOptions options) {
  auto fail = [&](const base::Error& cause) { return base::Fail(base::Errorf("dial %s: %w", url, cause)); };
  auto addr = parseRelayURL(url);
  if (!addr) co_return fail(addr.error());
  if (signal.Fired()) co_return fail(canceledError());
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.handshakeTimeout);

  auto endpoints = co_await net::Resolve(signal, addr->host, addr->port, deadline);
  if (!endpoints) co_return fail(endpoints.error());

  std::shared_ptr<Client::Impl> impl;
  beast::tcp_stream* tcpStream = nullptr;
  std::shared_ptr<ssl::context> tlsContext;
  if (addr->tls) {
    tlsContext = options.tls ? options.tls : net::SharedClientTlsContext();
    auto conn = std::make_shared<Conn<TlsWebSocket>>(ex, tlsContext, ex, *tlsContext);
    tcpStream = &beast::get_lowest_layer(conn->ws);
    impl = conn;
  } else {
    auto conn = std::make_shared<Conn<PlainWebSocket>>(ex, nullptr, ex);
    tcpStream = &beast::get_lowest_layer(conn->ws);
    impl = conn;
  }

  // From here every step ends early when the signal fires (the socket is
  // closed under it) or the deadline passes (the stream's own expiry).
  DialState st;
  auto reg = impl->abortOn(signal);
  auto stepError = [&](const error_code& ec) {
    if (signal.Fired()) st.canceled = true;
    else if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline) st.expired = true;
    return fail(dialCause(st, ec));
  };

  tcpStream->expires_at(deadline);
  {
    auto [ec, ep] = co_await tcpStream->async_connect(*endpoints, kTupleAwaitable);
    if (ec || signal.Fired()) co_return stepError(ec);
  }
  // A relay that vanished without closing is noticed within minutes.
  net::SetKeepAlive(tcpStream->socket());

  if (addr->tls) {
    auto& ws = static_cast<Conn<TlsWebSocket>&>(*impl).ws;
    auto& tls = ws.next_layer().next_layer();
    tls.set_verify_callback(ssl::host_name_verification(addr->host));
    error_code parseEc;
    asio::ip::make_address(addr->host, parseEc);
    // SNI carries host names only, never address literals.
    if (parseEc && !SSL_set_tlsext_host_name(tls.native_handle(), addr->host.c_str())) {
      co_return fail(base::Error::New("set server name"));
    }
    tcpStream->expires_at(deadline);
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, kTupleAwaitable);
    if (ec || signal.Fired()) co_return stepError(ec);
  }
  tcpStream->expires_never();

  auto handshake = [&](auto& ws) -> asio::awaitable<error_code> {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return beast::error::timeout;
    configureWebSocket(ws, left);
    auto [ec] = co_await ws.async_handshake(addr->hostHeader, addr->target, kTupleAwaitable);
    co_return ec;
  };
  error_code ec = addr->tls ? co_await handshake(static_cast<Conn<TlsWebSocket>&>(*impl).ws)
                            : co_await handshake(static_cast<Conn<PlainWebSocket>&>(*impl).ws);
  if (ec || signal.Fired()) co_return stepError(ec);

  // The handshake limit also bounds the closing handshake; Disconnect keeps
  // its own, shorter limit on top.
  auto closeLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.closeTimeout);
  // A relay that stops sending, between messages or inside one, is pinged
  // after half the idle limit and dropped after the whole of it: a quiet but
  // live relay answers the ping, a stalled one cannot hold the connection.
  auto idleLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.idleTimeout);
  auto relimit = [&](auto& ws) {
    websocket::stream_base::timeout t;
    t.handshake_timeout = closeLimit;
    t.idle_timeout = idleLimit;
    t.keep_alive_pings = true;
    ws.set_option(t);
  };
  impl->closeTimeout = closeLimit;
  if (addr->tls) relimit(static_cast<Conn<TlsWebSocket>&>(*impl).ws);
  else relimit(static_cast<Conn<PlainWebSocket>&>(*impl).ws);

  impl->ignoreEvents = options.ignoreEvents;
  co_return std::shared_ptr<Client>(new Client(url, impl));
}

asio::awaitable<base::Result<std::shared_ptr<Client>>> Connect(const base::RunSignal& signal, const std::string& url,
                                                              const ClientOptions& options) {
  return connectClient(signal, url, options);
}

asio::awaitable<base::Result<std::shared_ptr<Client>>> Connect(const base::RunSignal& signal,
                                                              const std::string& url) {
  return connectClient(signal, url, ClientOptions{});
}

asio::awaitable<base::Result<void>> Client::Subscribe(const base::RunSignal& signal, std::string subID,
                                                     std::vector<Filter> filters) {
  std::string msg = "[\"REQ\",";
  base::AppendWireJsonString(msg, subID);
  for (const auto& f : filters) {
    msg += ',';
    msg += EncodeFilter(f);
  }
  msg += ']';
  subscriptions_.insert(subID);
  co_return co_await impl_->writeMessage(signal, std::move(msg));
}

asio::awaitable<base::Result<void>> Client::Publish(const base::RunSignal& signal, const Event& ev) {
  std::string msg = "[\"EVENT\",";
  AppendEventJson(msg, ev);
  msg += ']';
  co_return co_await impl_->writeMessage(signal, std::move(msg));
}

namespace {

// Decodes one relay message and offers what it carries to the client's
// queues. Anything malformed or of another type is ignored.
void dispatch(Client& c, bool ignoreEvents, simdjson::dom::parser& parser, std::string_view text) {
  auto doc = base::json::Parse(parser, text);
  if (!doc) return;
  simdjson::dom::array msg;
  if (doc->get_array().get(msg) != simdjson::SUCCESS) return;
  size_t n = msg.size();
  if (n < 2) return;
  auto it = msg.begin();
  std::string_view type;
  if ((*it).get_string().get(type) != simdjson::SUCCESS) return;
  ++it;
  if (type == "EVENT") {
    if (n < 3 || ignoreEvents) return;
    ++it;  // the subscription id is not looked at
    auto ev = DecodeEvent(*it);
    if (!ev || !Valid(*ev)) return;
    c.Events.try_send(error_code{}, std::make_shared<const Event>(std::move(*ev)));
  } else if (type == "OK") {
    if (n < 4) return;
    OKResponse ok;
    std::string_view s;
    if ((*it).get_string().get(s) == simdjson::SUCCESS) ok.EventID = s;
    ++it;
    bool accepted = false;
    if ((*it).get_bool().get(accepted) == simdjson::SUCCESS) ok.Accepted = accepted;
    ++it;
    if ((*it).get_string().get(s) == simdjson::SUCCESS) ok.Message = s;
    c.OKs.try_send(error_code{}, std::move(ok));
  } else if (type == "NOTICE") {
    std::string_view s;
    if ((*it).get_string().get(s) != simdjson::SUCCESS) return;
    c.Notices.try_send(error_code{}, std::string(s));
  }
}

// When `text` is a "CLOSED" message for one of `subscriptions`, the error
// that ends reading: the relay will send nothing more for it on this
// connection, so the reader treats it like a lost connection.
std::optional<base::Error> closedSubscription(simdjson::dom::parser& parser, std::string_view text,
                                              const std::set<std::string>& subscriptions) {
  // Cheap test first: nearly every message is an event.
  if (text.find("CLOSED") == std::string_view::npos) return std::nullopt;
  auto doc = base::json::Parse(parser, text);
  if (!doc) return std::nullopt;
  simdjson::dom::array msg;
  if (doc->get_array().get(msg) != simdjson::SUCCESS || msg.size() < 2) return std::nullopt;
  std::string_view type, sub, why;
  if (msg.at(0).get_string().get(type) != simdjson::SUCCESS || type != "CLOSED") return std::nullopt;
  if (msg.at(1).get_string().get(sub) != simdjson::SUCCESS) return std::nullopt;
  if (!subscriptions.contains(std::string(sub))) return std::nullopt;
  if (msg.size() >= 3 && msg.at(2).get_string().get(why) != simdjson::SUCCESS) why = {};
  return base::Error::New(base::Format("subscription %s closed by relay: %s", sub, why));
}

}  // namespace

asio::awaitable<base::Error> Client::Listen(const base::RunSignal& signal) {
  auto impl = impl_;  // the connection outlives this read even if the client goes
  // The client may be released while a read is in flight, and a read that
  // had already completed is resumed after that: the queues are reached only
  // through a fresh lock of this weak reference.
  std::weak_ptr<Client> self = weak_from_this();
  auto guard = impl->abortOn(signal);
  beast::flat_buffer buf;
  simdjson::dom::parser parser;
  for (;;) {
    buf.clear();
    auto [ec, n] = co_await impl->read(buf);
    if (signal.Fired()) co_return canceledError();
    auto client = self.lock();
    if (!client) co_return base::Error::New("use of released client");
    if (ec == websocket::error::closed) {
      auto reason = impl->closeReason();
      if (reason.reason.empty()) co_return base::Error::FromCode(ec, base::Format("websocket: close %d", reason.code));
      co_return base::Error::FromCode(
          ec, base::Format("websocket: close %d %s", reason.code, std::string_view(reason.reason)));
    }
    if (ec) co_return base::Error::FromCode(ec);
    auto data = buf.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    dispatch(*client, impl->ignoreEvents, parser, text);
    if (auto closed = closedSubscription(parser, text, client->subscriptions_)) co_return *closed;
  }
}

void FuzzRelayMessage(std::string_view message) {
  static asio::io_context io;
  static simdjson::dom::parser parser;
  auto impl = std::make_shared<Conn<PlainWebSocket>>(io.get_executor(), nullptr, io.get_executor());
  Client c("ws://fuzz.example", impl);
  c.subscriptions_.insert("quorvel");
  dispatch(c, false, parser, message);
  (void)closedSubscription(parser, message, c.subscriptions_);
  while (c.Events.try_receive([](error_code, const Client::EventPtr& ev) {
    if (!ev || !Valid(*ev)) std::abort();
  })) {
  }
  while (c.Notices.try_receive([](error_code, const std::string&) {})) {
  }
  while (c.OKs.try_receive([](error_code, const OKResponse&) {})) {
  }
}

asio::awaitable<void> Client::Disconnect() {
  auto impl = impl_;
  if (impl->closed) co_return;
  impl->closed = true;
  // A stalled peer cannot hold us: past the close limit the socket is closed,
  // which also ends a write we may be queued behind.
  auto closeLimit = std::make_shared<asio::steady_timer>(impl->ex);
  closeLimit->expires_after(impl->closeTimeout);
  closeLimit->async_wait([impl](error_code ec) {
    if (!ec) impl->abort();
  });
  if (co_await impl->lock(closeLimit->expiry())) {
    co_await impl->closeFrame();
    impl->unlock();
  }
  closeLimit->cancel();
  impl->closeSocket();
}

asio::awaitable<bool> SleepFor(const base::RunSignal& signal, std::chrono::nanoseconds d) {
  if (signal.Fired()) co_return false;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  auto reg = signal.OnFire([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  co_await timer->async_wait(kTupleAwaitable);
  co_return !signal.Fired();
}

}  // namespace quorvel::nostr
