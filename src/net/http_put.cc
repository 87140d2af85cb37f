#include "net/http_put.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>

#include "base/format.h"
#include "net/coro.h"
#include "net/dial.h"
#include "net/read_budget.h"
#include "net/server_url.h"
#include "net/tls_connect.h"

namespace quorvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The parts of an http or https URL that one request needs.
base::Result<ServerAddress> parseHttpURL(std::string_view url) {
  constexpr std::string_view kMalformed = "malformed http or https URL";
  // Bytes that would end or split the request line or a header are refused.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return base::Fail(base::Error::New(std::string(kMalformed)));
  return ParseServerURL(url, "http", "https", kMalformed);
}

// The connection of one request, shared with the abort that a firing signal
// posts, so the abort never touches a freed stream.
struct Conn {
  Conn(const asio::any_io_executor& ex, std::shared_ptr<TlsContext> ctx) : plain(ex), tlsContext(std::move(ctx)) {
    if (tlsContext) tls.emplace(ex, *tlsContext);
  }
  beast::tcp_stream plain;                                  // the stream of an http URL
  std::shared_ptr<TlsContext> tlsContext;              // declared before `tls`, so it outlives it
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;  // the stream of an https URL

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : plain; }
  // Closes the socket: every operation in flight ends with an error.
  void abort() {
    error_code ignored;
    lowest().socket().close(ignored);
  }
};

// The request writer's end, awaited by the reader before the exchange returns
// (the writer borrows the stream and the request).
struct WriteEnd {
  explicit WriteEnd(const asio::any_io_executor& ex) : wake(ex, std::chrono::steady_clock::time_point::max()) {}
  bool done = false;
  error_code ec;
  asio::steady_timer wake;  // cancelled when the writer ends
};

// Writes the request and reads the answer on `stream` (plain or TLS). The
// request is written while the answer is read: a server may answer (413, 401)
// before it has read the body and then stop reading, and that answer, not the
// broken write, is the outcome. At most `maxAnswer` bytes are read in all.
template <typename Stream>
asio::awaitable<error_code> exchange(Stream& stream, beast::tcp_stream& lowest,
                                     http::request<http::span_body<const char>>& req, HttpAnswer& answer,
                                     std::chrono::steady_clock::time_point deadline, size_t maxAnswer) {
  auto ex = co_await asio::this_coro::executor;
  ReadBudget<Stream&> limited(stream, maxAnswer);
  lowest.expires_at(deadline);
  auto writeEnd = std::make_shared<WriteEnd>(ex);
  asio::co_spawn(
      ex,
      [&stream, &req, writeEnd]() -> asio::awaitable<void> {
        auto [ec, n] = co_await http::async_write(stream, req, kTupleAwaitable);
        writeEnd->done = true;
        writeEnd->ec = ec;
        writeEnd->wake.cancel();
      },
      asio::detached);
  // However the reading ends, the writer has ended before the stream and the
  // request go: closing the socket ends a write still in flight at once.
  auto awaitWriter = [&]() -> asio::awaitable<void> {
    if (!writeEnd->done) {
      error_code ignored;
      lowest.socket().close(ignored);
    }
    while (!writeEnd->done) co_await writeEnd->wake.async_wait(kTupleAwaitable);
  };

  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> parser;
  // The body is bounded below by our own count, whatever length it declares.
  parser.body_limit(boost::none);
  if (auto [ec, n] = co_await http::async_read_header(limited, buf, parser, kTupleAwaitable); ec) {
    // No answer. A write that had already failed on its own says more (the
    // server closed before reading the request) than the read that followed
    // it. A write still in flight fails only because awaitWriter closes the
    // socket under it ("Bad file descriptor", "Operation canceled"): the
    // read's error (the answer's limit, the server's close) is the cause.
    const error_code writeFailedFirst = writeEnd->done ? writeEnd->ec : error_code{};
    co_await awaitWriter();
    if (ec == asio::error::message_size || ec == http::error::header_limit) co_return ec;
    co_return writeFailedFirst ? writeFailedFirst : ec;
  }
  answer.status = static_cast<int>(parser.get().result_int());

  // From here a read error only ends the body: what arrived counts.
  answer.body.resize(maxAnswer);
  size_t got = 0;
  while (!parser.is_done() && got < maxAnswer) {
    parser.get().body().data = answer.body.data() + got;
    parser.get().body().size = maxAnswer - got;
    auto [ec, n] = co_await http::async_read(limited, buf, parser, kTupleAwaitable);
    got = maxAnswer - parser.get().body().size;
    if (ec && ec != http::error::need_buffer) break;
  }
  answer.body.resize(got);
  co_await awaitWriter();
  co_return error_code{};
}

}  // namespace

