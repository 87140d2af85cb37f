// A stream layer under a client WebSocket that relabels the server's text
// frames as binary frames as they are read.
//
// The WebSocket layer fails the whole connection (status 1007) when a text
// frame is not valid UTF-8, and it has no switch to turn that check off. A
// relay is an outside party: one bad frame must cost that message, not the
// connection and every message queued behind it. Relabelled as binary, the
// frame passes through unchecked, and the JSON decoder, which validates
// UTF-8 itself, ignores it like any other malformed message.
//
// The layer follows the byte stream from the start: the HTTP response of the
// opening handshake up to its blank line, then frame headers (unmasked or
// masked, 7-, 16- or 64-bit lengths), skipping payloads. It changes nothing
// but the opcode of text frames; control and continuation frames pass as
// they are. It must therefore see every byte the server sends, which holds
// when the WebSocket stream is built on it from the start.
//
// Thread safety: like the stream below it; one reader at a time.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "net/read_layer.h"

namespace quorvel::nostr {

// Follows the server's side of a WebSocket connection and relabels text frames.
class FrameRelabeler {
 public:
  // Processes the next `n` bytes of the stream in place.
  void Process(unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (state_ == State::Payload) {
        size_t take = remaining_ < n - i ? static_cast<size_t>(remaining_) : n - i;
        remaining_ -= take;
        i += take;
        if (remaining_ == 0) state_ = State::Head0;
        continue;
      }
      step(p[i]);
      ++i;
    }
  }

 private:
  enum class State { Http, Head0, Head1, ExtLen, Mask, Payload };

  void step(unsigned char& c) {
    switch (state_) {
      case State::Http: {
        static constexpr char kEnd[] = "\r\n\r\n";
        if (c == static_cast<unsigned char>(kEnd[matched_])) ++matched_;
        else matched_ = c == '\r' ? 1 : 0;
        if (matched_ == 4) state_ = State::Head0;
        return;
      }
      case State::Head0:
        if ((c & 0x0F) == 0x1) c = static_cast<unsigned char>((c & 0xF0) | 0x2);
        state_ = State::Head1;
        return;
      case State::Head1: {
        masked_ = (c & 0x80) != 0;
        unsigned len = c & 0x7F;
        remaining_ = 0;
        if (len == 126) extLeft_ = 2;
        else if (len == 127) extLeft_ = 8;
        else remaining_ = len, extLeft_ = 0;
        state_ = extLeft_ ? State::ExtLen : afterLength();
        return;
      }
      case State::ExtLen:
        remaining_ = remaining_ << 8 | c;
        if (--extLeft_ == 0) state_ = afterLength();
        return;
      case State::Mask:
        if (--maskLeft_ == 0) state_ = remaining_ ? State::Payload : State::Head0;
        return;
      case State::Payload:
        return;
    }
  }

  State afterLength() {
    if (masked_) {
      maskLeft_ = 4;
      return State::Mask;
    }
    return remaining_ ? State::Payload : State::Head0;
  }

  State state_ = State::Http;
  int matched_ = 0;
  int extLeft_ = 0;
  int maskLeft_ = 0;
  bool masked_ = false;
  uint64_t remaining_ = 0;
};

template <typename Next>
class TextFramesAsBinary : public net::ReadLayer<TextFramesAsBinary<Next>> {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <typename... Args>
  explicit TextFramesAsBinary(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

 private:
  friend class net::ReadLayer<TextFramesAsBinary<Next>>;

  Next& next() { return next_; }
  template <typename MutableBuffers>
  std::optional<boost::system::error_code> refuseRead(const MutableBuffers&) const {
    return std::nullopt;
  }
  template <typename MutableBuffers>
  const MutableBuffers& readInto(const MutableBuffers& buffers) const {
    return buffers;
  }
  // Relabels the n bytes just read, in the order they arrived.
  template <typename MutableBuffers>
  void afterRead(const MutableBuffers& buffers, size_t n) {
    size_t left = n;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      size_t take = b.size() < left ? b.size() : left;
      relabeler_.Process(static_cast<unsigned char*>(b.data()), take);
      left -= take;
    }
  }

  Next next_;
  FrameRelabeler relabeler_;
};

}  // namespace quorvel::nostr
