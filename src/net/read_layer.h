// The common part of the stream layers that watch or limit what is read
// through them (net/read_budget.h, nostr/text_frames_as_binary.h): writes
// pass straight to the stream below, and each read_some is one composed
// operation whose start and end the layer hooks.
//
// A layer derives from ReadLayer<Layer> and provides
//   Next& next();                                      the stream below
//   std::optional<error_code> refuseRead(buffers);     completes at once when set
//   auto readInto(const MutableBuffers& buffers);      what to read into below
//   void afterRead(const MutableBuffers& buffers, n);  sees the n bytes read
// Completions go through the stream below's executor, as a socket's would.
// The WebSocket stream's closing hooks (teardown, async_teardown) are passed
// on to the layer's next_layer().
//
// Thread safety: like the stream below; one reader at a time.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <utility>

namespace quorvel::net {

template <typename Layer>
class ReadLayer {
 public:
  auto get_executor() noexcept { return layer().next().get_executor(); }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return layer().next().async_write_some(buffers, std::forward<Token>(token));
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{&layer(), buffers}, token, layer().next());
  }

 private:
  Layer& layer() { return static_cast<Layer&>(*this); }

  // Found by argument-dependent lookup on the layer's own type, so these
  // take precedence over the WebSocket layer's catch-all for stream types
  // it does not know.
  friend void teardown(boost::beast::role_type role, Layer& s, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, s.next_layer(), ec);
  }
  template <typename Handler>
  friend void async_teardown(boost::beast::role_type role, Layer& s, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
  }

  template <typename MutableBuffers>
  struct ReadOp {
    Layer* layer;
    MutableBuffers buffers;
    bool started = false;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        if (std::optional<boost::system::error_code> refused = layer->refuseRead(buffers)) {
          boost::asio::post(layer->next().get_executor(), [self = std::move(self), e = *refused]() mutable {
            self.complete(e, 0);
          });
          return;
        }
        layer->next().async_read_some(layer->readInto(buffers), std::move(self));
        return;
      }
      layer->afterRead(buffers, n);
      self.complete(ec, n);
    }
  };
};

}  // namespace quorvel::net
