// A stream layer that lets at most a fixed number of bytes be read through
// it, in all, from the start of the connection.
//
// An HTTP parser bounds a body it is told to bound, but not what surrounds
// it: a peer can send a header line, a chunk extension or a trailer that
// never ends, and the parser's buffer grows with it. Under this layer every
// byte the peer sends counts, wherever it lands, so the answer of a request
// costs at most the budget however it is shaped. A read past the budget
// fails with asio::error::message_size ("Message too long").
//
// Thread safety: like the stream below it; one reader at a time. The layer
// holds the stream below by reference; that stream must outlive it.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <utility>

namespace quorvel::net {

template <typename Next>
class ReadBudget {
 public:
  using executor_type = typename Next::executor_type;

  ReadBudget(Next& next, size_t budget) : next_(next), left_(budget) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  // Bytes that may still be read.
  size_t Left() const { return left_; }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, next_);
  }

 private:
  template <typename MutableBuffers>
  struct ReadOp {
    ReadBudget* s;
    MutableBuffers buffers;
    bool started = false;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        if (boost::asio::buffer_size(buffers) == 0) {
          // Nothing asked for: complete without reading, like a socket.
          boost::asio::post(s->next_.get_executor(), [self = std::move(self)]() mutable {
            self.complete(boost::system::error_code{}, 0);
          });
          return;
        }
        if (s->left_ == 0) {
          boost::asio::post(s->next_.get_executor(), [self = std::move(self)]() mutable {
            self.complete(boost::asio::error::message_size, 0);
          });
          return;
        }
        // Never more than the budget: the first buffers, cut to what is left.
        s->next_.async_read_some(boost::asio::buffer(*boost::asio::buffer_sequence_begin(buffers), s->left_),
                                 std::move(self));
        return;
      }
      s->left_ -= n;
      self.complete(ec, n);
    }
  };

  Next& next_;
  size_t left_;
};

}  // namespace quorvel::net
