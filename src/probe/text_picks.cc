#include "probe/text_picks.h"

#include "base/hex.h"

namespace quorvel::probe {
namespace {

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

TextPicks::TextPicks(std::string_view text, uint64_t stream) {
  const base::Sha256Digest d = base::Sha256(text);
  for (size_t w = 0; w < 4; ++w) {
    uint64_t v = 0;
    for (size_t b = 0; b < 8; ++b) v |= uint64_t{d[w * 8 + b]} << (8 * b);
    s_[w] = v;
  }
  // SplitMix64 of the stream number folded into every word; an all-zero
  // state (which xoshiro cannot leave) is impossible for any digest mixed
  // this way except with astronomically small probability, and is mended.
  uint64_t z = stream;
  for (uint64_t& w : s_) {
    z += 0x9E3779B97F4A7C15ULL;
    uint64_t m = z;
    m = (m ^ (m >> 30)) * 0xBF58476D1CE4E5B9ULL;
    m = (m ^ (m >> 27)) * 0x94D049BB133111EBULL;
    w ^= m ^ (m >> 31);
  }
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
}

uint64_t TextPicks::Next() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

uint64_t TextPicks::Below(uint64_t n) {
  // Multiply-shift with rejection: uniform, no modulo bias.
  const uint64_t limit = -n % n;
  for (;;) {
    const __uint128_t m = static_cast<__uint128_t>(Next()) * n;
    if (static_cast<uint64_t>(m) >= limit) return static_cast<uint64_t>(m >> 64);
  }
}

}  // namespace quorvel::probe
