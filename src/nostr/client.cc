#include "nostr/client.h"

#include <simdjson.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdlib>
#include <utility>

#include "base/duration.h"
#include "base/format.h"
#include "base/json_write.h"
#include "net/coro.h"
#include "nostr/connection.h"
#include "nostr/traffic.h"

namespace quorvel::nostr {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// The watch of a listening connection for a relay that sends bytes but never
// a whole message: the stream's own idle limit counts any byte as life, this
// one counts only complete messages and control frames (the answers to its
// pings). Shared by the listener and the timer task.
struct MessageWatch {
  explicit MessageWatch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point lastAlive = std::chrono::steady_clock::now();
  bool stopped = false;  // the listener has ended
  bool expired = false;  // the limit passed and the connection was aborted
};

// Aborts `conn` once `limit` passes without a sign of life in `watch`.
asio::awaitable<void> watchMessages(std::shared_ptr<MessageWatch> watch, std::shared_ptr<Connection> conn,
                                    std::chrono::steady_clock::duration limit) {
  while (!watch->stopped) {
    watch->timer.expires_at(watch->lastAlive + limit);
    co_await watch->timer.async_wait(net::kTupleAwaitable);
    if (watch->stopped) co_return;
    if (std::chrono::steady_clock::now() >= watch->lastAlive + limit) {
      watch->expired = true;
      conn->Abort();
      co_return;
    }
  }
}

}  // namespace

Client::Client(std::string url, std::shared_ptr<Connection> conn, bool ignoreEvents,
               std::chrono::nanoseconds idleTimeout)
    : URL(std::move(url)),
      Events(conn->Executor(), kEventsCapacity),
      Notices(conn->Executor(), kNoticesCapacity),
      OKs(conn->Executor(), kOKsCapacity),
      impl_(std::move(conn)),
      ignoreEvents_(ignoreEvents),
      idleTimeout_(idleTimeout) {}

Client::~Client() {
  // Whatever is still in flight holds the connection itself; the socket goes
  // with the client.
  impl_->MarkClosed();
  impl_->Abort();
}

// The connecting coroutine. Connect is a plain function in front of it that
// copies its arguments in: g++ 12 mishandles default arguments of coroutines.
asio::awaitable<base::Result<std::shared_ptr<Client>>> connectClient(const base::RunSignal& signal, std::string url,
                                                                    ClientOptions options) {
  DialOptions dial;
  static_cast<ConnectionOptions&>(dial) = options;
  dial.idleTimeout = options.idleTimeout;
  dial.maxMessage = kMaxMessageBytes;
  dial.maxControlFrames = options.maxControlFrames;
  dial.controlWindow = options.controlWindow;
  auto conn = co_await Dial(signal, url, std::move(dial));
  if (!conn) co_return base::Fail(conn.error());
  co_return std::shared_ptr<Client>(new Client(url, *conn, options.ignoreEvents, options.idleTimeout));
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
  auto conn = impl_;
  co_return co_await conn->WriteMessage(signal, msg);
}

asio::awaitable<base::Result<void>> Client::Unsubscribe(const base::RunSignal& signal, std::string subID) {
  std::string msg = "[\"CLOSE\",";
  base::AppendWireJsonString(msg, subID);
  msg += ']';
  subscriptions_.erase(subID);
  storedEnded_.erase(subID);
  auto conn = impl_;
  co_return co_await conn->WriteMessage(signal, msg);
}

asio::awaitable<base::Result<void>> Client::Publish(const base::RunSignal& signal, const Event& ev) {
  std::string msg = "[\"EVENT\",";
  AppendEventJson(msg, ev);
  msg += ']';
  auto conn = impl_;
  co_return co_await conn->WriteMessage(signal, msg);
}

asio::awaitable<base::Error> Client::Listen(const base::RunSignal& signal) {
  auto conn = impl_;  // the connection outlives this read even if the client goes
  // The client may be released while a read is in flight, and a read that
  // had already completed is resumed after that: the queues are reached only
  // through a fresh lock of this weak reference.
  std::weak_ptr<Client> self = weak_from_this();
  auto guard = conn->AbortOn(signal);
  auto ex = co_await asio::this_coro::executor;

  std::shared_ptr<MessageWatch> watch;
  auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(idleTimeout_);
  if (limit > std::chrono::steady_clock::duration::zero()) {
    watch = std::make_shared<MessageWatch>(ex);
    conn->OnControlFrame([w = std::weak_ptr<MessageWatch>(watch)] {
      if (auto live = w.lock()) live->lastAlive = std::chrono::steady_clock::now();
    });
    asio::co_spawn(ex, watchMessages(watch, conn, limit), asio::detached);
  }
  struct StopWatch {
    std::shared_ptr<MessageWatch> watch;
    ~StopWatch() {
      if (!watch) return;
      watch->stopped = true;
      watch->timer.cancel();
    }
  } stopWatch{watch};

  beast::flat_buffer buf;
  simdjson::dom::parser parser;
  const bool wantEvents = !ignoreEvents_;
  for (;;) {
    buf.clear();
    auto [ec, n] = co_await conn->Read(buf);
    CountBytesIn(n);
    if (signal.Fired()) co_return net::CanceledError();
    auto client = self.lock();
    if (!client) co_return base::Error::New("use of released client");
    // Silence and a trickle end the same way, whichever limit noticed first.
    if ((watch && watch->expired) || ec == beast::error::timeout) {
      co_return base::Error::New("no complete message for " + base::FormatDuration(idleTimeout_));
    }
    if (ec) co_return conn->ReadError(ec);
    if (watch) watch->lastAlive = std::chrono::steady_clock::now();
    auto data = buf.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (auto closed = client->take(DecodeRelayMessage(parser, text, wantEvents))) co_return *closed;
  }
}

std::optional<base::Error> Client::take(RelayMessage msg) {
  // Offered without waiting: a full queue drops the item.
  if (auto* ev = std::get_if<EventMessage>(&msg)) {
    Events.try_send(error_code{}, std::move(ev->event));
  } else if (auto* ok = std::get_if<OKResponse>(&msg)) {
    OKs.try_send(error_code{}, std::move(*ok));
  } else if (auto* notice = std::get_if<NoticeMessage>(&msg)) {
    Notices.try_send(error_code{}, std::move(notice->text));
  } else if (auto* eose = std::get_if<EndOfStoredMessage>(&msg)) {
    if (subscriptions_.contains(eose->subscription)) storedEnded_.insert(std::move(eose->subscription));
  } else if (auto* closed = std::get_if<ClosedMessage>(&msg)) {
    // The relay will send nothing more for it on this connection, so the
    // reader treats it like a lost connection.
    if (subscriptions_.contains(closed->subscription)) {
      return base::Error::New(
          base::Format("subscription %s closed by relay: %s", closed->subscription, closed->reason));
    }
  }
  return std::nullopt;
}

void FuzzRelayMessage(std::string_view message) {
  static asio::io_context io;
  static simdjson::dom::parser parser;
  Client c("ws://fuzz.example", UnconnectedForFuzzing(io.get_executor()), false);
  c.subscriptions_.insert("quorvel");
  (void)c.take(DecodeRelayMessage(parser, message, true));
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
  auto conn = impl_;
  co_await conn->Close();
}

}  // namespace quorvel::nostr
