#include "spore/chacha8rand.h"

namespace quorvel::spore {
namespace {

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

ChaCha8Rand::ChaCha8Rand(const Seed& seed) {
  for (int i = 0; i < 8; ++i) key_[i] = load32(seed.data() + 4 * i);
}

void ChaCha8Rand::refill() {
  // words[k] is the k-th 32-bit word of the interleaved 1024-byte stream.
  std::array<uint32_t, 256> words;
  for (uint32_t block = 0; block < 16; ++block) {
    uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                      key_[0], key_[1], key_[2], key_[3],
                      key_[4], key_[5], key_[6], key_[7],
                      block, 0, 0, 0};
    for (int round = 0; round < 8; round += 2) {
      quarterRound(x[0], x[4], x[8], x[12]);
      quarterRound(x[1], x[5], x[9], x[13]);
      quarterRound(x[2], x[6], x[10], x[14]);
      quarterRound(x[3], x[7], x[11], x[15]);
      quarterRound(x[0], x[5], x[10], x[15]);
      quarterRound(x[1], x[6], x[11], x[12]);
      quarterRound(x[2], x[7], x[8], x[13]);
      quarterRound(x[3], x[4], x[9], x[14]);
    }
    // Only the key is added back; constants, counter and the zero nonce
    // are public and left out.
    for (int w = 4; w < 12; ++w) x[w] += key_[w - 4];
    // Within each run of four blocks, word w of block b lands at 4*w + b.
    const uint32_t group = block / 4, lane = block % 4;
    for (int w = 0; w < 16; ++w) words[group * 64 + 4 * w + lane] = x[w];
  }
  for (int i = 0; i < 128; ++i) buf_[i] = uint64_t(words[2 * i]) | uint64_t(words[2 * i + 1]) << 32;
  for (int i = 0; i < 8; ++i) key_[i] = words[248 + i];
  next_ = 0;
}

}  // namespace quorvel::spore
