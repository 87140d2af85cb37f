#include "nostr/publish_once.h"

#include <simdjson.h>

#include <boost/asio/buffer.hpp>

#include <algorithm>

#include <optional>
#include <variant>

#include "nostr/connection.h"
#include "nostr/relay_message.h"
#include "nostr/traffic.h"

namespace quorvel::nostr {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// The longest "OK" message parsed: an event id, a flag and a short reason.
constexpr size_t kMaxOKBytes = 4096;
// A message's text is kept only up to kMaxOKBytes, so its string never grows
// much past this; a string that did anyway is dropped after its message.
constexpr size_t kKeptBufferBytes = kMaxOKBytes + 512;
// Bytes asked for per read: an "OK" for an event, with a short reason, fits.
constexpr size_t kReadPiece = 256;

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

namespace {

// The dial settings of a publish-only connection that writes `messageBytes`.
DialOptions publishDialOptions(const PublishOnceOptions& options, size_t messageBytes) {
  DialOptions dial;
  static_cast<ConnectionOptions&>(dial) = options;
  dial.lookupTimeout = options.lookupTimeout;
  dial.idleTimeout = std::chrono::nanoseconds::zero();  // the caller's signal bounds the wait
  dial.lookupLane = net::LookupLane::Pool;
  // Every byte read counts against one budget, from the first byte of the
  // upgrade answer on, control frames included: past it the connection fails
  // at once, where the stream's own message limit would first wait for a
  // closing handshake that a hostile relay never completes.
  dial.maxRead = options.maxRead;
  dial.maxHandshakeRead = options.maxRead;
  dial.lookupHint = {options.lookupShare, options.lookupFirst};
  dial.maxMessage = std::max<size_t>(options.maxRead, kMaxMessageBytes);
  // An honest relay pings a connection that lives seconds once or never; a
  // flood of empty pings would otherwise make this connection answer each of
  // tens of thousands (two bytes each) before the budget runs out.
  dial.maxControlFrames = options.maxControlFrames;
  dial.lean = true;
  dial.keepAlive = false;  // the caller's limit ends the connection long before a probe
  // The event is masked in one piece: one write, no more buffer than it needs.
  dial.writeBuffer = messageBytes;
  return dial;
}

}  // namespace

asio::awaitable<void> PublishOnce(const base::RunSignal& signal, std::string_view url, const std::string& message,
                                  std::string_view eventID, const PublishOnceOptions& options,
                                  const std::function<void(const PublishOnceResult&)>& report) {
  auto failed = [&](std::string why) {
    report(PublishOnceResult{PublishOnceResult::Outcome::Failed, std::move(why)});
  };
  auto dialled = co_await Dial(signal, url, publishDialOptions(options, message.size()));
  if (!dialled) {
    failed(dialled.error().Text());
    co_return;
  }
  std::shared_ptr<Connection> conn = *dialled;
  auto abortOnSignal = conn->AbortOn(signal);

  if (auto sent = co_await conn->WriteMessage(signal, message); !sent) {
    failed(sent.error().Text());
    conn->Abort();
    co_return;
  }

  // Messages are read in small pieces into one string that holds a message
  // only while it may still be an "OK" for the event (its type still unknown
  // or "OK", at most kMaxOKBytes); the rest of any other is read over the
  // same few bytes and dropped.
  std::optional<PublishOnceResult> answer;
  std::string text;
  bool keep = true;
  while (!answer) {
    const size_t at = keep ? text.size() : 0;
    text.resize(at + kReadPiece);
    auto [ec, n] = co_await conn->ReadSome(asio::buffer(text.data() + at, kReadPiece));
    CountBytesIn(n);
    text.resize(at + n);
    if (signal.Fired()) {
      failed(base::kCanceledText);
      break;
    }
    if (ec) {
      // Past the read budget: "relay sent over <n> bytes".
      failed(conn->ReadError(ec).Text());
      break;
    }
    // Dropped as soon as its first bytes name another type, or it is too long.
    if (keep) {
      std::string_view type = PeekMessageType(text);
      if ((!type.empty() && type != "OK") || text.size() > kMaxOKBytes) keep = false;
    }
    if (!conn->MessageDone()) continue;
    if (keep) answer = AnswerFor(text, eventID);
    text.clear();
    keep = true;
    if (text.capacity() > kKeptBufferBytes) std::string().swap(text);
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