asio::awaitable<base::Result<HttpAnswer>> HttpPut(const base::RunSignal& signal, std::string url,
                                                 std::vector<std::pair<std::string, std::string>> headers,
                                                 std::string_view body, HttpPutOptions options) {
  auto fail = [&](const base::Error& cause) { return base::Fail(base::Errorf("put %s: %w", url, cause)); };
  auto addr = parseHttpURL(url);
  if (!addr) co_return fail(addr.error());
  if (signal.Fired()) co_return fail(CanceledError());
  const auto deadline = options.deadline;
  if (std::chrono::steady_clock::now() >= deadline) co_return fail(DeadlineError());

  http::request<http::span_body<const char>> req{http::verb::put, addr->target, 11};
  req.set(http::field::host, addr->hostHeader);
  for (const auto& [name, value] : headers) {
    // A header value must not carry line breaks into the request.
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n: ") != std::string::npos) {
      co_return fail(base::Errorf("invalid header %q", name));
    }
    req.set(name, value);
  }
  req.set(http::field::connection, "close");
  req.body() = boost::span<const char>(body.data(), body.size());
  req.prepare_payload();

  auto ex = co_await asio::this_coro::executor;
  auto endpoints = co_await Resolve(signal, addr->host, addr->port, deadline, options.addressRule,
                                        LookupLane::Operator);
  if (!endpoints) co_return fail(endpoints.error());

  std::shared_ptr<TlsContext> tlsContext;
  if (addr->tls) tlsContext = options.tls ? options.tls : SharedClientTlsContext();
  auto conn = std::make_shared<Conn>(ex, tlsContext);
  // From here the signal ends the request at once by closing the socket
  // under whatever operation is in flight.
  auto reg = signal.OnFire([conn, ex] { asio::post(ex, [conn] { conn->abort(); }); });
  auto stepError = [&](const error_code& ec) {
    if (signal.Fired()) return fail(CanceledError());
    if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline) return fail(DeadlineError());
    return fail(base::Error::FromCode(ec));
  };

  beast::tcp_stream& lowest = conn->lowest();
  lowest.expires_at(deadline);
  if (auto [ec, ep] = co_await lowest.async_connect(*endpoints, kTupleAwaitable); ec || signal.Fired()) {
    co_return stepError(ec);
  }
  SetKeepAlive(lowest.socket());

  HttpAnswer answer;
  error_code ec;
  if (conn->tls) {
    auto& tls = *conn->tls;
    auto hec = co_await TlsClientHandshake(tls, addr->host, deadline, false);
    if (hec || signal.Fired()) co_return stepError(hec);
    ec = co_await exchange(tls, lowest, req, answer, deadline, options.maxBody);
  } else {
    ec = co_await exchange(conn->plain, lowest, req, answer, deadline, options.maxBody);
  }
  if (ec == asio::error::message_size) {
    co_return fail(base::Errorf("answer over %d bytes", options.maxBody));
  }
  if (ec || signal.Fired()) co_return stepError(ec);
  // The answer is complete (or cut at the limit); the connection ends here
  // without a TLS close exchange, which an HTTP/1.1 client need not wait for.
  conn->abort();
  co_return answer;
}

}  // namespace quorvel::net
