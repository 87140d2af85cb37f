// ChaCha8Rand: the ChaCha8-based deterministic generator published by C2SP,
// used where one 32-byte seed must always give the same sequence (seeded
// nucleation).
//
// Each iteration runs ChaCha8 with the current 32-byte key, a zero nonce and
// block counters 0 to 15, without the final addition of the constants and the
// counter (only the key is added back), interleaves the sixteen blocks four
// at a time, and yields 992 bytes of output; the last 32 bytes become the key
// of the next iteration. Outputs are the bytes read as little-endian 64-bit
// words.
//
// Thread safety: a generator is a plain value; one thread at a time.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel::spore {

class ChaCha8Rand {
 public:
  using Seed = std::array<uint8_t, 32>;

  explicit ChaCha8Rand(const Seed& seed);

  // The next 64-bit output.
  uint64_t Uint64() {
    if (next_ == kOutputs) refill();
    return buf_[next_++];
  }

 private:
  static constexpr int kOutputs = 124;  // 992 bytes of output per iteration

  void refill();

  std::array<uint32_t, 8> key_;
  std::array<uint64_t, 128> buf_;  // one iteration: 124 outputs and the next key
  int next_ = kOutputs;
};

}  // namespace quorvel::spore
