// A loopback WebSocket peer, in the test's own io_context, that answers every
// upgrade request in a way a relay should not: an answer that never ends, a
// refusal with a large body, or a proper upgrade followed by pings without
// pause. It writes as fast as the client reads, until the client goes (64 MiB
// at most), and counts what it wrote.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace quorvel::testing {

class HostileUpgradePeer {
 public:
  enum class Kind {
    EndlessChunkHeader,  // 200, chunked, a first chunk header that never ends
    EndlessTrailer,      // 200, chunked, a trailer line that never ends
    LargeRefusal,        // 403 with a body of 8,000,000 bytes
    PingFlood,           // 101, then empty pings without end
  };

  HostileUpgradePeer(const boost::asio::any_io_executor& ex, Kind kind)
      : state_(std::make_shared<State>(ex, kind)) {
    boost::asio::co_spawn(ex, serve(state_), boost::asio::detached);
  }
  ~HostileUpgradePeer() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
  }

  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()); }
  // Bytes written to the client's sockets so far, the answer's head included.
  size_t Written() const { return state_->written; }

 private:
  struct State {
    State(const boost::asio::any_io_executor& ex, Kind k)
        : acceptor(ex, {boost::asio::ip::make_address("127.0.0.1"), 0}), kind(k) {}
    boost::asio::ip::tcp::acceptor acceptor;
    Kind kind;
    size_t written = 0;
  };

  static constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  static boost::asio::awaitable<void> serve(std::shared_ptr<State> state) {
    for (;;) {
      auto [ec, socket] = co_await state->acceptor.async_accept(kTuple);
      if (ec) co_return;
      boost::asio::co_spawn(state->acceptor.get_executor(), answer(state, std::move(socket)), boost::asio::detached);
    }
  }

  static boost::asio::awaitable<void> answer(std::shared_ptr<State> state, boost::asio::ip::tcp::socket socket) {
    namespace beast = boost::beast;
    std::string head, filler;
    switch (state->kind) {
      case Kind::EndlessChunkHeader:
        head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=";
        filler.assign(16384, 'a');
        break;
      case Kind::EndlessTrailer:
        head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nnot ws\r\n0\r\nX-Trailer: ";
        filler.assign(16384, 'a');
        break;
      case Kind::LargeRefusal:
        head = "HTTP/1.1 403 Forbidden\r\nContent-Length: 8000000\r\n\r\n";
        filler.assign(16384, 'a');
        break;
      case Kind::PingFlood:
        for (int i = 0; i < 8192; ++i) filler.append("\x89\x00", 2);
        break;
    }
    if (state->kind == Kind::PingFlood) {
      // A proper upgrade first; then raw ping frames on the socket below.
      beast::websocket::stream<beast::tcp_stream> ws(std::move(socket));
      auto [ec] = co_await ws.async_accept(kTuple);
      if (ec) co_return;
      socket = std::move(beast::get_lowest_layer(ws).socket());
    } else {
      std::string request;
      auto [ec, n] = co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n",
                                                            kTuple);
      if (ec) co_return;
    }
    if (!head.empty()) {
      auto [ec, n] = co_await boost::asio::async_write(socket, boost::asio::buffer(head), kTuple);
      state->written += n;
      if (ec) co_return;
    }
    // Until the client goes, or 64 MiB at most.
    for (size_t sent = 0; sent < (64u << 20);) {
      auto [ec, n] = co_await boost::asio::async_write(socket, boost::asio::buffer(filler), kTuple);
      state->written += n;
      sent += n;
      if (ec) co_return;
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace quorvel::testing
