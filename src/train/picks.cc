/*
 * Supplies seeded random streams. DeriveSeed mixes a run seed, the Fingerprint of a purpose string
 * and an index into 32 seed bytes for a ChaCha8Rand, and SeededPicks draws unbiased integers from
 * that stream.
 */
#include "train/picks.h"

#include "base/ascii.h"

namespace quorvel::train {
namespace {

uint64_t splitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint64_t SeededPicks::Below(uint64_t n) {
  __uint128_t m = static_cast<__uint128_t>(rng_.Uint64()) * n;
  auto low = static_cast<uint64_t>(m);
  // The high 64 bits of value*n lie in [0, n). Draws whose low half falls below 2^64 mod n,
  // computed as (0-n)%n, are redrawn so every result is equally likely; the cheaper low < n test
  // skips that division for most draws.
  if (low < n) {
    uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<__uint128_t>(rng_.Uint64()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

std::optional<uint64_t> ParseSeed(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // Sixteen hex digits fill exactly 64 bits, so the shift loop cannot lose bits.
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d = base::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

uint64_t Fingerprint(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

spore::ChaCha8Rand::Seed DeriveSeed(uint64_t runSeed, std::string_view purpose, uint64_t index) {
  uint64_t x = runSeed ^ Fingerprint(purpose) ^ (index * 0xD6E8FEB86659FD93ull);
  spore::ChaCha8Rand::Seed seed{};
  for (size_t w = 0; w < 4; ++w) {
    uint64_t v = splitMix(x);
    for (size_t b = 0; b < 8; ++b) seed[w * 8 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return seed;
}

}  // namespace quorvel::train
