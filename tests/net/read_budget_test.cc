#include "net/read_budget.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <string>
#include <utility>

#include "net/run_coro.h"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A connected pair of loopback sockets on the calling coroutine's executor.
asio::awaitable<std::pair<tcp::socket, tcp::socket>> socketPair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ex);
  client.connect(acceptor.local_endpoint());
  auto [ec, server] = co_await acceptor.async_accept(kTuple);
  EXPECT_FALSE(ec) << ec.message();
  co_return std::pair{std::move(client), std::move(server)};
}

TEST(ReadBudgetTest, ReadsNoMoreThanTheBudgetInAll) {
  bool done = testing::RunToEnd([]() -> asio::awaitable<void> {
    auto [client, server] = co_await socketPair();
    std::string sent(100, 'x');
    co_await asio::async_write(server, asio::buffer(sent), kTuple);
    ReadBudget<tcp::socket&> limited(client, 40);
    std::string got;
    char buf[64];
    for (;;) {
      auto [ec, n] = co_await limited.async_read_some(asio::buffer(buf), kTuple);
      got.append(buf, n);
      if (ec) {
        EXPECT_EQ(ec, asio::error::message_size);
        break;
      }
    }
    EXPECT_EQ(got.size(), 40u);
    EXPECT_EQ(limited.Left(), 0u);
  });
  EXPECT_TRUE(done);
}

// The far end of a socket pair and what a test writes from it.
struct Writer {
  Writer(tcp::socket s, std::string h) : socket(std::move(s)), head(std::move(h)) {}
  tcp::socket socket;
  std::string head;
  size_t written = 0;
};

// An HTTP head that never ends costs the budget, not the parser's buffer.
TEST(ReadBudgetTest, BoundsAnEndlessHttpHead) {
  bool done = testing::RunToEnd([]() -> asio::awaitable<void> {
    auto [client, server] = co_await socketPair();
    std::string head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200000, 'a');
    ReadBudget<tcp::socket&> limited(client, 4096);
    // Writing all of it needs the reader to go on reading; the write ends
    // when the reader gives up and closes.
    // The writer owns what it touches: it resumes after this coroutine has
    // closed the sockets and returned.
    auto peer = std::make_shared<Writer>(std::move(server), std::move(head));
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [peer]() -> asio::awaitable<void> {
          co_await asio::async_write(peer->socket, asio::buffer(peer->head), kTuple);
        },
        asio::detached);
    boost::beast::flat_buffer buf;
    http::response_parser<http::empty_body> parser;
    parser.header_limit(1 << 20);
    auto [ec, n] = co_await http::async_read_header(limited, buf, parser, kTuple);
    EXPECT_EQ(ec, asio::error::message_size) << ec.message();
    EXPECT_LE(buf.size(), 4096u);
    client.close();
    peer->socket.close();
  });
  EXPECT_TRUE(done);
}

// Under a WebSocket stream, the upgrade answer is bounded however it is
// shaped: the stream's own parser would grow its buffer with a chunk header
// or a trailer that never ends, or read the body of a refusal up to 8 MB.
// The layer stops each at exactly the budget, while the peer had more.
TEST(ReadBudgetTest, BoundsAWebSocketUpgradeAnswer) {
  const std::string heads[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nnot ws\r\n0\r\nX-Trailer: ",
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 8000000\r\n\r\n",
  };
  for (const auto& head : heads) {
    bool done = testing::RunToEnd([&head]() -> asio::awaitable<void> {
      auto [client, server] = co_await socketPair();
      constexpr size_t kBudget = 64 * 1024;
      // The writer owns what it touches: it resumes after this coroutine
      // has closed the sockets and returned.
      auto peer = std::make_shared<Writer>(std::move(server), head);
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(
          ex,
          [peer]() -> asio::awaitable<void> {
            auto [ec, n] = co_await asio::async_write(peer->socket, asio::buffer(peer->head), kTuple);
            peer->written += n;
            const std::string filler(16384, 'a');
            while (!ec) {
              std::tie(ec, n) = co_await asio::async_write(peer->socket, asio::buffer(filler), kTuple);
              peer->written += n;
            }
          },
          asio::detached);
      boost::beast::websocket::stream<ReadBudget<tcp::socket&>> ws(client, kBudget);
      auto [ec] = co_await ws.async_handshake("relay.example", "/", kTuple);
      EXPECT_EQ(ec, asio::error::message_size) << head << ": " << ec.message();
      EXPECT_EQ(ws.next_layer().Left(), 0u) << head;
      EXPECT_GT(peer->written, kBudget) << head;
      client.close();
      peer->socket.close();
    });
    EXPECT_TRUE(done) << head;
  }
}

}  // namespace
}  // namespace quorvel::net
