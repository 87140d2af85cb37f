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

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>

#include "net/read_layer.h"

namespace quorvel::net {

template <typename Next>
class ReadBudget : public ReadLayer<ReadBudget<Next>> {
 public:
  using executor_type = typename Next::executor_type;

  ReadBudget(Next& next, size_t budget) : next_(next), left_(budget) {}

  // Bytes that may still be read.
  size_t Left() const { return left_; }

 private:
  friend class ReadLayer<ReadBudget<Next>>;

  Next& next() { return next_; }
  // Nothing asked for completes without reading, like a socket; nothing left fails.
  template <typename MutableBuffers>
  std::optional<boost::system::error_code> refuseRead(const MutableBuffers& buffers) const {
    if (boost::asio::buffer_size(buffers) == 0) return boost::system::error_code{};
    if (left_ == 0) return boost::asio::error::message_size;
    return std::nullopt;
  }
  // Never more than the budget: the first buffers, cut to what is left.
  template <typename MutableBuffers>
  boost::asio::mutable_buffer readInto(const MutableBuffers& buffers) const {
    return boost::asio::buffer(*boost::asio::buffer_sequence_begin(buffers), left_);
  }
  template <typename MutableBuffers>
  void afterRead(const MutableBuffers&, size_t n) {
    left_ -= n;
  }

  Next& next_;
  size_t left_;
};

}  // namespace quorvel::net
