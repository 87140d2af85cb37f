#include "nostr/publish_once.h"

#include <boost/beast/websocket/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>

#include <optional>
#include <variant>

#include "base/format.h"
#include "nostr/connection.h"
#include "nostr/relay_message.h"

namespace quorvel::nostr {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// A buffer that grew past this is dropped after its message, so a relay that
// sent one large message does not keep its size allocated.
constexpr size_t kKeptBufferBytes = 4096;
// The longest "OK" message parsed: an event id, a flag and a short reason.
constexpr size_t kMaxOKBytes = 4096;

}  // namespace

std::optional<PublishOnceResult> AnswerFor(std::string_view message, std::string_view eventID) {
  if (message.size() > kMaxOKBytes || PeekMessageType(message) != "OK") return std::nullopt;
  if (message.find(eventID) == std::string_view::npos) return std::nullopt;
  // A parser of its own, released with this call: it never keeps memory.
  simdjson::dom::parser parser;
  auto decoded = DecodeRelayMessage(parser, message, false);
  auto* ok = std::get_if<OKResponse>(&decoded);
  if (!ok || ok->EventID != eventID) return std::nullopt;
  PublishOnceResult r;
  r.outcome = ok->Accepted ? PublishOnceResult::Outcome::Accepted : PublishOnceResult::Outcome::Rejected;
  r.detail = std::move(ok->Message);
  return r;
}

asio::awaitable<void> PublishOnce(const base::RunSignal& signal, std::string url,
                                  std::shared_ptr<const std::string> message, std::string eventID,
                                  PublishOnceOptions options, std::function<void(const PublishOnceResult&)> report) {
  auto failed = [&](std::string why) {
    report(PublishOnceResult{PublishOnceResult::Outcome::Failed, std::move(why)});
  };
  DialOptions dial;
  dial.handshakeTimeout = options.handshakeTimeout;
  dial.closeTimeout = options.closeTimeout;
  dial.idleTimeout = std::chrono::nanoseconds::zero();  // the caller's signal bounds the wait
  dial.tls = options.tls;
  dial.addressRule = options.addressRule;
  dial.lookupLane = net::LookupLane::Pool;
  // The read limit is the buffer's (below): a message over it fails the read
  // at once, where the stream's own message limit would first wait for a
  // closing handshake that a hostile relay never completes.
  dial.maxMessage = std::max<size_t>(options.maxRead, 1 << 20);
  dial.lean = true;
  auto dialled = co_await Dial(signal, url, std::move(dial));
  if (!dialled) {
    failed(dialled.error().Text());
    co_return;
  }
  std::shared_ptr<Connection> conn = *dialled;
  auto abortOnSignal = conn->AbortOn(signal);

  if (auto sent = co_await conn->WriteMessage(signal, *message); !sent) {
    failed(sent.error().Text());
    conn->Abort();
    co_return;
  }

  std::optional<PublishOnceResult> answer;
  size_t read = 0;
  beast::flat_buffer buf(options.maxRead);
  while (!answer) {
    auto [ec, n] = co_await conn->Read(buf);
    if (signal.Fired()) {
      failed(base::kCanceledText);
      break;
    }
    if (ec == beast::websocket::error::buffer_overflow) {
      failed(base::Format("relay sent over %d bytes", options.maxRead));
      break;
    }
    if (ec) {
      failed(conn->ReadError(ec).Text());
      break;
    }
    read += n;
    if (read > options.maxRead) {
      failed(base::Format("relay sent over %d bytes", options.maxRead));
      break;
    }
    auto data = buf.cdata();
    answer = AnswerFor(std::string_view(static_cast<const char*>(data.data()), data.size()), eventID);
    buf.clear();
    if (buf.capacity() > kKeptBufferBytes) buf = beast::flat_buffer(options.maxRead);
  }
  if (!answer) {
    // A relay that failed gets no closing handshake: a hostile one would
    // hold the connection for the whole close limit.
    conn->Abort();
    co_return;
  }
  report(*answer);
  co_await conn->Close();
}

}  // namespace quorvel::nostr
