#include "service/http_put.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>

#include "base/format.h"

namespace quorvel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTupleAwaitable = asio::as_tuple(asio::use_awaitable);

base::Error canceledError() { return base::Error::New(base::kCanceledText); }
base::Error deadlineError() { return base::Error::New(base::kDeadlineText); }

// The parts of an http or https URL that one request needs.
struct HttpAddress {
  bool tls = false;
  std::string host;        // without IPv6 brackets
  std::string port;        // decimal
  std::string hostHeader;  // host[:port] as written in the URL
  std::string target;      // path and query, at least "/"
};

base::Result<HttpAddress> parseHttpURL(std::string_view url) {
  auto bad = [] { return base::Fail(base::Error::New("malformed http or https URL")); };
  auto startsWithNoCase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c != prefix[i]) return false;
    }
    return true;
  };
  HttpAddress a;
  std::string_view rest;
  if (startsWithNoCase("https://")) {
    a.tls = true;
    rest = url.substr(8);
  } else if (startsWithNoCase("http://")) {
    rest = url.substr(7);
  } else {
    return bad();
  }
  // Bytes that would end or split the request line or a header are refused.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad();
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return bad();
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad();
  for (char c : port)
    if (c < '0' || c > '9') return bad();
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return bad();
  a.host = host;
  a.port = port.empty() ? (a.tls ? "443" : "80") : std::string(port);
  a.hostHeader = authority;
  if (tail.empty()) a.target = "/";
  else if (tail.front() == '?') a.target = "/" + std::string(tail);
  else a.target = tail;
  return a;
}

// TCP keep-alive, so that a peer that vanished mid-request is noticed even
// by a request without a time limit.
void setKeepAlive(tcp::socket& s) {
  error_code ignored;
  s.set_option(tcp::socket::keep_alive(true), ignored);
  int idle = 60, interval = 15, count = 4;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Looks the host up. Numeric addresses need no lookup. A name lookup runs on
// Asio's resolver thread; when the deadline passes or the signal fires first
// it is abandoned (its late answer goes nowhere) instead of awaited.
asio::awaitable<base::Result<tcp::resolver::results_type>> resolve(const base::RunSignal& signal,
                                                                   const HttpAddress& addr,
                                                                   std::chrono::steady_clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  error_code ec;
  auto ip = asio::ip::make_address(addr.host, ec);
  if (!ec) {
    uint16_t port = static_cast<uint16_t>(std::stoul(addr.port));
    co_return tcp::resolver::results_type::create(tcp::endpoint(ip, port), addr.host, addr.port);
  }
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& e) : resolver(e), timer(e) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    bool done = false, canceled = false;
    error_code ec;
    tcp::resolver::results_type results;
  };
  auto lookup = std::make_shared<Lookup>(ex);
  lookup->timer.expires_at(deadline);
  lookup->resolver.async_resolve(addr.host, addr.port, [lookup](error_code e, tcp::resolver::results_type r) {
    lookup->done = true;
    lookup->ec = e;
    lookup->results = std::move(r);
    lookup->timer.cancel();
  });
  auto reg = signal.OnFire([lookup, ex] {
    asio::post(ex, [lookup] {
      lookup->canceled = true;
      lookup->timer.cancel();
    });
  });
  co_await lookup->timer.async_wait(kTupleAwaitable);
  if (lookup->done && !lookup->ec) co_return lookup->results;
  if (lookup->canceled || signal.Fired()) co_return base::Fail(canceledError());
  if (!lookup->done) {
    lookup->resolver.cancel();
    co_return base::Fail(deadlineError());
  }
  co_return base::Fail(base::Error::FromCode(lookup->ec));
}

// The connection of one request, shared with the abort that a firing signal
// posts, so the abort never touches a freed stream.
struct Conn {
  Conn(const asio::any_io_executor& ex, std::shared_ptr<net::TlsContext> ctx) : plain(ex), tlsContext(std::move(ctx)) {
    if (tlsContext) tls.emplace(ex, *tlsContext);
  }
  beast::tcp_stream plain;                                  // the stream of an http URL
  std::shared_ptr<net::TlsContext> tlsContext;              // declared before `tls`, so it outlives it
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;  // the stream of an https URL

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : plain; }
  // Closes the socket: every operation in flight ends with an error.
  void abort() {
    error_code ignored;
    lowest().socket().close(ignored);
  }
};

