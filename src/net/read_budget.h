// A stream layer that lets at most a fixed number of bytes be read through
// it, in all, from the start of the connection.
//
// An HTTP parser bounds a body it is told to bound, but not what surrounds
// it: a peer can send a header line, a chunk extension or a trailer that
// never ends, and the parser's buffer grows with it. Under this layer every
// byte the peer sends counts, wherever it lands, so the answer of a request
// costs at most the budget however it is shaped. Under a WebSocket stream
// the same holds for the upgrade answer, control frames and messages alike.
// A read past the budget fails with asio::error::message_size ("Message too
// long").
//
// The layer either borrows the stream below (ReadBudget<Stream&>, given the
// budget at once) or owns it (ReadBudget<Stream>, built from the arguments
// that a stream stacked on it passes down, unlimited until SetLeft).
//
// Thread safety: like the stream below it; one reader at a time. A borrowed
// stream must outlive the layer.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "net/read_layer.h"

namespace quorvel::net {

template <typename Next>
class ReadBudget : public ReadLayer<ReadBudget<Next>> {
 public:
  using next_layer_type = std::remove_reference_t<Next>;
  using executor_type = typename next_layer_type::executor_type;

  // Borrows `next`; at most `budget` bytes are read through it.
  ReadBudget(next_layer_type& next, size_t budget)
    requires std::is_reference_v<Next>
      : next_(next), left_(budget) {}

  // Owns the stream below, built from `args`; unlimited until SetLeft.
  template <typename... Args>
    requires(!std::is_reference_v<Next>)
  explicit ReadBudget(Args&&... args) : next_(std::forward<Args>(args)...) {}

  // Bytes that may still be read.
  size_t Left() const { return left_; }
  // From now on at most `left` more bytes may be read.
  void SetLeft(size_t left) { left_ = left; }

  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

 private:
  friend class ReadLayer<ReadBudget<Next>>;

  next_layer_type& next() { return next_; }
  // Nothing asked for completes without reading, like a socket; nothing left fails.
  template <typename MutableBuffers>
  std::optional<boost::system::error_code> refuseRead(const MutableBuffers& buffers) const {
    if (boost::asio::buffer_size(buffers) == 0) return boost::system::error_code{};
    if (left_ == 0) return boost::asio::error::message_size;
    return std::nullopt;
  }
  // Never more than the budget: the first buffer that has room, cut to what
  // is left.
  template <typename MutableBuffers>
  boost::asio::mutable_buffer readInto(const MutableBuffers& buffers) const {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() > 0) return boost::asio::buffer(b, left_);
    }
    return boost::asio::mutable_buffer();
  }
  template <typename MutableBuffers>
  void afterRead(const MutableBuffers&, size_t n) {
    left_ -= n;
  }

  Next next_;
  size_t left_ = std::numeric_limits<size_t>::max();
};

}  // namespace quorvel::net