// Writes the request and reads the answer on `stream` (plain or TLS).
template <typename Stream>
asio::awaitable<error_code> exchange(Stream& stream, beast::tcp_stream& lowest,
                                     http::request<http::span_body<const char>>& req, HttpAnswer& answer,
                                     std::chrono::steady_clock::time_point deadline, size_t maxBody) {
  lowest.expires_at(deadline);
  if (auto [ec, n] = co_await http::async_write(stream, req, kTupleAwaitable); ec) co_return ec;

  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> parser;
  // The body is bounded below by our own count, whatever length it declares.
  parser.body_limit(boost::none);
  lowest.expires_at(deadline);
  if (auto [ec, n] = co_await http::async_read_header(stream, buf, parser, kTupleAwaitable); ec) co_return ec;
  answer.status = static_cast<int>(parser.get().result_int());

  // From here a read error only ends the body: what arrived counts.
  answer.body.resize(maxBody);
  size_t got = 0;
  while (!parser.is_done() && got < maxBody) {
    parser.get().body().data = answer.body.data() + got;
    parser.get().body().size = maxBody - got;
    lowest.expires_at(deadline);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kTupleAwaitable);
    got = maxBody - parser.get().body().size;
    if (ec && ec != http::error::need_buffer) break;
  }
  answer.body.resize(got);
  co_return error_code{};
}

}  // namespace

asio::awaitable<base::Result<HttpAnswer>> HttpPut(const base::RunSignal& signal, std::string url,
                                                 std::vector<std::pair<std::string, std::string>> headers,
                                                 std::string_view body, HttpPutOptions options) {
  auto fail = [&](const base::Error& cause) { return base::Fail(base::Errorf("put %s: %w", url, cause)); };
  auto addr = parseHttpURL(url);
  if (!addr) co_return fail(addr.error());
  if (signal.Fired()) co_return fail(canceledError());
  const auto deadline = options.deadline;
  if (std::chrono::steady_clock::now() >= deadline) co_return fail(deadlineError());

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
  auto endpoints = co_await resolve(signal, *addr, deadline);
  if (!endpoints) co_return fail(endpoints.error());

  std::shared_ptr<net::TlsContext> tlsContext;
  if (addr->tls) tlsContext = options.tls ? options.tls : net::SharedClientTlsContext();
  auto conn = std::make_shared<Conn>(ex, tlsContext);
  // From here the signal ends the request at once by closing the socket
  // under whatever operation is in flight.
  auto reg = signal.OnFire([conn, ex] { asio::post(ex, [conn] { conn->abort(); }); });
  auto stepError = [&](const error_code& ec) {
    if (signal.Fired()) return fail(canceledError());
    if (ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline) return fail(deadlineError());
    return fail(base::Error::FromCode(ec));
  };

  beast::tcp_stream& lowest = conn->lowest();
  lowest.expires_at(deadline);
  if (auto [ec, ep] = co_await lowest.async_connect(*endpoints, kTupleAwaitable); ec || signal.Fired()) {
    co_return stepError(ec);
  }
  setKeepAlive(lowest.socket());

  HttpAnswer answer;
  error_code ec;
  if (conn->tls) {
    auto& tls = *conn->tls;
    tls.set_verify_callback(ssl::host_name_verification(addr->host));
    error_code parseEc;
    asio::ip::make_address(addr->host, parseEc);
    // SNI carries host names only, never address literals.
    if (parseEc && !SSL_set_tlsext_host_name(tls.native_handle(), addr->host.c_str())) {
      co_return fail(base::Error::New("set server name"));
    }
    lowest.expires_at(deadline);
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kTupleAwaitable);
    if (hec || signal.Fired()) co_return stepError(hec);
    ec = co_await exchange(tls, lowest, req, answer, deadline, options.maxBody);
  } else {
    ec = co_await exchange(conn->plain, lowest, req, answer, deadline, options.maxBody);
  }
  if (ec || signal.Fired()) co_return stepError(ec);
  // The answer is complete (or cut at the limit); the connection ends here
  // without a TLS close exchange, which an HTTP/1.1 client need not wait for.
  conn->abort();
  co_return answer;
}

}  // namespace quorvel::service
